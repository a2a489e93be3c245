// Helpers of the link tests: a stand-in service per test and a few small tools.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VeskTestService.h"

// "host:port" of a base URL "https://host:port/".
inline std::string hostport(const std::string& base) {
  const size_t start = base.find("://") + 3;
  return base.substr(start, base.find('/', start) - start);
}

// Form decoding of one value: "+" is a blank, "%XX" a byte.
inline std::string formdecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A loopback TCP listener that accepts connections into its backlog and never speaks.
class MuteListener {
 public:
  MuteListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~MuteListener() {
    if (fd >= 0) close(fd);
  }
  // Drops the connections pending now (their clients have given up).
  void drop() {
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      close(c);
    }
  }
  // Waits until a connection is pending: a client waits on this listener. False after a minute.
  bool pending() {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 60000) > 0;
  }
  int fd = -1;
  int port = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.ok()) << "the stand-in service did not start"; }

  // Sets a server's behaviour; the test stops when the service refuses it.
  void behave(nlohmann::json cmd) {
    cmd["cmd"] = "behave";
    const nlohmann::json answer = service.command(cmd);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  }
  void reply(const std::string& server, const std::string& body) {
    behave({{"server", server}, {"mode", "reply"}, {"body", body}});
  }
  // Waits for what the service's other threads make true; the limit only keeps a broken test
  // from hanging.
  template <typename Condition>
  static bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  VeskTestService service;
};

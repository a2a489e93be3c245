// Debian's squid as the workstation's proxy, seen from a C++ test: starts vesk_squid.py (squid on
// loopback, its own configuration in a private folder, "vesk-service.test" resolved only there)
// and stops it when the test ends.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

class VeskTestProxy {
 public:
  enum class Mode { open, auth, deny };  // deny: 403 for every request

  // auth: the one user and password the proxy accepts (the password reaches the helper in its
  // environment).
  explicit VeskTestProxy(Mode mode = Mode::open, const std::string& user = "",
                         const std::string& password = "");
  ~VeskTestProxy();
  VeskTestProxy(const VeskTestProxy&) = delete;
  VeskTestProxy& operator=(const VeskTestProxy&) = delete;

  // Why squid cannot run on this machine, "" when it can.
  static std::string unavailable();
  // True on a CI run (CI set), where a missing squid fails the test instead of skipping it.
  static bool incontinuousintegration();

  bool ok() const { return fok; }
  std::string error() const { return ferror; }
  // "http://[user:password@]127.0.0.1:port".
  std::string url(const std::string& user = "", const std::string& password = "") const;
  // The access log's requests: method, URL ("host:port" for CONNECT), status, user ("-").
  std::vector<std::array<std::string, 4>> entries() const;
  // The access log's CONNECT lines, as "CONNECT host:port status user", once it holds at least
  // count of them: squid writes a tunnel's line when the tunnel ends, after the client has its
  // answer. After a generous deadline, what it holds.
  std::vector<std::string> connects(size_t count = 0) const;

 private:
  pid_t fpid = -1;
  int fin = -1;
  int fout = -1;
  int fport = 0;
  std::filesystem::path fstate;
  std::filesystem::path flog;
  bool fok = false;
  std::string ferror;
};

// Skips the test when squid cannot run outside CI, fails it in CI.
#define VESK_REQUIRE_SQUID()                                                              \
  do {                                                                                    \
    const std::string why_ = VeskTestProxy::unavailable();                                \
    if (!why_.empty()) {                                                                  \
      if (VeskTestProxy::incontinuousintegration()) FAIL() << why_;                       \
      GTEST_SKIP() << "no proxy test: " << why_;                                          \
    }                                                                                     \
  } while (false)

// What the helper vesk_fdlist printed: its descriptors and what each is ("N -> target").
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::map<int, std::string> fdlistread(const std::string& out) {
  std::map<int, std::string> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow != std::string::npos) found[std::stoi(line.substr(0, arrow))] = line.substr(arrow + 4);
  }
  return found;
}

// What the programs that action starts, and leaves running, print: this process's standard output
// is a pipe while action runs, read until the last of them ends.
inline std::string startedoutput(const std::function<void()>& action) {
  int out[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::fflush(stdout);
  const int saved = dup(1);  // held, inheritable, while they start
  dup2(out[1], 1);
  action();
  dup2(saved, 1);
  close(saved);
  close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(got));
  close(out[0]);
  return said;
}

// What a client may hold open and inheritable, for a program started beside it: a file (in
// folder), a socket pair, a listening socket, shared memory, a pipe, and one at a high number.
// -1 for any that could not be made.
inline std::vector<int> holddescriptors(const std::filesystem::path& folder) {
  std::vector<int> held;
  held.push_back(open((folder / "record").c_str(), O_RDWR | O_CREAT, 0600));
  int pair[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  held.insert(held.end(), {pair[0], pair[1]});
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener >= 0 && (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                        listen(listener, 1) != 0)) {
    close(listener);
    listener = -1;
  }
  held.push_back(listener);
  held.push_back(memfd_create("vesk-shared", 0));
  int pipefds[2] = {-1, -1};
  if (pipe(pipefds) != 0) pipefds[0] = pipefds[1] = -1;
  held.insert(held.end(), {pipefds[0], pipefds[1]});
  held.push_back(held[0] >= 0 ? dup2(held[0], 900) : -1);
  return held;
}

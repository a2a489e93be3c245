// What the helper vesk_fdlist printed: its descriptors and what each is ("N -> target").
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>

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

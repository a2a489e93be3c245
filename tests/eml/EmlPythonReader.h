// Reads e-mail texts back with a parser written elsewhere: Python's own
// e-mail package with its default policy (read_eml.py), run once for a whole
// batch from an argument list, with the texts on its standard input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "EmlTestSupport.h"

extern char** environ;

struct MailRead {
  bool ran = false;  // the reader read this text and exited with 0
  std::string error;  // its standard error otherwise
  std::vector<std::pair<std::string, std::string>> items;

  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : items) {
      if (k == key) values.push_back(v);
    }
    return values;
  }
  // The one value of key, "<absent>" or "<several>" otherwise.
  std::string One(const std::string& key) const {
    const auto values = All(key);
    if (values.empty()) return "<absent>";
    return values.size() == 1 ? values[0] : "<several>";
  }
  // Every defect the reader noted, "where: kind: text".
  std::vector<std::string> Defects() const {
    std::vector<std::string> found;
    for (const auto& [k, v] : items) {
      const size_t dot = k.rfind(".defect");
      if (dot != std::string::npos && dot + 7 == k.size()) found.push_back(k.substr(0, dot) + ": " + v);
    }
    return found;
  }
  // The defects but those about attachment names, which stay encoded words
  // inside their quoted names on purpose (mail programs read them).
  std::vector<std::string> UnexpectedDefects() const {
    std::vector<std::string> found;
    for (const std::string& d : Defects()) {
      const bool nameHeader = d.rfind("Content-Type: ", 0) == 0 || d.rfind("Content-Disposition: ", 0) == 0;
      const bool wordInName = d.find("encoded word inside quoted string") != std::string::npos ||
                              d.find("missing trailing whitespace after encoded-word") != std::string::npos;
      if (!(nameHeader && wordInName)) found.push_back(d);
    }
    return found;
  }
};

// What the reader gets from each text, in order. The texts go to the child's
// standard input while its standard output and error are collected, so that
// neither side can wait on a full pipe.
inline std::vector<MailRead> ReadWithPython(const std::vector<std::string>& emls) {
  std::vector<MailRead> reads(emls.size());
  std::string eml;
  for (const std::string& text : emls) eml += std::to_string(text.size()) + "\n" + text;
  std::string error;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    for (MailRead& read : reads) read.error = "no pipe";
    return reads;
  }
  std::vector<std::string> words = {EML_PYTHON, "-I", EML_READER};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A reader that stops early must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::string output;
  size_t written = 0;
  pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[3] = {nullptr, &output, &error};
  if (eml.empty()) {
    close(in[1]);
    fds[0].fd = -1;
  }
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      bool done = (fds[0].revents & POLLOUT) == 0;
      if (!done) {
        const ssize_t n = write(in[1], eml.data() + written, eml.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        done = (n < 0 && errno != EAGAIN && errno != EINTR) || written == eml.size();
      }
      if (done) {
        close(in[1]);
        fds[0].fd = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  size_t at = 0;
  for (const std::string& line : SplitLines(output, "\n")) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || at >= reads.size()) continue;
    if (line.substr(0, tab) == "end") {
      reads[at++].ran = ran;
    } else {
      reads[at].items.emplace_back(line.substr(0, tab), UnB64(line.substr(tab + 1)));
    }
  }
  for (MailRead& read : reads) {
    if (!read.ran) read.error = error.empty() ? "no answer" : error;
  }
  return reads;
}

inline MailRead ReadWithPython(const std::string& eml) { return ReadWithPython(std::vector<std::string>{eml}).front(); }

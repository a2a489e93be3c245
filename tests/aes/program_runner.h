// Runs a program from an argument list (no shell) with a chosen environment
// and collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status (0-255), or -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// argv0 is word 0 as the program sees it; env replaces the whole environment.
// A non-zero fileSizeLimit caps the size of every file the program writes:
// writes past it fail instead of stopping the program, or, with killAtLimit,
// the first one kills it (SIGXFSZ, as any kill in the middle of a write).
inline RunResult RunProgram(const std::string& path, const std::string& argv0,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}, rlim_t fileSizeLimit = 0,
                            bool killAtLimit = false) {
  char outName[] = "/tmp/vesk-run-out-XXXXXX";
  char errName[] = "/tmp/vesk-run-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  RunResult r;
  if (outFd < 0 || errFd < 0) return r;
  std::vector<std::string> words = {argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (fileSizeLimit != 0) {
      struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      std::signal(SIGXFSZ, killAtLimit ? SIG_DFL : SIG_IGN);
      struct rlimit limit {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  close(outFd);
  close(errFd);
  r.out = ReadWhole(outName);
  r.err = ReadWhole(errName);
  unlink(outName);
  unlink(errName);
  return r;
}

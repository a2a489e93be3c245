// Child programs run from an argument list (posix_spawn), standard output through a pipe, holding
// descriptors 0, 1 and 2 alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "VeskServices.h"

extern char** environ;

namespace {

using steady = std::chrono::steady_clock;

// Set by a quit signal's handler.
std::atomic<bool> gquitsignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Whether entry ("NAME=value") sets one of the given variables.
bool setbyextra(const std::string& entry, const VeskEnvironment& extra) {
  for (const auto& kv : extra) {
    if (entry.size() > kv.first.size() && entry.compare(0, kv.first.size(), kv.first) == 0 &&
        entry[kv.first.size()] == '=') {
      return true;
    }
  }
  return false;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

int remainingms(steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  if (left < 0) return 0;
  // A quit signal taken by another thread wakes no wait here: the waits look at it this often.
  if (left > 250) return 250;
  return static_cast<int>(left);
}

// Waits for the child until the deadline without reaping it (its number stays its own while the
// runner may still kill it). 1: ended, its status still to take; 0: still running at the
// deadline; -1: gone, its status taken elsewhere (SIGCHLD ignored, for instance).
// The child's process descriptor wakes the wait the moment it ends; without one (an old
// kernel), short naps stand in.
int awaitend(pid_t pid, steady::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int result = 0;
  for (;;) {
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) {
      result = 1;
      break;
    }
    if (r < 0 && errno != EINTR) {
      result = -1;
      break;
    }
    if (steady::now() >= deadline || gquitsignalled.load()) break;
    if (pidfd >= 0) {
      struct pollfd pfd = {pidfd, POLLIN, 0};
      poll(&pfd, 1, remainingms(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

}  // namespace

VeskPosixProcessRunner::VeskPosixProcessRunner() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The programs take a secret from TOLVENAR_* only when the client hands it; none is inherited.
    if (std::strncmp(*e, "TOLVENAR_", 9) != 0) finherited.emplace_back(*e);
  }
}

void VeskPosixProcessRunner::endall() {
  std::lock_guard<std::mutex> lock(fmutex);
  fended = true;
  // A leader is reaped only once it has left this table, so its number names no other process.
  for (auto& [pid, killed] : frunning) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    killed = true;
  }
}

void VeskPosixProcessRunner::resume() {
  std::lock_guard<std::mutex> lock(fmutex);
  fended = false;
  gquitsignalled.store(false);
}

void VeskPosixProcessRunner::quitsignalled() noexcept { gquitsignalled.store(true); }

VeskProcessResult VeskPosixProcessRunner::run(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const VeskEnvironment& env,
                                              std::chrono::milliseconds timeout) {
  VeskProcessResult result;
  {
    std::lock_guard<std::mutex> lock(fmutex);
    if (fended || gquitsignalled.load()) {
      result.stopped = true;
      return result;
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;

  std::vector<std::string> argv;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvp = pointers(argv);
  // The inherited variables, less those the call sets, then the call's own.
  std::vector<std::string> added;
  added.reserve(env.size());
  for (const auto& kv : env) {
    std::string entry;
    entry.reserve(kv.first.size() + 1 + kv.second.size());
    entry.append(kv.first).append("=").append(kv.second);
    added.push_back(std::move(entry));
  }
  std::vector<char*> envpp;
  envpp.reserve(finherited.size() + added.size() + 1);
  for (std::string& entry : finherited) {
    if (!setbyextra(entry, env)) envpp.push_back(entry.data());
  }
  for (std::string& entry : added) envpp.push_back(entry.data());
  envpp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing else the client holds (its files, sockets, the web engine's shared memory) goes with
  // the child: a program that cannot be started so is not started.
  const bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                     posix_spawn_file_actions_adddup2(&actions, fds[1], 1) == 0 &&
                     posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

  // The child leads a process group of its own, so that a time-out ends whatever it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const int rc = ready ? posix_spawn(&pid, program.c_str(), &actions, &attr, argvp.data(), envpp.data()) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The added variables carry secrets; the child has its own copy now.
  for (std::string& entry : added) VeskWipe(entry);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  {
    // endall may have run since the check above: then this one ends at once too.
    std::lock_guard<std::mutex> lock(fmutex);
    frunning[pid] = fended;
    if (fended) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
  }

  const steady::time_point deadline = steady::now() + timeout;
  bool eof = false;
  bool overflowed = false;
  char buf[4096];
  bool quitting = false;
  while (!eof) {
    if (gquitsignalled.load()) {
      quitting = true;
      break;
    }
    if (steady::now() >= deadline) break;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    int pr = poll(&pfd, 1, remainingms(deadline));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got > 0 && result.out.size() + static_cast<size_t>(got) > kMaxOutput) {
      // More than any of the programs writes: the rest is not read.
      overflowed = true;
      break;
    }
    if (got > 0) {
      result.out.append(buf, static_cast<size_t>(got));
    } else if (got == 0) {
      eof = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  close(fds[0]);

  int wstatus = 0;
  int reaped = eof && !overflowed ? awaitend(pid, deadline) : 0;
  if (reaped == 0 && gquitsignalled.load()) quitting = true;
  bool killed = false;
  {
    std::lock_guard<std::mutex> lock(fmutex);
    if (reaped == 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
    killed = frunning[pid] || quitting;
    frunning.erase(pid);
  }
  // Reaped once out of the table.
  if (reaped >= 0) {
    pid_t r;
    while ((r = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == 1 && r != pid) reaped = -1;
  }
  if (killed) {
    // Ended by endall: neither the program's fault nor its time-out.
    result.stopped = true;
    result.out.clear();
    return result;
  }
  if (overflowed) {
    std::fprintf(stderr, "vesk: %s : plus de %zu octets en sortie, programme arrêté\n", program.c_str(),
                 kMaxOutput);
    result.overflowed = true;
    result.out.clear();
    return result;
  }
  if (reaped == 0) {
    result.timedout = true;
    result.out.clear();
    return result;
  }
  if (reaped > 0 && WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (reaped > 0 && WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

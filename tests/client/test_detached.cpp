// A program the client starts and leaves running (the desktop's opener): descriptors 0, 1 and 2
// alone, its own session, and signals as a fresh one has them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "FdList.h"
#include "VeskDetached.h"

namespace {

// As the runner's test: whatever the client holds open and inheritable (files, sockets, pipes,
// shared memory, at low and high numbers) stays behind.
TEST(DetachedProgram, HoldsNoDescriptorOfTheClient) {
  TempDir dir;
  const std::vector<int> held = holddescriptors(dir.path());
  for (const int fd : held) ASSERT_GE(fd, 3);

  bool started = false;
  const std::string said = startedoutput([&] { started = VeskStartDetached(VESK_FDLIST, {}); });
  ASSERT_TRUE(started);
  const auto given = fdlistread(said);
  ASSERT_EQ(given.size(), 3u) << said;
  EXPECT_EQ(given.at(0), "/dev/null");
  EXPECT_EQ(given.at(1).rfind("pipe:", 0), 0u) << said;
  EXPECT_EQ(given.count(2), 1u) << said;
  for (const int fd : held) close(fd);
}

// Its own session; no signal blocked or ignored, whatever the client blocks or ignores (the web
// engine ignores SIGPIPE).
TEST(DetachedProgram, StartsInASessionOfItsOwnWithEverySignalAtItsDefault) {
  struct sigaction ignore {}, oldpipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldpipe);
  sigset_t blocked, oldmask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldmask);
  bool started = false;
  const std::string said = startedoutput([&] { started = VeskStartDetached("/bin/cat", {"/proc/self/status"}); });
  pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
  sigaction(SIGPIPE, &oldpipe, nullptr);
  ASSERT_TRUE(started);
  std::istringstream lines(said);
  std::string pid, sid, blockedmask, ignoredmask;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, value;
    fields >> name >> value;
    if (name == "Pid:") pid = value;
    if (name == "NSsid:") sid = value;
    if (name == "SigBlk:") blockedmask = value;
    if (name == "SigIgn:") ignoredmask = value;
  }
  ASSERT_FALSE(pid.empty()) << said;
  EXPECT_EQ(sid, pid) << said;
  // Signals 1 to 31: the C library's own two after them are its own to set at the program's start.
  ASSERT_FALSE(blockedmask.empty() || ignoredmask.empty()) << said;
  EXPECT_EQ(std::stoull(blockedmask, nullptr, 16) & 0x7FFFFFFFu, 0u) << said;
  EXPECT_EQ(std::stoull(ignoredmask, nullptr, 16) & 0x7FFFFFFFu, 0u) << said;
}

TEST(DetachedProgram, AProgramThatCannotStartIsSaidSo) {
  EXPECT_FALSE(VeskStartDetached("/nonexistent/xdg-open", {"https://www.vesk.invalid/"}));
}

}  // namespace

// The picture program's wall: once its picture and copy are open and its readers loaded, the
// kernel ends it on anything but computing, memory and writing what it was given to write. The
// tests' variant of the program tries, behind the wall, what VESK_IMAGE_TRY names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "VeskImageFixtures.h"

namespace {

class ImageWall : public FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    fpicture = vesktestimage::encoded(vesktestimage::drawing(1200, 900), "jpeg");
    Put("000000001.JPEG", fpicture.toStdString());
  }
  // The tests' variant on the picture, trying what 'tried' names; its standard output to *out
  // when given.
  pid_t start(const std::string& tried, int* out = nullptr) {
    std::vector<std::string> args = {VESK_IMAGE_HOOKS, "-t", "JPEG", "-f", P("000000001.JPEG"), "-o", P("copy"),
                                     "-s", "400x300"};
    const std::string variable = "VESK_IMAGE_TRY=" + tried;
    std::vector<char*> argv, envp = {const_cast<char*>(variable.c_str()), nullptr};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (out != nullptr) dup2(fds[1], 1);
      closefrom(3);  // as the client's runner starts it
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (out != nullptr) {
      close(fds[1]);
      *out = fds[0];
    }
    return pid;
  }
  static int finish(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  QByteArray fpicture;
};

TEST_F(ImageWall, AnythingButDecodingEndsTheProgramAndLeavesThePictureAsItCame) {
  for (const std::string tried : {"socket", "open", "exec", "fork", "thread", "clone3", "ptrace", "setsid", "kill"}) {
    const int status = finish(start(tried));
    ASSERT_TRUE(WIFSIGNALED(status)) << tried << ": exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSYS) << tried;
    // The copy, made before the wall, stays empty.
    EXPECT_EQ(Get("copy"), "") << tried;
    EXPECT_EQ(Get("000000001.JPEG"), fpicture.toStdString()) << tried;
    std::filesystem::remove(P("copy"));
  }
  // Trying nothing, the same program makes its copy.
  const int status = finish(start("nothing"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  QImage copy;
  ASSERT_TRUE(copy.loadFromData(QByteArray::fromStdString(Get("copy")), "jpeg"));
  EXPECT_EQ(copy.size(), QSize(400, 300));
}

// While it decodes: every thread under the filter, no new process or descriptor allowed, and
// nothing held but its standard streams, its copy and the event descriptors of Qt's thread.
TEST_F(ImageWall, TheWallStandsWhileThePictureIsDecoded) {
  int out = -1;
  const pid_t pid = start("wait", &out);
  ASSERT_GT(pid, 0);
  std::string said;
  char buf[64];
  for (ssize_t got; said.find('\n') == std::string::npos && (got = read(out, buf, sizeof buf)) > 0;) {
    said.append(buf, static_cast<size_t>(got));
  }
  close(out);
  ASSERT_EQ(said, "walled\n");
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  auto lines = [](const std::filesystem::path& file, const std::string& start) {
    std::ifstream in(file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
  };
  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task")) {
    ++threads;
    EXPECT_EQ(lines(task.path() / "status", "Seccomp:"), std::vector<std::string>{"Seccomp:\t2"}) << task.path();
    EXPECT_EQ(lines(task.path() / "status", "NoNewPrivs:"), std::vector<std::string>{"NoNewPrivs:\t1"});
  }
  EXPECT_EQ(threads, 2);
  for (const char* limit : {"Max processes", "Max open files"}) {
    const auto found = lines(proc / "limits", limit);
    ASSERT_EQ(found.size(), 1u) << limit;
    std::istringstream fields(found[0].substr(std::string(limit).size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << limit;
    EXPECT_EQ(hard, "0") << limit;
  }
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const std::string target = std::filesystem::read_symlink(entry.path()).string();
    if (fd <= 2) continue;
    EXPECT_TRUE(target == P("copy") || target == "anon_inode:[eventfd]") << fd << " -> " << target;
  }
  kill(pid, SIGKILL);
  finish(pid);
}

}  // namespace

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
    return run(VESK_IMAGE_HOOKS, "JPEG", "000000001.JPEG", {"VESK_IMAGE_TRY=" + tried}, 1, out);
  }
  // program on the picture 'name' of 'type', with the environment env alone; the descriptor
  // 'shown' (its standard output or error) to *out when given.
  pid_t run(const char* program, const char* type, const std::string& name, std::vector<std::string> env, int shown,
            int* out) {
    std::vector<std::string> args = {program, "-t", type, "-f", P(name), "-o", P("copy"), "-s", "400x300"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (out != nullptr) dup2(fds[1], shown);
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
  // All that fd gives until its end, then closed.
  static std::string readall(int fd) {
    std::string said;
    char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(got));
    close(fd);
    return said;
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

// Qt's readers, libjpeg and libpng read nothing of the picture before the wall: a probe preloaded
// into the program as built says, on its standard error, when the filter is loaded and when a
// JPEG's or a PNG's header is read.
TEST_F(ImageWall, NoHeaderOfThePictureIsReadBeforeTheWall) {
  const QImage drawn = vesktestimage::drawing(1200, 900);
  Put("000000002.PNG", vesktestimage::encoded(drawn, "png").toStdString());
  const struct {
    const char* type;
    const char* name;
    const char* call;
  } cases[] = {{"JPEG", "000000001.JPEG", "jpeg_read_header"}, {"PNG", "000000002.PNG", "png_read_info"}};
  for (const auto& c : cases) {
    int err = -1;
    const pid_t pid = run(VESK_IMAGE_PROGRAM, c.type, c.name, {std::string("LD_PRELOAD=") + VESK_WALL_PROBE}, 2, &err);
    ASSERT_GT(pid, 0);
    const std::string said = readall(err);
    const int status = finish(pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.type << "\n" << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.type << "\n" << said;
    // The probe saw the wall go up and the header read behind it, and nothing read before.
    EXPECT_NE(said.find("probe: seccomp_load\n"), std::string::npos) << c.type << "\n" << said;
    EXPECT_NE(said.find(std::string("probe: ") + c.call + " behind the wall\n"), std::string::npos)
        << c.type << "\n" << said;
    EXPECT_EQ(said.find("before the wall"), std::string::npos) << c.type << "\n" << said;
    QImage copy;
    EXPECT_TRUE(copy.loadFromData(QByteArray::fromStdString(Get("copy")), c.type)) << c.type;
    EXPECT_EQ(copy.size(), QSize(400, 300)) << c.type;
    std::filesystem::remove(P("copy"));
  }
}

}  // namespace

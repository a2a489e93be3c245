#include "UiTestEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace {

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

pid_t UiTestEnv::startwithline(std::vector<std::string> args, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  for (auto& arg : args) {
    const auto at = arg.find("@FD");
    if (at != std::string::npos) arg.replace(at, 3, std::to_string(fds[1]));
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Their notices are not the tests' output, and a test that crashes leaves them no end of
  // its output to hold open (ctest would wait for it until its time-out).
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  // The line, or nothing after two minutes (a second or less on a quiet machine; many
  // displays and buses starting at once on a loaded one take far longer).
  line.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char c = 0;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  close(fds[0]);
  return pid;
}

UiTestEnv::UiTestEnv() {
  char pattern[] = "/tmp/vesk-uitest-XXXXXX";
  if (!mkdtemp(pattern)) {
    ferror = "no temporary folder";
    return;
  }
  fhome = pattern;
  const std::string runtime = fhome + "/run";
  mkdir(runtime.c_str(), 0700);

  std::string display;
  fxvfb = startwithline({"Xvfb", "-displayfd", "@FD", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                         "-noreset", "-auth", "/dev/null"},
                        display);
  if (fxvfb < 0 || display.empty()) {
    ferror = "Xvfb did not start";
    return;
  }

  // A session bus of our own that starts no service by itself.
  const std::string config = fhome + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << runtime
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  fdbus = startwithline({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=@FD"},
                        fbus);
  if (fdbus < 0 || fbus.empty()) {
    ferror = "dbus-daemon did not start";
    return;
  }

  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", fbus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", fhome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (fhome + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (fhome + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (fhome + "/.local/share").c_str(), 1);
  unsetenv("SESSION_MANAGER");
  // Chromium refuses to run as root with its sandbox; only the tests turn it off.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 0);
  setenv("QT_LOGGING_RULES", "qt.webenginecontext=false", 0);
}

UiTestEnv::~UiTestEnv() {
  stop(fdbus);
  stop(fxvfb);
  if (!fhome.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(fhome, ec);
  }
}

// The desktop's proxy settings as GNOME keeps them (GSettings in dconf, on a private session bus):
// a PAC file naming the proxy. libproxy reads them in a GNOME session, and runs the PAC file
// (Debian 12 through its JavaScriptCore plug-in, Debian 13 by itself).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "EnvVar.h"
#include "VeskHttps.h"
#include "VeskTestProxy.h"
#include "VeskTestService.h"

using namespace std::chrono_literals;

namespace {

// Runs a program from an argument list, its output into a pipe; its exit status, its output.
// In the background (a full path), the program ends when this process does.
int run(const std::vector<std::string>& words, std::string& output, bool background = false) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = 0;
  if (background) {
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
      if (dup2(out[1], 1) < 0) _exit(127);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    rc = pid < 0 ? -1 : 0;
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    // The bus daemon says its address, then runs on.
    if (background && output.find('\n') != std::string::npos) break;
  }
  close(out[0]);
  if (background) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DesktopSettings : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VESK_NO_PAC_RUNNER
    GTEST_SKIP() << "libproxy's PAC runner does not run under AddressSanitizer";
#endif
    VESK_REQUIRE_SQUID();
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gsettings"}) {
      if (access(tool, X_OK) != 0) {
        if (VeskTestProxy::incontinuousintegration()) FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs it)";
      }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "veskdesktop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "home" / ".config");
    std::filesystem::create_directories(root / "run");
    chmod((root / "run").c_str(), 0700);
    // The bus activates dconf's service with the environment it started with.
    vars.push_back(std::make_unique<EnvVar>("HOME", (root / "home").string()));
    vars.push_back(std::make_unique<EnvVar>("XDG_CONFIG_HOME", (root / "home" / ".config").string()));
    vars.push_back(std::make_unique<EnvVar>("XDG_RUNTIME_DIR", (root / "run").string()));
    vars.push_back(std::make_unique<EnvVar>("GSETTINGS_BACKEND", "dconf"));
    std::string address;
    ASSERT_EQ(run({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, address, true), 0);
    address.erase(address.find_last_not_of("\n") + 1);
    ASSERT_FALSE(address.empty());
    vars.push_back(std::make_unique<EnvVar>("DBUS_SESSION_BUS_ADDRESS", address));
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy"}) {
      vars.push_back(std::make_unique<EnvVar>(name, std::nullopt));
    }
    // A GNOME session, as both libproxy releases tell it.
    vars.push_back(std::make_unique<EnvVar>("DESKTOP_SESSION", "gnome"));
    vars.push_back(std::make_unique<EnvVar>("XDG_CURRENT_DESKTOP", "GNOME"));
  }
  void TearDown() override {
    // The bus is not stopped here: it ends with this process. Debian 13's libproxy reads the
    // settings through GSettings in this process, and GLib ends a process with SIGTERM when its
    // session bus goes away.
    vars.clear();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  void gsettings(const std::string& schema, const std::string& key, const std::string& value) {
    std::string out;
    ASSERT_EQ(run({"gsettings", "set", schema, key, value}, out), 0) << schema << " " << key;
  }

  std::filesystem::path root;
  std::vector<std::unique_ptr<EnvVar>> vars;
};

TEST_F(DesktopSettings, APacFileOfTheDesktopNamesTheProxy) {
  VeskTestProxy proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  VeskTestService service(3, "vesk-service.test");
  ASSERT_TRUE(service.ok());
  const std::string port = proxy.url().substr(proxy.url().rfind(':') + 1);
  {
    std::ofstream pac(root / "proxy.pac");
    pac << "function FindProxyForURL(url, host) {\n"
           "  if (dnsDomainIs(host, \".test\")) return \"PROXY 127.0.0.1:"
        << port << "\";\n  return \"DIRECT\";\n}\n";
  }
  gsettings("org.gnome.system.proxy", "autoconfig-url", "file://" + (root / "proxy.pac").string());
  gsettings("org.gnome.system.proxy", "mode", "auto");
  std::string mode;
  ASSERT_EQ(run({"gsettings", "get", "org.gnome.system.proxy", "mode"}, mode), 0);
  ASSERT_EQ(mode, "'auto'\n");

  const nlohmann::json answer = service.command(
      {{"cmd", "behave"}, {"server", "m1"}, {"mode", "reply"}, {"body", "<ERR>0</ERR>"}});
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  VeskHttpsClient client(nullptr, service.cafile());
  EXPECT_EQ(client.post(service.url("m1") + "veskcheck.php", "payload", "x", 10s), "<ERR>0</ERR>");
  const std::string target = service.url("m1").substr(8, service.url("m1").size() - 9);
  EXPECT_EQ(proxy.connects(1), std::vector<std::string>{"CONNECT " + target + " 200 -"});
}

}  // namespace

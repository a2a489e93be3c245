#include "VeskTestProxy.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace vesktestspawn {
bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
           pid_t& pid, int& in, int& out);
}

namespace {

// Squid starts, and logs a tunnel, in about a second; a loaded machine takes far more.
constexpr int kWaitMs = 60000;

bool readline(int fd, std::string& line, int timeoutms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  line.clear();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

std::string VeskTestProxy::unavailable() {
  for (const char* tool : {"/usr/sbin/squid", "/usr/lib/squid/basic_ncsa_auth", "/usr/bin/openssl"}) {
    if (access(tool, X_OK) != 0) {
      return std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
    }
  }
  return "";
}

bool VeskTestProxy::incontinuousintegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

VeskTestProxy::VeskTestProxy(Mode mode, const std::string& user, const std::string& password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "veskproxy-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ferror = "no private folder";
    return;
  }
  fstate = pattern;
  const char* modes[] = {"open", "auth", "deny"};
  std::vector<std::string> arguments = {VESK_SQUID_SCRIPT, "--state", fstate.string(),
                                        "--mode", modes[static_cast<int>(mode)]};
  if (!user.empty()) arguments.insert(arguments.end(), {"--user", user});
  if (!vesktestspawn::start(arguments, {"VESK_SQUID_PASSWORD=" + password}, fpid, fin, fout)) {
    ferror = "vesk_squid.py did not start";
    return;
  }
  std::string line;
  if (!readline(fout, line, kWaitMs)) {
    ferror = "no word from vesk_squid.py";
    return;
  }
  const nlohmann::json ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || ready.value("ready", false) != true) {
    ferror = ready.is_object() ? ready.value("error", line) : line;
    return;
  }
  fport = ready.value("port", 0);
  flog = ready.value("log", "");
  fok = fport > 0;
}

VeskTestProxy::~VeskTestProxy() {
  if (fin >= 0) close(fin);  // the helper stops squid when its input closes
  if (fpid > 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (waitpid(fpid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(fpid, SIGKILL);
        waitpid(fpid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (fout >= 0) close(fout);
  std::error_code ec;
  if (!fstate.empty()) std::filesystem::remove_all(fstate, ec);
}

std::string VeskTestProxy::url(const std::string& user, const std::string& password) const {
  return "http://" + (user.empty() ? std::string() : user + ":" + password + "@") +
         "127.0.0.1:" + std::to_string(fport);
}

std::vector<std::array<std::string, 4>> VeskTestProxy::entries() const {
  std::vector<std::array<std::string, 4>> out;
  std::ifstream in(flog);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::array<std::string, 4> e;
    std::string more;
    if (words >> e[0] >> e[1] >> e[2] >> e[3] && !(words >> more)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> VeskTestProxy::connects(size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      if (e[0] == "CONNECT") out.push_back(e[0] + " " + e[1] + " " + e[2] + " " + e[3]);
    }
    if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

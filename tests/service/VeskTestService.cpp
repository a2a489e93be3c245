/*
 * Runs the Python service as a child process and exchanges one line of JSON at a time with it over
 * two pipes. The constructor makes a state folder, spawns the helper and waits for its ready line,
 * which supplies the server URLs and the certificate paths; an early return leaves fok false, and
 * command() then answers with an error. Queries about logged requests go through command(), which
 * pairs each written line with the next line read. At the end stop() closes the pipe, waits for
 * the process and reaps it before the folder is deleted.
 */
#include "VeskTestService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// POSIX leaves this declaration to the program; start() copies the caller's environment from it.
extern char** environ;

namespace {

// Starting the service (certificates cached) takes well under a second; a loaded machine
// running many tests at once gets far more.
constexpr int kStartMs = 60000;
// Longest wait for the answer to one command.
constexpr int kCommandMs = 120000;

std::string tempfolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veskservice-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer. An empty
  // result tells the constructor to give up.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// A pipe may take just part of the text, hence the loop. With SIGPIPE ignored by start(), a dead
// reader shows up here as a failed write and gives false.
bool writeall(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Each character adds 6 bits, and a byte leaves from the top once 8 are there. "TQ==": T is 19 and
// Q is 16, so value is 1232 with 12 bits; 1232 >> 4 is 77, "M", and the 4 bits left over are
// dropped.
std::string base64decode(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    const size_t k = alphabet.find(c);
    if (k == std::string::npos) continue;  // "=" and line breaks
    value = (value << 6) | static_cast<unsigned>(k);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

namespace vesktestspawn {

// Starts a Python helper of this folder with its standard input and output on pipes, in the
// caller's environment with the service's certificate cache set and extra added; false when it
// could not start.
bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
           pid_t& pid, int& in, int& out) {
  // A helper that died must not kill the test on the next write to its pipe.
  signal(SIGPIPE, SIG_IGN);
  int inpipe[2], outpipe[2];
  // O_CLOEXEC keeps these ends out of other children. A second helper holding a copy of the write
  // end would stop the first from seeing end of input when stop() closes it. The copies dup2 makes
  // at 0 and 1 lose the flag and survive the exec.
  if (pipe2(inpipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outpipe, O_CLOEXEC) != 0) {
    close(inpipe[0]);
    close(inpipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inpipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outpipe[1], 1);

  std::vector<std::string> words = {VESK_PYTHON};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change until the spawn is done; the
  // same holds for env and envp.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The certificate cache: the caller's VESK_SERVICE_CACHE, else this build's own folder.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // Both variables are set again below, and keeping the caller's would give the child two
    // entries for one name. The lengths 19 and 24 include the "=", so longer names with the same
    // beginning are kept.
    if (std::strncmp(*e, "VESK_SERVICE_CACHE=", 19) != 0 &&
        std::strncmp(*e, "PYTHONDONTWRITEBYTECODE=", 24) != 0) {
      env.emplace_back(*e);
    }
  }
  const char* cache = std::getenv("VESK_SERVICE_CACHE");
  env.push_back(std::string("VESK_SERVICE_CACHE=") +
                (cache && *cache ? cache : VESK_SERVICE_CACHE_DEFAULT));
  env.push_back("PYTHONDONTWRITEBYTECODE=1");
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while this process held the write end of outpipe,
  // readline() would never see end of file after the helper's death.
  close(inpipe[0]);
  close(outpipe[1]);
  in = inpipe[1];
  out = outpipe[0];
  // The caller receives its two pipe ends even on failure and has to close them; pid -1 keeps
  // stop() from waiting for a process.
  if (rc != 0) pid = -1;
  return rc == 0;
}

}  // namespace vesktestspawn

VeskTestService::VeskTestService(int messageservers, const std::string& host) {
  fstate = tempfolder();
  if (fstate.empty()) return;
  std::vector<std::string> arguments = {VESK_SERVICE_SCRIPT, "--state", fstate.string(),
                                        "--message-servers", std::to_string(messageservers)};
  if (!host.empty()) arguments.insert(arguments.end(), {"--host", host});
  if (!vesktestspawn::start(arguments, {}, fpid, fin, fout)) return;
  std::string line;
  if (!readline(line, kStartMs)) return;
  // With exceptions off, text that is not JSON gives a discarded value, which is no object.
  const nlohmann::json ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || ready.value("ready", false) != true) return;
  for (const auto& [name, u] : ready["urls"].items()) furls[name] = u.get<std::string>();
  fca = ready.value("ca", "");
  fservicecert = ready.value("servicecert", "");
  fok = !furls.empty();
}

// The process has to be gone before its folder is removed, or it could still write there. The
// error_code form keeps remove_all from throwing out of a destructor.
VeskTestService::~VeskTestService() {
  stop();
  std::error_code ec;
  if (!fstate.empty()) std::filesystem::remove_all(fstate, ec);
}

void VeskTestService::stop() {
  if (fin >= 0) {
    // Closing its input ends the service, as "quit" does.
    close(fin);
    fin = -1;
  }
  if (fpid > 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 0 means still running; the child's pid or an error ends the loop.
    while (waitpid(fpid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(fpid, SIGKILL);
        waitpid(fpid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fpid = -1;
  }
  if (fout >= 0) {
    close(fout);
    fout = -1;
  }
}

// Bytes behind the line end stay in fpending for the next call: a read of "{1}\n{2" returns "{1}"
// and keeps "{2". The time limit covers the whole line, however many reads it takes.
bool VeskTestService::readline(std::string& line, int timeoutms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  for (;;) {
    const size_t eol = fpending.find('\n');
    if (eol != std::string::npos) {
      line = fpending.substr(0, eol);
      fpending.erase(0, eol + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fout < 0) return false;
    pollfd p{fout, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(fout, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    fpending.append(buffer, static_cast<size_t>(n));
  }
}

bool VeskTestService::ok() const { return fok; }

std::string VeskTestService::url(const std::string& server) const {
  const auto it = furls.find(server);
  return it == furls.end() ? "" : it->second;
}

std::string VeskTestService::cafile() const { return fca; }

std::string VeskTestService::servicecert() const { return fservicecert; }

std::filesystem::path VeskTestService::statedir() const { return fstate; }

nlohmann::json VeskTestService::command(const nlohmann::json& cmd) {
  // Held over both write and read, so that two threads cannot take each other's answers.
  std::lock_guard<std::mutex> hold(fmutex);
  if (!fok || fin < 0) return {{"ok", false}, {"error", "service not running"}};
  std::string line;
  if (!writeall(fin, cmd.dump() + "\n") || !readline(line, kCommandMs)) {
    return {{"ok", false}, {"error", "no answer from the service"}};
  }
  nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
  if (answer.is_discarded()) return {{"ok", false}, {"error", "unreadable answer: " + line}};
  return answer;
}

// An empty result can mean no requests or a failed command.
std::vector<nlohmann::json> VeskTestService::requests(const std::string& server) {
  nlohmann::json cmd = {{"cmd", "requests"}};
  if (!server.empty()) cmd["server"] = server;
  const nlohmann::json answer = command(cmd);
  std::vector<nlohmann::json> out;
  if (answer.value("ok", false) && answer.contains("requests")) {
    for (const auto& r : answer["requests"]) out.push_back(r);
  }
  return out;
}

size_t VeskTestService::asked(const std::string& server, const std::string& endpoint) {
  size_t n = 0;
  for (const nlohmann::json& r : requests(server)) n += r.value("path", "").ends_with(endpoint) ? 1 : 0;
  return n;
}

std::string VeskTestService::makecomponents(const std::filesystem::path& dir) const {
  const std::filesystem::path folder = dir / "VeskComposants";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto copy = std::filesystem::copy_options::overwrite_existing;
  for (const char* program : {VESK_TOLVENARAES, VESK_TOLVENARSIGN, VESK_TOLVENARAESCRYPTPUB}) {
    const std::filesystem::path from(program);
    std::filesystem::copy_file(from, folder / from.filename(), copy, ec);
  }
  if (!fservicecert.empty() && std::filesystem::exists(fservicecert, ec)) {
    std::filesystem::copy_file(fservicecert, folder / "serveur.vesk.a.118.pem", copy, ec);
  }
  return folder.string() + "/";
}

std::string VeskTestService::raw(const nlohmann::json& request) {
  return base64decode(request.value("raw", ""));
}

std::string VeskTestService::body(const nlohmann::json& request) {
  return base64decode(request.value("body", ""));
}

#include "SignTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

extern char** environ;

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::string& cwd) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TOLVENAR_", 9) != 0) envStrings.emplace_back(*e);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  RunResult result;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

std::string Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{OPENSSL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = RunProgram(argv);
  EXPECT_EQ(r.status, 0) << "openssl " << args[0] << ": " << r.err;
  return r.out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Base64Decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t n = 0;
  if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &n,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 0)
    return "<bad base64>";
  out.resize(n);
  return out;
}

std::string Base64Encode(const std::string& data) {
  std::string out(data.size() * 4 / 3 + 8, '\0');
  size_t n = 0;
  mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &n,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size());
  out.resize(n);
  return out;
}

std::string Hex(const std::string& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string CertYearCode() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int code = local.tm_year;
  if (code < 90) code += 100;
  return std::to_string(code);
}

std::string KeySet::Stem(const std::string& user) const { return user + ".z." + CertYearCode(); }
std::string KeySet::KeyFile(const std::string& user) const { return folder + Stem(user) + ".key"; }
std::string KeySet::CertFile(const std::string& user) const { return folder + Stem(user) + ".pem"; }

namespace {

std::string g_root;

void RemoveRoot() {
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
}

void Install(const std::string& fixture, const std::string& target) {
  std::filesystem::copy_file(std::string(SIGN_FIXTURES) + fixture, target);
  chmod(target.c_str(), 0600);
}

}  // namespace

const KeySet& Keys() {
  static KeySet keys = [] {
    KeySet k;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-sign-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    g_root = made;
    std::atexit(RemoveRoot);
    k.folder = g_root + "/";
    k.user2048 = "user42";
    k.user3072 = "bob";
    k.userBadPem = "broken";
    k.password = "s3cret_pass_word";
    Install("k2048.key", k.KeyFile(k.user2048));
    Install("k2048.pem", k.CertFile(k.user2048));
    Install("k3072.key", k.KeyFile(k.user3072));
    Install("k3072.pem", k.CertFile(k.user3072));
    WriteFile(k.KeyFile(k.userBadPem),
              "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
    return k;
  }();
  return keys;
}

std::string NewFolder() {
  static int counter = 0;
  const std::string path = Keys().folder + "case" + std::to_string(++counter);
  mkdir(path.c_str(), 0700);
  return path + "/";
}

std::string OpensslRecover(const std::string& certPath, const std::string& block) {
  const std::string dir = NewFolder();
  WriteFile(dir + "block.bin", block);
  Openssl({"pkeyutl", "-verifyrecover", "-certin", "-inkey", certPath, "-pkeyopt",
           "rsa_padding_mode:pkcs1", "-in", dir + "block.bin", "-out", dir + "data.bin"});
  return ReadFile(dir + "data.bin");
}

void CopyKey(const std::string& folder, const std::string& user, const std::string& password) {
  const KeySet& k = Keys();
  const std::string stem = user + ".z." + CertYearCode();
  const std::string plain = std::string(SIGN_FIXTURES) + "k2048.plain";
  if (password.empty()) {
    std::filesystem::copy_file(plain, folder + stem + ".key",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::vector<std::string> args{"rsa", "-traditional", "-in",
                                plain, "-out",         folder + stem + ".key"};
  if (!password.empty()) {
    args.push_back("-des3");
    args.push_back("-passout");
    args.push_back("pass:" + password);
    Openssl(args);
  }
  std::filesystem::copy_file(k.CertFile(k.user2048), folder + stem + ".pem",
                             std::filesystem::copy_options::overwrite_existing);
}

SignParts SplitSign(const std::string& element) {
  SignParts parts;
  const std::string head = "<SIGN><N>";
  const std::string mid = "</N>\n<S>";
  const std::string tail = "</S></SIGN>";
  if (element.rfind(head, 0) != 0 || element.size() < head.size() + tail.size() ||
      element.compare(element.size() - tail.size(), tail.size(), tail) != 0)
    return parts;
  const size_t m = element.find(mid);
  if (m == std::string::npos) return parts;
  parts.name = element.substr(head.size(), m - head.size());
  parts.s = element.substr(m + mid.size(), element.size() - tail.size() - m - mid.size());
  parts.ok = true;
  return parts;
}

// Secure bytes, local clock and the client's standard folders.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "VeskServices.h"

void VeskWipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

int VeskRandomBytes(unsigned char* out, size_t len) {
  // CTR-DRBG seeded from the system's entropy, shared by every thread.
  struct Generator {
    std::mutex lock;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int seeded = -1;
    Generator() {
      mbedtls_entropy_init(&entropy);
      mbedtls_ctr_drbg_init(&drbg);
      static const unsigned char personal[] = "vesk-client";
      seeded = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, personal, sizeof personal - 1);
    }
    ~Generator() {
      mbedtls_ctr_drbg_free(&drbg);
      mbedtls_entropy_free(&entropy);
    }
  };
  static Generator generator;
  std::lock_guard<std::mutex> hold(generator.lock);
  if (generator.seeded != 0) return -1;
  while (len > 0) {
    const size_t chunk = len < MBEDTLS_CTR_DRBG_MAX_REQUEST ? len : MBEDTLS_CTR_DRBG_MAX_REQUEST;
    if (mbedtls_ctr_drbg_random(&generator.drbg, out, chunk) != 0) return -1;
    out += chunk;
    len -= chunk;
  }
  return 0;
}

std::tm VeskSystemClock::localnow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

namespace {

// Value of XDG_DOCUMENTS_DIR in user-dirs.dirs, "$HOME" expanded; empty when absent.
std::filesystem::path xdgdocuments(const std::filesystem::path& home) {
  std::filesystem::path config;
  const char* xdgconfig = std::getenv("XDG_CONFIG_HOME");
  if (xdgconfig && *xdgconfig == '/') {
    config = xdgconfig;
  } else {
    config = home / ".config";
  }
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value == "$HOME") return home;
    if (value.compare(0, 6, "$HOME/") == 0) return home / value.substr(6);
    if (!value.empty() && value[0] == '/') return value;
    return {};
  }
  return {};
}

}  // namespace

std::filesystem::path VeskDocumentsFolder() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  auto tidy = [](std::filesystem::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  std::filesystem::path docs = tidy(xdgdocuments(home));
  // A documents folder equal to the home folder is what XDG means by "none".
  if (docs.empty() || docs == tidy(home)) docs = tidy(home) / "Documents";
  std::error_code ec;
  std::filesystem::create_directories(docs, ec);
  if (!std::filesystem::is_directory(docs, ec)) return {};
  return docs;
}

std::string VeskToolsFolderPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path() / "VeskComposants").string() + "/";
}

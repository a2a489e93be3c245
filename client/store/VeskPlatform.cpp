// Secure bytes, local clock and the client's standard folders.
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "TolRandom.h"
#include "VeskServices.h"

void VeskWipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

int VeskRandomBytes(unsigned char* out, size_t len) {
  // The library's generator: one per process, seeded once.
  return TolRandomBytes(out, len) == 0 ? 0 : -1;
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

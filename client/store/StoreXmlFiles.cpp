// Tag extractor and small text files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Window1Store.h"

bool Window1Store::ExtractXMLBlock(const std::string& text, const std::string& tag, int64_t n,
                                   std::string& out) {
  if (n < 1) return false;
  const std::string opening = "<" + tag + ">";
  const std::string attributed = "<" + tag + " ";
  const std::string closing = "</" + tag + ">";
  size_t start = 0;
  for (int64_t k = 1; k <= n; ++k) {
    size_t o = text.find(opening, start);
    if (o == std::string::npos) o = text.find(attributed, start);
    if (o == std::string::npos) break;
    const size_t g = text.find('>', o + 1);
    const size_t c = text.find(closing, o);
    if (g == std::string::npos || c == std::string::npos) break;
    if (k == n) {
      // An attribute form whose ">" lies beyond the closing tag has no value.
      if (g >= c) break;
      out = text.substr(g + 1, c - g - 1);
      return true;
    }
    // Resume inside the closing tag, after its "<": an element is never found twice.
    start = c + tag.size();
  }
  out.clear();
  return false;
}

namespace {

bool writeall(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int64_t Window1Store::writeFileContent(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& text, bool lock) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return 0;
  if (!issafename(name)) return -50;

  // Written beside the target under a hidden unique name, then renamed over it, so that a
  // failed write leaves the old file whole.
  std::string pattern = (folder / ".vesktmp-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return -50;
  const std::string temp(buf.data());
  bool ok = writeall(fd, text) && fsync(fd) == 0;
  if (ok && lock) ok = fchmod(fd, 0400) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), (folder / name).c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return -50;
  }
  return 0;
}

std::string Window1Store::getFileContent(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return "";
  if (!issafename(name)) return "";
  const std::filesystem::path file = folder / name;
  if (!std::filesystem::is_regular_file(file, ec)) return "";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  return content;
}

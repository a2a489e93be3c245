// Tag extractor and small text files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "TolFiles.h"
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
thread_local int lastwriteerrno = 0;
}  // namespace

int Window1Store::lastwriteerror() { return lastwriteerrno; }

bool Window1Store::syncfolder(const std::filesystem::path& folder) {
  const int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lastwriteerrno = folder.empty() ? ENOENT : errno;
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) lastwriteerrno = errno;
  ::close(fd);
  return ok;
}

int64_t Window1Store::writeFileContent(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& text, bool lock, bool durable) {
  std::error_code ec;
  // A folder that vanished (or was never made) takes nothing: the write fails.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    lastwriteerrno = ENOENT;
    return -50;
  }
  if (!issafename(name)) {
    lastwriteerrno = EINVAL;
    return -50;
  }

  // The library's one way of replacing a file: the new text takes the name only once it is
  // whole, so a failed write leaves the old file as it was and nothing else behind.
  TolReplacingFile file((folder / name).string(), durable);
  if (lock) file.SetMode(0400);
  errno = 0;
  int rc = file.Open();
  if (rc == 0) rc = file.Write(text.data(), text.size());
  if (rc == 0) rc = file.Commit();
  if (rc != 0) {
    // A refusal without a system error (the target is no regular file): the cause is unknown.
    lastwriteerrno = errno != 0 ? errno : -1;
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

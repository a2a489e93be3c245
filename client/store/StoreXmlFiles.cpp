// Tag extractor and small text files.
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

int64_t Window1Store::writeFileContent(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& text, bool lock, bool durable) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return 0;
  if (!issafename(name)) return -50;

  // The library's one way of replacing a file: the new text takes the name only once it is
  // whole, so a failed write leaves the old file as it was and nothing else behind.
  TolReplacingFile file((folder / name).string(), durable);
  if (lock) file.SetMode(0400);
  int rc = file.Open();
  if (rc == 0) rc = file.Write(text.data(), text.size());
  if (rc == 0) rc = file.Commit();
  return rc == 0 ? 0 : -50;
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

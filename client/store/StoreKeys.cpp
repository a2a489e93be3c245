// Key folder scan, key-chain password and the log file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Window1Store.h"

namespace {

// Byte offsets of the UTF-8 characters of a text (a stray byte counts as one character).
std::vector<size_t> characterstarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A continuation byte opens a character only at the very start, so any text that isn't empty
    // has 0 as its first offset.
    if ((c & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  }
  return starts;
}

}  // namespace

// Adds to the list without clearing it, so a repeated call brings in only new identities. A folder
// error ends the scan and keeps what was found.
void Window1Store::loadavailablekeys() {
  const std::tm now = fclock ? fclock->localnow() : std::tm{};
  std::error_code ec;
  if (fkeyfolder.empty() || !std::filesystem::is_directory(fkeyfolder, ec)) return;
  // tm_year counts from 1900: in 2025 the suffix is ".125.key", eight characters. Without a clock
  // it is ".0.key", which no eight-character ending can equal.
  const std::string suffix = "." + std::to_string(now.tm_year) + ".key";

  std::filesystem::directory_iterator it(fkeyfolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::vector<size_t> starts = characterstarts(name);
    const size_t length = starts.size();
    // More than ten characters leaves at least one for the identity and keeps both offsets below
    // in range.
    if (name.empty() || name[0] == '.' || length <= 10) continue;
    const std::string last8 = name.substr(starts[length - 8]);
    if (last8 != suffix) continue;
    // Two characters between identity and suffix are dropped too: "alice01.125.key" has 15
    // characters, is cut at 5 and gives "alice". Keys differing only in those two yield one entry.
    const std::string identity = name.substr(0, starts[length - 10]);
    // An identity later names a key file; one that could steer a path is not offered.
    if (!issafename(identity)) continue;
    if (!keyisinavailablekeys(identity)) favailablekeys.push_back(identity);
  }
}

bool Window1Store::keyisinavailablekeys(const std::string& identity) {
  for (const std::string& k : favailablekeys) {
    if (k == identity) return true;
  }
  return false;
}

// An empty result covers both no key chain and no entry found.
std::string Window1Store::trytogetsignaturepassword(const std::string& identity) {
  if (!fkeychain) return "";
  std::string password;
  if (!fkeychain->findpassword(std::string(kKeyChainPrefix) + identity, password)) return "";
  return password;
}

void Window1Store::AppendLogFile2(const std::string& text1, const std::string& text2) {
  appendlogline(kLogFileName, text1, text2);
}

void Window1Store::appendlogline(const std::string& filename, const std::string& text1,
                                 const std::string& text2) {
  std::error_code ec;
  if (fdocumentsfolder.empty() || !std::filesystem::is_directory(fdocumentsfolder, ec)) return;
  const std::tm now = fclock ? fclock->localnow() : std::tm{};
  char stamp[32];
  // The format fills exactly 19 characters; a stamp of another length drops the line.
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now) != 19) return;
  const std::string line = std::string(stamp) + "\t" + text1 + "\t" + text2 + "\n";
  const std::string path = (fdocumentsfolder / filename).string();
  // O_APPEND puts each write at the current end of the file; mode 0600 applies only when the file
  // is created.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  // A write may take only part of the line, so the rest is sent again from done.
  while (done < line.size()) {
    ssize_t w = write(fd, line.data() + done, line.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
}

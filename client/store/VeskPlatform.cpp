// Secure bytes, local clock, the client's standard folders and its private work folders.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "TolRandom.h"
#include "VeskServices.h"

// Wraps the system services under the client: wiping and random bytes, local time, standard
// folders, private work folders, and the modes, lock and leftovers of the data folders. A work
// folder stays locked from its making to its removal, and the sweep for leftovers deletes only
// folders whose lock it can take, so a running client's folder survives while a crashed one's
// goes. Many failures come back as an empty path, false or -1, which callers have to test.
void VeskWipe(std::string& text) {
  // Must come before clear(), which sets the size to zero; unlike a plain memset, explicit_bzero
  // is not optimised away.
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
    // The first line that begins with the key settles the answer, whatever its value; a
    // commented-out line does not match.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value == "$HOME") return home;
    // The slash is cut off with "$HOME": "$HOME/Textes" gives "Textes", appended to home. Left as
    // "/Textes" it would be absolute and replace home altogether.
    if (value.compare(0, 6, "$HOME/") == 0) return home / value.substr(6);
    if (!value.empty() && value[0] == '/') return value;
    // A relative or empty value counts as absent, so the caller falls back to "Documents".
    return {};
  }
  return {};
}

}  // namespace

std::filesystem::path VeskDocumentsFolder() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  // Makes paths comparable: "/home/a/" and "/home/a/." both become "/home/a", so a trailing slash
  // cannot hide that the documents folder is the home folder. The root stays as it is.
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
  // Decides alone: an error from create_directories is not looked at, only whether a directory is
  // there now.
  if (!std::filesystem::is_directory(docs, ec)) return {};
  return docs;
}

std::string VeskToolsFolderPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Ends with "/" so that a program's name can be appended directly; the result is empty when the
  // executable's path cannot be read.
  return (exe.parent_path() / "VeskComposants").string() + "/";
}

// ---- private work folders -------------------------------------------------------------------

std::filesystem::path VeskWorkBase() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The owner is compared because the variable may be inherited from another user's session; in
  // that case TMPDIR, then "/tmp", serves instead.
  if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    return runtime;
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// On success fpath is set and flockfd holds the lock; on failure fpath stays empty, which users of
// the folder must check.
VeskWorkFolder::VeskWorkFolder(const std::string& kind, const std::filesystem::path& base) {
  if (base.empty()) return;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = (base / ("vesk-" + kind + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700 and writes its six characters into name itself,
    // hence the mutable data().
    if (::mkdtemp(name.data()) == nullptr) return;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ::rmdir(name.c_str());
      return;
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    // A client starting at this moment may have taken the new folder for a leftover before the
    // lock: it is then gone (no links left), and another is made.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      fpath = name;
      // Kept open for the object's life, since closing the descriptor would release the lock.
      flockfd = fd;
      return;
    }
    ::close(fd);
  }
}

VeskWorkFolder::~VeskWorkFolder() {
  std::error_code ec;
  // Removed while still locked: no other client looks into it meanwhile.
  if (!fpath.empty()) std::filesystem::remove_all(fpath, ec);
  if (flockfd >= 0) ::close(flockfd);
}

bool VeskIsWorkFolderName(const std::string& name) {
  // A new kind passed to VeskWorkFolder must be added here, or its leftovers are not recognised.
  // "vesk-images-a1B2c3" matches the third prefix: 12 characters plus 6.
  static const char* const kinds[] = {"vesk-", "vesk-sons-", "vesk-images-", "vesk-historique-"};
  for (const char* kind : kinds) {
    const std::string prefix = kind;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool alnum = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      const char c = name[i];
      alnum = alnum && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (alnum) return true;
  }
  return false;
}

int VeskRemoveLeftoverWorkFolders(const std::filesystem::path& base) {
  std::error_code ec;
  // Names are gathered first, so that nothing is deleted from the directory while it is being
  // read.
  std::vector<std::filesystem::path> candidates;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (VeskIsWorkFolderName(it->path().filename().string())) candidates.push_back(it->path());
  }
  int removed = 0;
  const uid_t me = ::geteuid();
  for (const auto& folder : candidates) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Another user's folder, or one that a running client holds, stays.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now {};
      // The name may have passed to another folder between open and lock. Removal goes by path, so
      // device and inode must still be those of the locked descriptor.
      if (::lstat(folder.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        std::filesystem::remove_all(folder, ec);
        if (!ec) ++removed;
      }
    }
    ::close(fd);
  }
  return removed;
}

// ---- modes of the data folders ----------------------------------------------------------------

bool VeskMakePrivateFolder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat makes a dangling link count as present, so nothing is made in its place. Only the last
  // level is created, and an existing folder keeps its mode.
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(folder.c_str(), 0700);
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

namespace {

void narrowone(const std::filesystem::path& path, uid_t me, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || st.st_uid != me) return;
  mode_t wanted;
  if (S_ISDIR(st.st_mode)) {
    // The mask only takes bits away: 0755 becomes 0700, while 0500 stays 0500. Likewise a file
    // written with 0400 remains read-only.
    wanted = st.st_mode & 0700;
  } else if (S_ISREG(st.st_mode)) {
    wanted = st.st_mode & 0600;
  } else {
    return;  // links and the rest are left as they are
  }
  // Comparing with 07777 also catches set-id and sticky bits, which the wanted mode drops.
  if ((st.st_mode & 07777) != wanted) ::chmod(path.c_str(), wanted);
}

}  // namespace

void VeskNarrowModes(const std::filesystem::path& folder) {
  const uid_t me = ::geteuid();
  std::error_code ec;
  // The folder itself may be a link the user made; nothing inside it is followed.
  if (!std::filesystem::is_directory(folder, ec)) return;
  narrowone(folder, me, true);
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Runs before the iterator enters a directory; the owner's bits are kept, so the descent still
    // works.
    narrowone(it->path(), me, false);
  }
}

// The caller keeps the returned descriptor open for as long as it needs the lock. On -1, errno is
// EWOULDBLOCK when another holder has it.
int VeskLockDataFolder(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kVeskLockFileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // Zeroed start and length cover the whole file, and open file description locks require the zero
  // l_pid.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EINVAL;
  } else if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // Held by another open file, of this machine or, through the file server, of another.
    e = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  if (e != 0) {
    ::close(fd);
    // Restored after close, which may have changed errno.
    errno = e;
    return -1;
  }
  return fd;
}

bool VeskIsReplacementLeftoverName(const std::string& name) {
  static const std::string prefix = ".vesktmp-";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // Two forms pass: six letters or digits, or twelve lowercase hexadecimal digits.
  const std::string rest = name.substr(prefix.size());
  if (rest.size() == 6) {
    return std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  }
  if (rest.size() == 12) {
    return std::all_of(rest.begin(), rest.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0 || (c >= 'a' && c <= 'f'); });
  }
  return false;
}

int VeskRemoveReplacementLeftovers(const std::filesystem::path& folder) {
  const uid_t me = ::geteuid();
  int removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!VeskIsReplacementLeftoverName(it->path().filename().string())) continue;
    struct stat st {};
    // lstat keeps links out, even those with a matching name; directories and other users' files
    // stay too.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

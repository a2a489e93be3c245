#include "TolFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "TolStatus.h"

namespace {

// Both the limit of the write buffer and the size of the blocks CopyTo reads back.
constexpr size_t kPiece = size_t{64} << 10;

// A name of its own for a file beside the target: hidden, never the name of
// a record or a key, different at each call.
std::string HiddenName(const std::string& folder) {
  unsigned char r[6] = {};
  static std::atomic<unsigned> counter{0};
  // GRND_NONBLOCK makes the call fail instead of waiting for the random pool; the process id and a
  // counter then supply the name.
  if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    const unsigned v = static_cast<unsigned>(getpid()) * 7919u + ++counter;
    // v has four bytes, so r[4] and r[5] repeat r[0] and r[1].
    for (size_t i = 0; i < sizeof r; ++i) r[i] = static_cast<unsigned char>(v >> (8 * (i % 4)));
  }
  char hex[2 * sizeof r + 1];
  // Each call writes two digits and a zero byte that the next call overwrites; the last zero lands
  // in hex[12].
  for (size_t i = 0; i < sizeof r; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
  return folder + "/.vesktmp-" + hex;
}

// Gives the unnamed file open at fd the name path; errno as linkat(2).
bool LinkUnnamed(int fd, const std::string& path) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link, so it must be followed to reach the file. linkat doesn't
  // overwrite: an existing path fails with EEXIST, which Link relies on.
  if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // Without /proc: the direct form (allowed to privileged processes only).
  const int saved = errno;
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EPERM || errno == EACCES) errno = saved;
  return false;
}

}  // namespace

int TolOpenRegular(const char* path, int flags) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for the other end of a FIFO. The mode 0666 counts only
  // when flags create a file.
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  // Testing the descriptor rather than the path means the file checked is the file opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  return fd;
}

int TolReadRegularFile(const char* path, size_t limit, TolSecureBytes* out) {
  out->clear();
  const int fd = TolOpenRegular(path, O_RDONLY);
  if (fd < 0) return TOL_ERR_OPEN_FAILED;
  struct stat st {};
  int rc = ::fstat(fd, &st) == 0 ? TOL_OK : TOL_ERR_OPEN_FAILED;
  const size_t length = rc == TOL_OK ? static_cast<size_t>(st.st_size) : 0;
  if (rc == TOL_OK && (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit)) rc = TOL_ERR_TOO_LARGE;
  if (rc == TOL_OK) {
    try {
      out->resize(length + 1);
    } catch (const std::bad_alloc&) {
      rc = TOL_ERR_NO_MEMORY;
    }
  }
  size_t got = 0;
  // Reads up to the size seen by fstat: bytes added later are ignored, and a file that shrank ends
  // the loop early and gives a short read.
  while (rc == TOL_OK && got < length) {
    const ssize_t n = ::read(fd, out->data() + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (rc == TOL_OK && got != length) rc = TOL_ERR_SHORT_READ;
  if (rc != TOL_OK) {
    out->clear();
    return rc;
  }
  (*out)[length] = 0;
  return TOL_OK;
}

TolReplacingFile::TolReplacingFile(std::string target, bool durable)
    : target_(std::move(target)), durable_(durable) {
  const size_t slash = target_.rfind('/');
  if (slash == std::string::npos) {
    folder_ = ".";
  } else {
    // "dir/x" gives "dir", and "/x" gives "/" instead of an empty name. The temporary file belongs
    // in the target's folder because links and renames can't cross file systems.
    folder_.assign(target_, 0, slash == 0 ? 1 : slash);
  }
}

TolReplacingFile::~TolReplacingFile() { Discard(); }

int TolReplacingFile::Open() {
  if (fd_ >= 0) return TOL_OK;
  if (target_.empty()) return TOL_ERR_OPEN_FAILED;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    // A folder, a device, a pipe or a file this process may not write is
    // never replaced.
    if (!S_ISREG(st.st_mode)) return TOL_ERR_OPEN_FAILED;
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return TOL_ERR_OPEN_FAILED;
    // A mode set through SetMode before Open wins over the old file's permissions.
    if (!modeSet_) mode_ = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return TOL_ERR_OPEN_FAILED;
  }
  // An unnamed file gets its name through /proc/self/fd: without /proc (or the
  // privilege to link a descriptor directly) it could never be named.
  static const bool canName = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
  if (canName) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return TOL_OK;
  }
  // No unnamed files here: a hidden stand-in, 0600 from the start.
  std::string pattern = folder_ + "/.vesktmp-XXXXXX";
  // mkostemp writes the chosen name into pattern. named_ is set only after success, so Discard
  // can't remove a file that wasn't created here.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return TOL_ERR_OPEN_FAILED;
  named_ = pattern;
  return TOL_OK;
}

int TolReplacingFile::Write(const void* data, size_t length) {
  if (fd_ < 0) return TOL_ERR_NOT_OPEN;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Testing length first keeps the sum from wrapping. With 60000 bytes pending, 10000 more exceed
  // 65536, so the buffer is flushed and the new bytes start the next piece.
  if (length < kPiece && pending_.size() + length <= kPiece) {
    pending_.insert(pending_.end(), bytes, bytes + length);
    return TOL_OK;
  }
  const int rc = Flush();
  if (rc != TOL_OK) return rc;
  // A whole piece or more goes out as it is.
  if (length >= kPiece) return WriteOut(bytes, length);
  pending_.insert(pending_.end(), bytes, bytes + length);
  return TOL_OK;
}

// The gathered bytes are dropped even when writing fails, so after an error the file must not be
// committed; TolReplaceFile skips Commit then.
int TolReplacingFile::Flush() {
  const int rc = WriteOut(pending_.data(), pending_.size());
  pending_.clear();
  return rc;
}

int TolReplacingFile::WriteOut(const unsigned char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return TOL_ERR_SHORT_WRITE;
    done += static_cast<size_t>(n);
  }
  return TOL_OK;
}

int TolReplacingFile::CopyTo(std::FILE* stream) {
  if (fd_ < 0) return TOL_ERR_NOT_OPEN;
  // The read-back sees only what is in the file, so the buffer goes out first. pread leaves the
  // file position alone, and later writes still append.
  int rc = Flush();
  if (rc != TOL_OK) return rc;
  std::vector<unsigned char> piece(kPiece);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TOL_ERR_SHORT_READ;
    if (n == 0) return TOL_OK;
    if (std::fwrite(piece.data(), 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) return TOL_OK;
    at += n;
  }
}

int TolReplacingFile::Commit() {
  if (fd_ < 0) return TOL_ERR_NOT_OPEN;
  int rc = Flush();
  // The mode is set before the sync and before the name is given, so the file appears under the
  // target's name with its final permissions.
  if (rc == TOL_OK && ::fchmod(fd_, mode_) != 0) rc = TOL_ERR_OS_FILE;
  if (rc == TOL_OK && durable_ && ::fsync(fd_) != 0) rc = TOL_ERR_OS_FILE;
  if (rc == TOL_OK) rc = Link();
  if (rc != TOL_OK) Discard();
  return rc;
}

int TolReplacingFile::Link() {
  if (!named_.empty()) {
    const int fd = fd_;
    // Cleared before close, so that Discard doesn't close the same descriptor again if this one
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) return TOL_ERR_OS_FILE;
    if (::rename(named_.c_str(), target_.c_str()) != 0) return TOL_ERR_OPEN_FAILED;
    named_.clear();
    return TOL_OK;
  }
  // The target's name when it is free; else a name of its own renamed over it.
  bool placed = LinkUnnamed(fd_, target_);
  // EEXIST means the target exists. The file is then linked under a hidden name and renamed over
  // it; if that name is taken too, the next round tries another, while a different error ends the
  // loop.
  for (int attempt = 0; !placed && errno == EEXIST && attempt < 100; ++attempt) {
    const std::string beside = HiddenName(folder_);
    if (!LinkUnnamed(fd_, beside)) continue;
    if (::rename(beside.c_str(), target_.c_str()) != 0) {
      const int saved = errno;
      ::unlink(beside.c_str());
      errno = saved;
      return TOL_ERR_OPEN_FAILED;
    }
    placed = true;
  }
  if (!placed) return TOL_ERR_OPEN_FAILED;
  ::close(fd_);
  fd_ = -1;
  return TOL_OK;
}

void TolReplacingFile::Discard() {
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

int TolReplaceFile(const std::string& target, std::string_view bytes, bool durable) {
  // On an error the destructor discards the new file on return.
  TolReplacingFile file(target, durable);
  int rc = file.Open();
  if (rc == TOL_OK) rc = file.Write(bytes.data(), bytes.size());
  if (rc == TOL_OK) rc = file.Commit();
  return rc;
}

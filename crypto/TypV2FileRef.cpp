/*
 * Implements a file object in two layers: a base class whose data operations refuse with
 * TOL_ERR_NOT_PROVIDED, and a Unix class that runs a stdio stream over a descriptor from
 * TolOpenRegular. SetFileName stores the path that OpenDF, Exists and Delete use. A successful
 * OpenDF sets the stream and the open_ flag, and the length, position, read and write calls answer
 * TOL_ERR_NOT_OPEN without them. GetDF is put together from GetLength, SetFilePos and Read.
 */
#include "TypV2FileRef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TolFiles.h"
#include "TolStatus.h"

// ---- abstract class ----

int TypV2FileRef::InitCreate() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::Kill() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::OpenDF(int) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::GetLength(uint64_t*) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::SetFilePos(uint64_t) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::SetEOF(uint64_t) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::Read(void*, uint64_t) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::Write(const void*, uint64_t) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::CloseDF() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::GetDF(unsigned char**, uint64_t*) { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::Exists() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::Delete() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::IsOpend() { return TOL_ERR_NOT_PROVIDED; }
int TypV2FileRef::SetFileName(const char*) { return TOL_ERR_NOT_PROVIDED; }

void TypV2FileRef::GetFullPathFilename(char* out) {
  if (out != nullptr) out[0] = '\0';
}

void TypV2FileRef::GetPathSeperator(char* out) {
  if (out != nullptr) out[0] = '\0';
}

int TypV2FileRef::OSToPrivateError(int16_t code) { return static_cast<int>(code); }

// Works through the virtual path methods, so the base class yields an empty name and a subclass
// its own. The scan starts one character before the last: "/a/b" gives "b", while "/a/" gives "a/"
// because a trailing separator does not count.
void TypV2FileRef::GetFileNameWithoutPath(char* out) {
  if (out == nullptr) return;
  char path[2048] = {};
  char separator[2] = {};
  GetFullPathFilename(path);
  path[sizeof(path) - 1] = '\0';
  GetPathSeperator(separator);
  size_t length = std::strlen(path);
  size_t from = 0;
  if (separator[0] != '\0' && length > 1) {
    // Last separator with at least one character after it.
    for (size_t i = length - 1; i-- > 0;) {
      if (path[i] == separator[0]) {
        from = i + 1;
        break;
      }
    }
  }
  // Without a match from is 0 and the whole path is copied; the extra one carries the terminating
  // zero.
  std::memmove(out, path + from, length - from + 1);
}

// Replaces one character by one, so out needs the length of in plus the terminating zero. "a:b*"
// becomes "a_b_".
void TypV2FileRef::CleanBadChars(const char* in, char* out) {
  if (in == nullptr || out == nullptr) return;
  size_t i = 0;
  for (; in[i] != '\0'; ++i) {
    char c = in[i];
    out[i] = std::strchr("\"*/:<>?\\|", c) != nullptr ? '_' : c;
  }
  out[i] = '\0';
}

// ---- Unix class ----

TypV2FileRefUnix::~TypV2FileRefUnix() {
  // CloseDF clears both fields, so a stream it has closed is not closed a second time here.
  if (open_ == 1 && stream_ != nullptr) std::fclose(stream_);
}

// Forgets the stream without closing it, so call this before OpenDF or after CloseDF.
int TypV2FileRefUnix::InitCreate() {
  stream_ = nullptr;
  path_[0] = '\0';
  open_ = 0;
  return TOL_OK;
}

int TypV2FileRefUnix::Kill() { return TOL_OK; }

// At most 255 characters fit beside the terminating zero. A longer name is refused and the earlier
// path stays in place.
int TypV2FileRefUnix::SetFileName(const char* name) {
  if (name == nullptr) return TOL_ERR_FILE_NAME;
  size_t length = strnlen(name, sizeof(path_));
  if (length >= sizeof(path_)) return TOL_ERR_FILE_NAME;
  std::memcpy(path_, name, length + 1);
  return TOL_OK;
}

// On an object that is already open this succeeds at once and ignores mode: the mode of the first
// open stays in force.
int TypV2FileRefUnix::OpenDF(int mode) {
  if (open_ == 1) return TOL_OK;
  int flags = 0;
  const char* streamMode = nullptr;
  switch (mode) {
    case 0: flags = O_RDONLY; streamMode = "rb"; break;
    case 1: flags = O_RDWR; streamMode = "r+b"; break;
    // Unlike fopen, fdopen does not empty the file for "w+b"; the ftruncate below does that.
    case 2: flags = O_RDWR | O_CREAT; streamMode = "w+b"; break;
    default: return TOL_ERR_OS_FILE;
  }
  int fd = TolOpenRegular(path_, flags);
  if (fd < 0) return TOL_ERR_OPEN_FAILED;
  // Emptying waits until the file is known to be a regular one.
  if (mode == 2 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return TOL_ERR_OPEN_FAILED;
  }
  // From here on the stream owns the descriptor and fclose closes both; only when fdopen fails
  // must the descriptor be closed by hand.
  FILE* stream = ::fdopen(fd, streamMode);
  if (stream == nullptr) {
    ::close(fd);
    return TOL_ERR_OPEN_FAILED;
  }
  stream_ = stream;
  open_ = 1;
  return TOL_OK;
}

// Measures by seeking to the end and leaves the position there, so a caller must use SetFilePos
// before it reads from the start.
int TypV2FileRefUnix::GetLength(uint64_t* lengthOut) {
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  int rc = ::fseeko(stream_, 0, SEEK_END);
  off_t end = rc == 0 ? ::ftello(stream_) : 0;
  // A failed ftello gives -1, which would turn into a huge unsigned length.
  if (end < 0) {
    end = 0;
    rc = -1;
  }
  if (lengthOut != nullptr) *lengthOut = static_cast<uint64_t>(end);
  return OSToPrivateError(static_cast<int16_t>(rc == 0 ? 0 : -1));
}

int TypV2FileRefUnix::SetFilePos(uint64_t position) {
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  // Larger values would become negative in the cast to off_t.
  if (position > static_cast<uint64_t>(INT64_MAX)) return TOL_ERR_OS_FILE;
  return ::fseeko(stream_, static_cast<off_t>(position), SEEK_SET) == 0 ? TOL_OK : TOL_ERR_OS_FILE;
}

int TypV2FileRefUnix::SetEOF(uint64_t length) {
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  if (length > static_cast<uint64_t>(INT64_MAX)) return TOL_ERR_OS_FILE;
  // Bytes still in the stream's buffer must reach the file first; written after the cut, they
  // could lengthen it again.
  if (std::fflush(stream_) != 0) return TOL_ERR_OS_FILE;
  return ::ftruncate(::fileno(stream_), static_cast<off_t>(length)) == 0 ? TOL_OK : TOL_ERR_OS_FILE;
}

int TypV2FileRefUnix::Read(void* buffer, uint64_t count) {
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  if (count == 0) return TOL_OK;
  if (buffer == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(count), stream_);
  // A short read is an error, yet the bytes that did arrive are in the buffer and the position has
  // moved.
  return got == count ? TOL_OK : TOL_ERR_SHORT_READ;
}

// Success may only mean that the stream's buffer took the bytes; a system error can show later, at
// a flush, a seek or the close. On an update stream a read must not directly follow a write
// without a flush or a positioning call.
int TypV2FileRefUnix::Write(const void* buffer, uint64_t count) {
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  if (count == 0) return TOL_OK;
  if (buffer == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  size_t put = std::fwrite(buffer, 1, static_cast<size_t>(count), stream_);
  return put == count ? TOL_OK : TOL_ERR_SHORT_WRITE;
}

int TypV2FileRefUnix::CloseDF() {
  if (open_ != 1) {
    open_ = 0;
    return TOL_OK;
  }
  // fclose gives up the stream even when it reports an error, so the fields are cleared either
  // way.
  int rc = std::fclose(stream_);
  stream_ = nullptr;
  open_ = 0;
  return rc == 0 ? TOL_OK : TOL_ERR_OS_FILE;
}

// On failure the caller gets a null buffer and length 0 and has nothing to free. On success the
// file position is at the end.
int TypV2FileRefUnix::GetDF(unsigned char** bufferOut, uint64_t* lengthOut) {
  // Both absent: the length place decides.
  if (lengthOut == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  if (bufferOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *bufferOut = nullptr;
  *lengthOut = 0;
  if (open_ != 1) return TOL_ERR_NOT_OPEN;
  uint64_t length = 0;
  int rc = GetLength(&length);
  if (rc != TOL_OK) return rc;
  if (length > SIZE_MAX - 1) return TOL_ERR_NO_MEMORY;
  // One spare byte so that an empty file still gets a buffer.
  auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (buffer == nullptr) return TOL_ERR_NO_MEMORY;
  rc = SetFilePos(0);
  if (rc == TOL_OK) rc = Read(buffer, length);
  if (rc != TOL_OK) {
    std::free(buffer);
    return rc;
  }
  *bufferOut = buffer;
  *lengthOut = length;
  return TOL_OK;
}

// Tests by opening for reading, so a file that is there but cannot be opened also counts as
// absent.
int TypV2FileRefUnix::Exists() {
  int fd = TolOpenRegular(path_, O_RDONLY);
  if (fd < 0) return TOL_ERR_FILE_ABSENT;
  ::close(fd);
  return TOL_OK;
}

int TypV2FileRefUnix::Delete() {
  // A file that is already gone counts as deleted.
  if (::unlink(path_) == 0 || errno == ENOENT) return TOL_OK;
  return TOL_ERR_OS_FILE;
}

// Answers a status code, not a truth value: TOL_OK means open.
int TypV2FileRefUnix::IsOpend() { return open_ == 1 ? TOL_OK : TOL_ERR_NOT_OPEN; }

void TypV2FileRefUnix::GetFullPathFilename(char* out) {
  if (out != nullptr) std::memcpy(out, path_, std::strlen(path_) + 1);
}

void TypV2FileRefUnix::GetPathSeperator(char* out) {
  // Only this one character is written; the terminating zero must already be in the caller's
  // buffer.
  if (out != nullptr) out[0] = '/';
}

int TypV2FileRefUnix::OSToPrivateError(int16_t code) { return static_cast<int>(code); }

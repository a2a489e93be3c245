// How the library and the client open, read and replace files: one set of
// rules for everything that writes or loads a whole file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "TolSecure.h"

// Opens path with the open(2) flags only when it names a regular file: a
// folder, a device or a FIFO is refused at once (never waited on). Returns
// the descriptor (close-on-exec), or -1 with errno set.
int TolOpenRegular(const char* path, int flags);

// The whole regular file at path into *out, followed by one zero byte (so
// out->size() is the file's length + 1). Files longer than limit bytes are
// refused. 0, -9 (not a regular file that opens for reading), -93 (longer
// than limit), -8 (short read) or -96.
int TolReadRegularFile(const char* path, size_t limit, TolSecureBytes* out);

// Replaces a file as one step. The new content is written into a file
// without a name in the target's folder (O_TMPFILE) that gets the target's
// name only at Commit, so a failed or killed run leaves the target as it was
// and no partial file behind. Where the file system has no unnamed files a
// hidden 0600 file beside the target stands in (removed on failure).
//
// The rule for every replaced file: an existing target must be a regular
// file this process may write (else -9, and it is left alone); the new file
// keeps the permissions of the file it replaces, and is 0600 when there was
// none; a durable file is synced before it takes the target's place (for
// data that must survive a crash; files deleted right after use are not).
class TolReplacingFile {
 public:
  TolReplacingFile(std::string target, bool durable);
  ~TolReplacingFile();  // discards an uncommitted file
  TolReplacingFile(const TolReplacingFile&) = delete;
  TolReplacingFile& operator=(const TolReplacingFile&) = delete;

  // Checks the target and makes the new file: 0 or -9.
  int Open();
  // Appends bytes (gathered in pieces of 64 KiB): 0, -2 (not open) or -7
  // (short write).
  int Write(const void* data, size_t length);
  // Permissions, sync, then the target's name: 0, -1 (sync or close) or -9
  // (the name cannot be given). The file is discarded on failure.
  int Commit();
  // Copies what has been written so far to stream (the new file is read
  // back, so nothing is kept in memory): 0, -2 (not open) or -8.
  int CopyTo(std::FILE* stream);
  // Mode for the new file in place of the rule's (for instance 0400).
  void SetMode(mode_t mode) {
    mode_ = mode;
    modeSet_ = true;
  }
  // Drops the new file; the target stays as it was.
  void Discard();

 private:
  int Link();
  int Flush();
  int WriteOut(const unsigned char* bytes, size_t length);

  std::string target_;
  std::string folder_;
  std::string named_;  // the stand-in's name when the file has one
  bool durable_;
  int fd_ = -1;
  mode_t mode_ = 0600;
  bool modeSet_ = false;
  TolSecureBytes pending_;  // bytes not yet written, wiped when released
};

// Replaces target with bytes (TolReplacingFile's rule): 0 or its codes.
int TolReplaceFile(const std::string& target, std::string_view bytes, bool durable);

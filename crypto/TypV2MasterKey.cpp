/*
 * Draws bytes from a master pad file read as a ring and keeps the place of the next draw in the
 * file's header. InitCreate makes the helpers, opens the file and loads the header; GetLineaKey
 * then reads from the current offset, advances the header and, in update mode, stores it before it
 * hands the bytes out. Kill releases the helpers and the file, also after an InitCreate that
 * failed halfway.
 */
#include "TypV2MasterKey.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "TolHolder.h"
#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kSlack = 10000;  // zero bytes after every draw
constexpr size_t kPathLimit = 2048;

}  // namespace

int TypV2MasterKey::InitCreate(TypV2InstanceCreator* creator, const char* folder, const char* name,
                               uint64_t mode) {
  creator_ = creator;
  mode_ = mode;
  header_ = TypV2KeyHeader{};
  // Cleared before any step can fail, so that Kill after an early return meets no stale pointers.
  keyUtils_ = nullptr;
  utils_ = nullptr;
  file_ = nullptr;

  int rc = TypV2MakeKeyHelpers(creator_, &keyUtils_, &utils_);
  if (rc != TOL_OK) return rc;
  file_ = creator_->newTypV2FileRef();
  if (file_ == nullptr) return TOL_ERR_NO_MEMORY;
  rc = file_->InitCreate();
  if (rc != TOL_OK) return rc;

  if (folder == nullptr) return TOL_ERR_FOLDER;
  // Folder and name are joined as they are, so the folder must end with its separator: "keys/"
  // leads to "keys/Master." and the year code.
  std::string path = folder;
  if (name != nullptr) {
    path += name;
  } else {
    char year[16] = {};
    keyUtils_->GetYearTolvenarKey(year);
    path += "Master.";
    path += year;
  }
  // A refused path leaves the file object without a name: the file counts as absent.
  if (path.size() < kPathLimit) file_->SetFileName(path.c_str());

  if (file_->Exists() != TOL_OK) return TOL_ERR_FILE_ABSENT;
  // Mode 2 ("w+b") would empty the master pad before its header is read.
  if (mode_ != 0 && mode_ != 1) return TOL_ERR_OPEN_MODE;
  rc = file_->OpenDF(static_cast<int>(mode_));
  if (rc != TOL_OK) return rc;
  uint64_t fileLength = 0;
  rc = file_->GetLength(&fileLength);
  if (rc != TOL_OK) return rc;
  rc = LoadHeader();
  if (rc != TOL_OK) return rc;
  // An empty pad holds no offset; the draw would never advance.
  if (header_.OTPLength == 0) return TOL_ERR_PAD_OFFSET;
  return TOL_OK;
}

int TypV2MasterKey::Kill() {
  TolKillDelete(keyUtils_);
  TolKillDelete(utils_);
  // The result is ignored because the file may never have been opened.
  if (file_ != nullptr) file_->CloseDF();
  TolKillDelete(file_);
  return TOL_OK;
}

int TypV2MasterKey::LoadHeader() { return TypV2ReadKeyHeader(file_, utils_, &header_); }

int TypV2MasterKey::WriteHeader() { return TypV2WriteKeyHeader(file_, utils_, header_); }

int TypV2MasterKey::SetOffsetOTPChiffrement(uint64_t offset) {
  // Changes only the header in memory; the file sees the new offset at the next WriteHeader.
  if (offset >= header_.OTPLength) return TOL_ERR_PAD_OFFSET;
  header_.OffsetOTPChiffrement = offset;
  return TOL_OK;
}

int TypV2MasterKey::GetLineaKey(unsigned char** out, uint64_t length, uint64_t* offsetUsed) {
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *out = nullptr;
  if (offsetUsed == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  const uint64_t padLength = header_.OTPLength;
  uint64_t offset = header_.OffsetOTPChiffrement;
  *offsetUsed = offset;
  if (file_ == nullptr) return TOL_ERR_NOT_OPEN;
  if (offset >= padLength) return TOL_ERR_PAD_OFFSET;
  // Keeps length plus the slack from overflowing.
  if (length > SIZE_MAX - kSlack) return TOL_ERR_NO_MEMORY;
  const uint64_t bufferSize = length + kSlack;
  auto* buffer = static_cast<unsigned char*>(std::calloc(bufferSize, 1));
  if (buffer == nullptr) return TOL_ERR_NO_MEMORY;

  int rc = TOL_OK;
  uint64_t got = 0;
  uint64_t wraps = 0;
  // With a pad of 100 bytes, offset 90 and length 30, the first pass reads 10 bytes and wraps to
  // 0, the second reads 20. The new offset is 20 and wraps is 1.
  while (got < length) {
    const uint64_t chunk = std::min(padLength - offset, length - got);
    // A place past the largest file position must not wrap round to the header.
    if (offset > UINT64_MAX - kPadStart) {
      rc = TOL_ERR_OS_FILE;
      break;
    }
    rc = file_->SetFilePos(kPadStart + offset);
    if (rc == TOL_OK) rc = file_->Read(buffer + got, chunk);
    if (rc != TOL_OK) break;
    got += chunk;
    offset += chunk;
    if (offset == padLength) {
      offset = 0;
      ++wraps;
    }
  }
  if (rc == TOL_OK) {
    // If the header cannot be stored, the draw is undone in memory too, since its bytes are not
    // handed out.
    const TypV2KeyHeader before = header_;
    header_.OffsetOTPChiffrement = offset;
    header_.OTPWrapCount += wraps;
    header_.OTPBytesUsed += length;
    // In mode 0 the advance lives only in this object; opening the file again starts from the
    // stored offset.
    if (mode_ == 1 || mode_ == 2) {
      rc = WriteHeader();
      if (rc != TOL_OK) header_ = before;
    }
  }
  if (rc != TOL_OK) {
    // The buffer may already hold pad bytes, so it is wiped before it is freed.
    mbedtls_platform_zeroize(buffer, bufferSize);
    std::free(buffer);
    return rc;
  }
  *out = buffer;
  return TOL_OK;
}

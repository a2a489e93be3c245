/*
 * Draws pad bytes and one-time keys from an encrypted key file laid out as header, IV table, pad
 * and key area. InitCreate turns the password into the key, opens the file, loads the header,
 * checks its sizes, then decrypts and verifies the IV table; the draws rely on all of this. A draw
 * reads and decrypts whole pages, copies out the wanted part and advances the header, which Commit
 * stores in update mode. Kill wipes the key and the table and is needed after a failed InitCreate
 * too.
 */
#include "TypV2TolvenarKey.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypV2AES.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kHeaderSize = sizeof(TypV2KeyHeader);
// Ends just before OffsetOTPChiffrement, so the offsets and counters that draws change do not
// affect the check value.
constexpr size_t kCheckedHeaderBytes = 112;
constexpr uint64_t kCheckedTableBytes = 16384;
constexpr size_t kPathLimit = 2048;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key password is exactly 64 hexadecimal digits (32 key bytes).
bool IsKeyPassword(const char* password) {
  if (password == nullptr) return false;
  // Stops at the first character that is not a digit, the terminating zero included, so a short
  // password is never read past its end.
  for (size_t i = 0; i < 64; ++i) {
    if (!IsHexDigit(password[i])) return false;
  }
  return password[64] == '\0';
}

// Shifts instead of copying memory, so the result is the same on every machine: 0x0102 as a 4-byte
// value gives 02 01 00 00.
template <class T>
void PutLittleEndian(unsigned char* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    at[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

// The first 112 header bytes as the check value covers them: the integer
// fields in little-endian order, the other bytes as they are.
void CheckedHeaderBytes(const TypV2KeyHeader& h, unsigned char out[kCheckedHeaderBytes]) {
  // The copy brings in the byte arrays; the integer fields are then overwritten in their fixed
  // order.
  std::memcpy(out, &h, kCheckedHeaderBytes);
  PutLittleEndian(out + 0, h.Reserved0);
  PutLittleEndian(out + 4, h.Reserved4);
  PutLittleEndian(out + 8, h.Reserved8);
  PutLittleEndian(out + 44, h.Reserved44);
  PutLittleEndian(out + 88, h.OTPLength);
  PutLittleEndian(out + 96, h.OTPasswordLength);
  PutLittleEndian(out + 104, h.Reserved104);
}

// Looks at all n bytes without an early exit, so the time taken does not tell where the first
// difference lies.
bool SameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Returns the code of the first step that fails and leaves what was made so far in the fields for
// Kill. The pointers are overwritten at the start, so an object already in use needs Kill first.
int TypV2TolvenarKey::InitCreate(TypV2InstanceCreator* creator, const char* name, long withYear,
                                 const char* folder, const char* password, uint64_t mode) {
  creator_ = creator;
  mode_ = mode;
  header_ = TypV2KeyHeader{};
  ivTable_ = nullptr;
  ivTableSize_ = 0;
  utils_ = nullptr;
  file_ = nullptr;
  keyUtils_ = nullptr;
  mbedtls_platform_zeroize(key_, sizeof key_);
  keyLength_ = 0;

  int rc = TypV2MakeKeyHelpers(creator_, &keyUtils_, &utils_);
  if (rc != TOL_OK) return rc;

  // Exactly 64 digits, so that the conversion fills 32 bytes and no more.
  if (!IsKeyPassword(password)) return TOL_ERR_PASSWORD;
  size_t converted = 0;
  utils_->DeHexadecimalise(password, key_, &converted);
  keyLength_ = converted;

  if (name == nullptr) return TOL_ERR_NAME;
  if (folder == nullptr) return TOL_ERR_FOLDER;
  file_ = creator_->newTypV2FileRef();
  if (file_ == nullptr) return TOL_ERR_NO_MEMORY;
  rc = file_->InitCreate();
  if (rc != TOL_OK) return rc;
  std::string path = folder;
  path += name;
  // Folder "k/" and name "A" give "k/A"; with the year it becomes "k/A." followed by the year
  // code.
  if (withYear == 1) {
    char year[16] = {};
    keyUtils_->GetYearTolvenarKey(year);
    path += '.';
    path += year;
  }
  // A path the file object refuses leaves it without a name: the open fails.
  if (path.size() < kPathLimit) file_->SetFileName(path.c_str());

  // Mode 2 ("w+b") would empty the key file before its header is read.
  if (mode_ != 0 && mode_ != 1) return TOL_ERR_OPEN_MODE;
  rc = file_->OpenDF(static_cast<int>(mode_));
  if (rc != TOL_OK) return rc;
  uint64_t fileLength = 0;
  rc = file_->GetLength(&fileLength);
  if (rc != TOL_OK) return rc;
  rc = LoadHeader();
  if (rc != TOL_OK) return rc;
  // Must come before the table is loaded, because the table's size is worked out from these header
  // lengths.
  rc = CheckSizes(fileLength);
  if (rc != TOL_OK) return rc;
  return LoadAndDecryptIV();
}

// The sizes come from the file: they must describe whole pad pages, whole
// keys, and a file long enough to hold them.
int TypV2TolvenarKey::CheckSizes(uint64_t fileLength) const {
  const uint64_t padLength = header_.OTPLength;
  const uint64_t keyAreaLength = header_.OTPasswordLength;
  if (padLength == 0) return TOL_ERR_PAD_OFFSET;
  if (padLength % kPageSize != 0 || keyAreaLength % kOneTimeKeySize != 0) return TOL_ERR_KEY_CHECK;
  // Subtracting from the file length avoids a sum that wraps: a pad of 4096 and a key area of 2^64
  // - 4096 would add up to 0.
  if (padLength > fileLength || keyAreaLength > fileLength - padLength) return TOL_ERR_SHORT_READ;
  const uint64_t tableSize = keyUtils_->GetTailleIV(padLength, keyAreaLength);
  const uint64_t dataEnd = padLength + keyAreaLength;
  // The order matters: each test makes sure that the subtraction in the next one cannot go below
  // zero. A file longer than needed is accepted.
  if (tableSize > fileLength || kHeaderSize > fileLength - tableSize ||
      dataEnd > fileLength - tableSize - kHeaderSize) {
    return TOL_ERR_SHORT_READ;
  }
  return TOL_OK;
}

int TypV2TolvenarKey::Kill() {
  if (ivTable_ != nullptr) {
    // The wipe needs ivTableSize_, so the size is reset only afterwards.
    mbedtls_platform_zeroize(ivTable_, ivTableSize_);
    std::free(ivTable_);
    ivTable_ = nullptr;
  }
  ivTableSize_ = 0;
  mbedtls_platform_zeroize(key_, sizeof key_);
  keyLength_ = 0;
  TolKillDelete(keyUtils_);
  TolKillDelete(utils_);
  if (file_ != nullptr) file_->CloseDF();
  TolKillDelete(file_);
  return TOL_OK;
}

int TypV2TolvenarKey::SetOffsetOTPChiffrement(uint64_t offset) {
  const uint64_t padLength = header_.OTPLength;
  // At least 8 bytes must remain before the end of the pad: a pad of 4096 accepts offsets up to
  // 4088. Testing padLength first keeps the subtraction from wrapping.
  if (padLength < 8 || offset > padLength - 8) return TOL_ERR_PAD_OFFSET;
  header_.OffsetOTPChiffrement = offset;
  return TOL_OK;
}

int TypV2TolvenarKey::SetOffsetOTPassword(uint64_t offset) {
  // A one-time key starts at a multiple of its size. An empty key area refuses every offset.
  if (offset >= header_.OTPasswordLength || offset % kOneTimeKeySize != 0) return TOL_ERR_PAD_OFFSET;
  header_.OffsetOTPassword = offset;
  return TOL_OK;
}

// Called by the draws after they have advanced header_; before is the state to return to. In mode
// 0 nothing is written and the advance stays in memory. When the write fails the draw is undone in
// memory, and the caller must wipe the bytes it was about to hand out.
int TypV2TolvenarKey::Commit(const TypV2KeyHeader& before) {
  if (mode_ != 1 && mode_ != 2) return TOL_OK;
  const int rc = WriteHeader();
  if (rc != TOL_OK) header_ = before;
  return rc;
}

// On success *out is a new buffer of exactly length bytes that the caller frees; on failure it is
// null. *offsetUsed tells where in the pad the bytes begin.
int TypV2TolvenarKey::GetLineaKey(unsigned char** out, uint64_t length, uint64_t* offsetUsed) {
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *out = nullptr;
  if (offsetUsed == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  const uint64_t padLength = header_.OTPLength;
  const uint64_t offset = header_.OffsetOTPChiffrement;
  *offsetUsed = offset;
  if (ivTable_ == nullptr || file_ == nullptr) return TOL_ERR_NOT_OPEN;
  // A length of 0 must stop here, since length - 1 below would wrap.
  if (length == 0) return TOL_ERR_DATA_ABSENT;
  if (offset >= padLength) return TOL_ERR_PAD_OFFSET;
  if (length > SIZE_MAX - 2 * kPageSize) return TOL_ERR_NO_MEMORY;

  // The walk covers whole pages from the one holding the offset; the pad is a ring.
  const uint64_t inPage = offset % kPageSize;
  // The shift by 12 stands for pages of 4096 bytes. Offset 4000 and length 200 give 0 + 1 + 1 = 2
  // pages, offset 0 and length 4096 give 1. A start inside a page may cost one page more than
  // needed, but there are never too few.
  const uint64_t pages = ((length - 1) >> 12) + 1 + (inPage != 0 ? 1 : 0);
  const uint64_t workSize = pages * kPageSize;
  auto* work = static_cast<unsigned char*>(std::malloc(workSize));
  if (work == nullptr) return TOL_ERR_NO_MEMORY;

  int rc = TOL_OK;
  uint64_t filled = 0;
  uint64_t pageStart = offset - inPage;
  uint64_t wraps = 0;
  while (filled < workSize) {
    // Both values are multiples of the page size, because CheckSizes accepts only whole pad pages;
    // the divisions by kPageSize below are therefore exact.
    const uint64_t chunk = std::min(workSize - filled, padLength - pageStart);
    rc = file_->SetFilePos(kHeaderSize + ivTableSize_ + pageStart);
    if (rc == TOL_OK) rc = file_->Read(work + filled, chunk);
    if (rc == TOL_OK) rc = DecryptageAESChunk(work + filled, pageStart / kPageSize, chunk / kPageSize);
    if (rc != TOL_OK) break;
    filled += chunk;
    pageStart += chunk;
    // Counts reads that reach the end of the pad, even if the new offset stays before it: with a
    // pad of 8192, offset 4196 and length 50, the first page read is the last of the pad.
    if (pageStart == padLength) {
      pageStart = 0;
      ++wraps;
    }
  }

  unsigned char* result = nullptr;
  if (rc == TOL_OK) {
    result = static_cast<unsigned char*>(std::malloc(length));
    if (result == nullptr) rc = TOL_ERR_NO_MEMORY;
  }
  if (rc == TOL_OK) {
    std::memcpy(result, work + inPage, length);
    const TypV2KeyHeader before = header_;
    // With a pad of 8192, offset 8000 and length 500 the next offset is 8500 - 8192 = 308.
    header_.OffsetOTPChiffrement = (offset + length) % padLength;
    header_.OTPWrapCount += wraps;
    header_.OTPUseCount += 1;
    header_.OTPBytesUsed += length;
    rc = Commit(before);
    if (rc != TOL_OK) {
      mbedtls_platform_zeroize(result, length);
      std::free(result);
      result = nullptr;
    }
  }
  // Reached on success and on failure alike, since work can hold decrypted pad bytes beyond those
  // handed out.
  mbedtls_platform_zeroize(work, workSize);
  std::free(work);
  *out = result;
  return rc;
}

// Copies one key of kOneTimeKeySize bytes into the caller's buffer and moves the key offset on.
// The pad's offset and counters stay as they are.
int TypV2TolvenarKey::GetOTPassword(unsigned char* out, uint64_t* offsetUsed) {
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  if (offsetUsed == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  const uint64_t keyOffset = header_.OffsetOTPassword;
  *offsetUsed = keyOffset;
  if (ivTable_ == nullptr || file_ == nullptr) return TOL_ERR_NOT_OPEN;
  if (keyOffset >= header_.OTPasswordLength || keyOffset % kOneTimeKeySize != 0) return TOL_ERR_PAD_OFFSET;

  // Zero-filled because a short last page is still decrypted at full page size, and the bytes past
  // the file's end must have a defined value.
  auto* page = static_cast<unsigned char*>(std::calloc(kPageSize, 1));
  if (page == nullptr) return TOL_ERR_NO_MEMORY;
  const uint64_t padLength = header_.OTPLength;
  const uint64_t pageStart = keyOffset - keyOffset % kPageSize;
  // The key area's last page may be short: the file ends with its last key.
  const uint64_t inPage = std::min(kPageSize, header_.OTPasswordLength - pageStart);
  int rc = file_->SetFilePos(kHeaderSize + ivTableSize_ + padLength + pageStart);
  if (rc == TOL_OK) rc = file_->Read(page, inPage);
  // Page numbers run on from the pad into the key area: after a pad of two pages, the first key
  // page uses table entry 2.
  if (rc == TOL_OK) rc = DecryptageAESChunk(page, (padLength + pageStart) / kPageSize, 1);
  if (rc == TOL_OK) {
    std::memcpy(out, page + (keyOffset - pageStart), kOneTimeKeySize);
    const TypV2KeyHeader before = header_;
    uint64_t next = keyOffset + kOneTimeKeySize;
    // After the last key the offset returns to the first one.
    if (next >= header_.OTPasswordLength) next = 0;
    header_.OffsetOTPassword = next;
    rc = Commit(before);
    // A key whose use could not be recorded must not stay with the caller.
    if (rc != TOL_OK) mbedtls_platform_zeroize(out, kOneTimeKeySize);
  }
  mbedtls_platform_zeroize(page, kPageSize);
  std::free(page);
  return rc;
}

int TypV2TolvenarKey::LoadHeader() { return TypV2ReadKeyHeader(file_, utils_, &header_); }

int TypV2TolvenarKey::WriteHeader() { return TypV2WriteKeyHeader(file_, utils_, header_); }

int TypV2TolvenarKey::LoadAndDecryptIV() {
  if (file_ == nullptr || keyUtils_ == nullptr) return TOL_ERR_NOT_OPEN;
  const uint64_t tableSize = keyUtils_->GetTailleIV(header_.OTPLength, header_.OTPasswordLength);
  auto* table = static_cast<unsigned char*>(std::malloc(tableSize));
  if (table == nullptr) return TOL_ERR_NO_MEMORY;
  // Stored in the fields before the read, so that Kill wipes and frees the table even if a later
  // step fails.
  ivTable_ = table;
  ivTableSize_ = tableSize;
  int rc = file_->SetFilePos(kHeaderSize);
  if (rc == TOL_OK) rc = file_->Read(ivTable_, ivTableSize_);
  if (rc != TOL_OK) return rc;
  return DecryptageIV();
}

// Decrypts the table in place, so it must run just once for each loaded table. It then takes
// SHA-512 over the checked header bytes and the start of the table, and compares the SHA-1 of that
// digest with IVCheck. A wrong password yields a wrong table and fails here; the other failures
// give the same TOL_ERR_KEY_CHECK.
int TypV2TolvenarKey::DecryptageIV() {
  if (ivTable_ == nullptr) return TOL_ERR_KEY_CHECK;
  auto* aes = new (std::nothrow) TypV2AES();
  if (aes == nullptr) return TOL_ERR_KEY_CHECK;
  int rc = aes->InitCreate(creator_);
  unsigned char iv[16] = {};
  if (rc == TOL_OK) rc = aes->decrypter(ivTable_, static_cast<int64_t>(ivTableSize_), iv, key_, ivTable_);
  aes->Kill();
  delete aes;
  if (rc != TOL_OK) return TOL_ERR_KEY_CHECK;

  unsigned char headerBytes[kCheckedHeaderBytes];
  CheckedHeaderBytes(header_, headerBytes);
  unsigned char digest512[64];
  unsigned char digest1[20];
  mbedtls_sha512_context sha;
  mbedtls_sha512_init(&sha);
  rc = TolSha512Starts(&sha);
  if (rc == 0) rc = TolSha512Update(&sha, headerBytes, sizeof headerBytes);
  // A table longer than 16384 bytes enters with its first 1024 entries of 16 bytes; a shorter one
  // enters whole.
  if (rc == 0) rc = TolSha512Update(&sha, ivTable_, std::min(ivTableSize_, kCheckedTableBytes));
  if (rc == 0) rc = TolSha512Finish(&sha, digest512);
  mbedtls_sha512_free(&sha);
  if (rc == 0) rc = TolSha1(digest512, sizeof digest512, digest1);
  const bool same = rc == 0 && SameBytes(digest1, header_.IVCheck, sizeof digest1);
  mbedtls_platform_zeroize(digest512, sizeof digest512);
  mbedtls_platform_zeroize(digest1, sizeof digest1);
  return same ? TOL_OK : TOL_ERR_KEY_CHECK;
}

// Decrypts count pages in place, each with its own 16-byte table entry, so a page can be read
// without the ones before it. The first failure ends the loop and leaves the later pages
// encrypted, so the caller must discard the buffer.
int TypV2TolvenarKey::DecryptageAESChunk(unsigned char* pages, uint64_t firstPage, uint64_t count) {
  if (count == 0) return TOL_OK;
  if (pages == nullptr || ivTable_ == nullptr) return TOL_ERR_DATA_ABSENT;
  // Every page's IV lies inside the table.
  if (firstPage > ivTableSize_ / 16 || count > ivTableSize_ / 16 - firstPage) return TOL_ERR_KEY_CHECK;
  auto* aes = new (std::nothrow) TypV2AES();
  if (aes == nullptr) return TOL_ERR_KEY_PAGE_AES;
  if (aes->InitCreate(creator_) != TOL_OK) {
    aes->Kill();
    delete aes;
    return TOL_ERR_KEY_PAGE_AES;
  }
  int rc = TOL_OK;
  for (uint64_t i = 0; i < count && rc == TOL_OK; ++i) {
    unsigned char* page = pages + kPageSize * i;
    rc = aes->decrypter(page, static_cast<int64_t>(kPageSize), ivTable_ + 16 * (firstPage + i), key_, page);
  }
  aes->Kill();
  delete aes;
  return rc;
}

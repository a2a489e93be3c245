/*
 * Enciphers a message held in memory and deciphers it again. Low_crypter wraps the message in
 * random noise, XORs it with bytes from a master key and from a named key, and runs AES over the
 * result; Low_decrypter removes the same layers in reverse order. The head carries three
 * eight-byte key offsets: the first in clear, the second under AES, the third under the named
 * key's bytes as well. InitCreate comes first, and Low_crypter also needs a password in password_,
 * while Low_decrypter takes key name and password as arguments. Kill releases the helper and wipes
 * the password.
 */
#include "TypTolvenarV2.h"

#include <mbedtls/platform_util.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TolHolder.h"
#include "TolRandom.h"
#include "TolSafeName.h"
#include "TolStatus.h"
#include "TolV2Text.h"
#include "TypKeyUtils.h"
#include "TypV2AES.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2KeyHeader.h"
#include "TypV2MasterKey.h"
#include "TypV2TolvenarKey.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kOneTimeKeySize = 32;
constexpr uint64_t kSlack = 10000;  // zero bytes after a deciphered message
// Messages beyond this cannot be enciphered in memory anyway.
constexpr uint64_t kMaxMessageLength = UINT64_C(1) << 40;
constexpr int kNonZeroTries = 100;

// Random bytes none of which is 0: a 0 is drawn again, at most 100 draws in
// all, and becomes 'E' when every draw gave 0.
int FillNonZero(unsigned char* bytes, size_t count) {
  if (count == 0) return TOL_OK;
  int rc = TolRandomBytes(bytes, count);
  for (size_t i = 0; i < count && rc == TOL_OK; ++i) {
    // tries starts at 1 because the fill above was the first draw. Prefix bytes later mask the
    // message, and a zero there would leave a message byte unchanged by that layer.
    for (int tries = 1; bytes[i] == 0 && tries < kNonZeroTries && rc == TOL_OK; ++tries) {
      rc = TolRandomBytes(bytes + i, 1);
    }
    if (bytes[i] == 0) bytes[i] = 'E';
  }
  return rc;
}

}  // namespace

// Brings prefix, message, suffix and 16 head bytes to a multiple of 16 for AES. The result is 48
// minus the remainder, so 33 to 48. Prefix 20 and message 100 make 136; (8 + 3) * 16 is 176, hence
// 40 suffix bytes.
uint64_t TypTolvenarV2::NoiseSuffixLength(uint64_t prefixLength, uint64_t messageLength) {
  const uint64_t total = prefixLength + 16 + messageLength;
  const uint64_t padded = ((total >> 4) + 3) * 16;
  return padded - total;
}

int TypTolvenarV2::InitCreate(TypV2InstanceCreator* creator, const char* name, const char* folder,
                              const char* password) {
  creator_ = creator;
  utils_ = nullptr;
  std::memset(name_, 0, sizeof name_);
  std::memset(folder_, 0, sizeof folder_);
  mbedtls_platform_zeroize(password_, sizeof password_);

  int rc = TOL_OK;
  // At most kNameSize - 2 characters are accepted, one fewer than would fit with the NUL. When
  // name and folder both fail, the folder code wins because it is set last.
  if (name == nullptr || strnlen(name, kNameSize - 1) >= kNameSize - 1) {
    rc = TOL_ERR_NAME;
  } else {
    std::strcpy(name_, name);
  }
  if (folder == nullptr || strnlen(folder, kFolderSize - 1) >= kFolderSize - 1) {
    rc = TOL_ERR_FOLDER;
  } else {
    std::strcpy(folder_, folder);
  }
  if (rc == TOL_OK) {
    utils_ = creator_ != nullptr ? creator_->newTypV2Utils() : nullptr;
    if (utils_ == nullptr) return TOL_ERR_NO_MEMORY;
    rc = utils_->InitCreate();
  }
  if (rc != TOL_OK) return rc;
  // An empty password is accepted and leaves password_ zeroed, which is enough for deciphering;
  // Low_crypter refuses until SetPassword succeeds. A null password goes on to SetPassword and
  // fails there.
  if (password != nullptr && password[0] == '\0') return TOL_OK;
  return SetPassword(password);
}

int TypTolvenarV2::Kill() {
  if (utils_ != nullptr) {
    utils_->Kill();
    delete utils_;
    utils_ = nullptr;
  }
  ZeroPassword();
  return TOL_OK;
}

int TypTolvenarV2::SetPassword(const char* password) {
  // The length must be exactly kPasswordSize - 1, so the copy below takes the NUL along. A refused
  // password leaves the former one in place.
  if (password == nullptr || strnlen(password, kPasswordSize) != kPasswordSize - 1) return TOL_ERR_PASSWORD;
  std::memcpy(password_, password, kPasswordSize);
  return TOL_OK;
}

int TypTolvenarV2::ZeroPassword() {
  mbedtls_platform_zeroize(password_, sizeof password_);
  return TOL_OK;
}

int TypTolvenarV2::loadRNstring(char* buffer) {
  if (buffer == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  unsigned char r[4];
  int rc = TolRandomBytes(r, sizeof r);
  if (rc != TOL_OK) return rc;
  const uint32_t value = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
                         static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
  // value & 143 gives 0 to 15 or 128 to 143; after % 100 and + 15 the length n is 15 to 30 or 43
  // to 58. A masked value of 130 becomes 30, then 45. The buffer must hold 58 bytes.
  const int n = static_cast<int>((value & 143) % 100) + 15;
  auto* bytes = reinterpret_cast<unsigned char*>(buffer);
  rc = FillNonZero(bytes + 1, static_cast<size_t>(n - 1));
  if (rc != TOL_OK) return rc;
  bytes[0] = static_cast<unsigned char>(n);
  return n;
}

int TypTolvenarV2::loadRN2string(uint64_t length, char* buffer) {
  if (length == 0) return TOL_OK;
  if (buffer == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  auto* bytes = reinterpret_cast<unsigned char*>(buffer);
  const int rc = FillNonZero(bytes, static_cast<size_t>(length - 1));
  if (rc != TOL_OK) return rc;
  // Low_decrypter finds this length from the end of the message. One byte can hold it because
  // NoiseSuffixLength stays at 48 or below.
  bytes[length - 1] = static_cast<unsigned char>(length);
  return TOL_OK;
}

int TypTolvenarV2::Low_crypter(const unsigned char* message, uint64_t length, unsigned char** out,
                               uint64_t* outLength) {
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *out = nullptr;
  if (outLength == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  *outLength = 0;
  if (message == nullptr) return TOL_ERR_DATA_ABSENT;
  if (strnlen(password_, kPasswordSize) != kPasswordSize - 1) return TOL_ERR_PASSWORD;
  if (creator_ == nullptr || utils_ == nullptr) return TOL_ERR_NO_MEMORY;
  if (length > kMaxMessageLength) return TOL_ERR_NO_MEMORY;

  // From here to the clean-up there is no early return: each step runs only while rc is TOL_OK, so
  // keys and noise are wiped on failure too.
  TolHolder<TypV2AES> aes(creator_->newTypV2AES());
  int rc = aes.InitCreate(creator_);
  TolHolder<TypV2MasterKey> master(rc == TOL_OK ? creator_->newTypV2MasterKey() : nullptr);
  if (rc == TOL_OK) rc = master.InitCreate(creator_, folder_, nullptr, uint64_t{1});

  unsigned char prefix[kMaxPrefixLength] = {};
  unsigned char suffix[kMaxSuffixLength] = {};
  uint64_t n = 0;
  uint64_t s = 0;
  if (rc == TOL_OK) {
    const int got = loadRNstring(reinterpret_cast<char*>(prefix));
    if (got < 0) {
      rc = got;
    } else {
      n = static_cast<uint64_t>(got);
      s = NoiseSuffixLength(n, length);
      rc = loadRN2string(s, reinterpret_cast<char*>(suffix));
    }
  }
  const uint64_t bodyLength = n + length + s;
  const uint64_t vertLength = bodyLength + kHeadSize;

  unsigned char* masterBytes = nullptr;
  uint64_t masterOffset = 0;
  if (rc == TOL_OK) rc = master->GetLineaKey(&masterBytes, bodyLength, &masterOffset);

  TolHolder<TypV2TolvenarKey> key(rc == TOL_OK ? creator_->newTypV2TolvenarKey() : nullptr);
  if (rc == TOL_OK) rc = key.InitCreate(creator_, name_, 1L, folder_, password_, uint64_t{1});
  unsigned char oneTimeKey[kOneTimeKeySize] = {};
  uint64_t keyOffset = 0;
  if (rc == TOL_OK) rc = key->GetOTPassword(oneTimeKey, &keyOffset);
  unsigned char* vert = nullptr;
  uint64_t padOffset = 0;
  // The key bytes returned here become the output buffer: the message is XORed into them in place,
  // and on success the caller owns vert.
  if (rc == TOL_OK) rc = key->GetLineaKey(&vert, vertLength, &padOffset);

  if (rc == TOL_OK) {
    // The first two fields overwrite key bytes instead of being XORed with them, since the reader
    // needs both before it can fetch those key bytes. The third is XORed and lies under the same
    // layer as the body.
    uint64_t field = keyOffset;
    utils_->swapUnsignedtollong64(&field);
    utils_->tolulong64tochars(field, vert);
    field = padOffset;
    utils_->swapUnsignedtollong64(&field);
    utils_->tolulong64tochars(field, vert + 8);
    unsigned char masterField[8];
    field = masterOffset;
    utils_->swapUnsignedtollong64(&field);
    utils_->tolulong64tochars(field, masterField);
    for (int i = 0; i < 8; ++i) vert[16 + i] ^= masterField[i];
    for (uint64_t i = 0; i < bodyLength; ++i) vert[kHeadSize + i] ^= masterBytes[i];
    unsigned char* body = vert + kHeadSize;
    for (uint64_t i = 0; i < n; ++i) body[i] ^= prefix[i];
    // The mask skips prefix[0], the length byte, and repeats every n - 1 bytes: with n = 15,
    // message bytes 0 and 14 both use prefix[1]. Low_decrypter has to walk the same cycle.
    for (uint64_t i = 0; i < length; ++i) body[n + i] ^= message[i] ^ prefix[1 + i % (n - 1)];
    for (uint64_t i = 0; i < s; ++i) body[n + length + i] ^= suffix[i];
    unsigned char iv[16] = {};
    // AES leaves out the first 8 bytes, because the offset stored there leads the reader to the
    // AES key.
    rc = aes->crypter(vert + 8, static_cast<int64_t>(vertLength - 8), iv, oneTimeKey, vert + 8);
  }

  mbedtls_platform_zeroize(oneTimeKey, sizeof oneTimeKey);
  mbedtls_platform_zeroize(prefix, sizeof prefix);
  mbedtls_platform_zeroize(suffix, sizeof suffix);
  if (masterBytes != nullptr) TolV2MyFreeClear(masterBytes, bodyLength);
  if (rc != TOL_OK) {
    if (vert != nullptr) TolV2MyFreeClear(vert, vertLength);
    return rc;
  }
  *out = vert;
  *outLength = vertLength;
  return TOL_OK;
}

int TypTolvenarV2::Low_decrypter(const unsigned char* vert, uint64_t length, const char* keyName,
                                 const char* password, unsigned char** out, uint64_t* outLength) {
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *out = nullptr;
  if (outLength == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  *outLength = 0;
  if (vert == nullptr) return TOL_ERR_DATA_ABSENT;
  if (keyName == nullptr) return TOL_ERR_NAME;
  if (password == nullptr) return TOL_ERR_PASSWORD;
  if (creator_ == nullptr || utils_ == nullptr) return TOL_ERR_NO_MEMORY;
  // The key name comes with the message: it must not leave the key folder.
  if (!TolNameIsSafe(keyName)) return TOL_ERR_NAME;
  // Room for the head and the noise prefix's length byte at least.
  if (length < kHeadSize + 1) return TOL_ERR_CIPHER_LENGTHS_1;

  auto* x = static_cast<unsigned char*>(std::malloc(length));
  if (x == nullptr) return TOL_ERR_NO_MEMORY;
  std::memcpy(x, vert, length);

  TolHolder<TypV2AES> aes(creator_->newTypV2AES());
  int rc = aes.InitCreate(creator_);
  char suffix[8] = {};
  if (rc == TOL_OK) rc = utils_->ExtractFileSuffix(keyName, suffix);
  TolHolder<TypV2MasterKey> master(rc == TOL_OK ? creator_->newTypV2MasterKey() : nullptr);
  if (rc == TOL_OK) {
    const std::string masterName = std::string("Master.") + suffix;
    rc = master.InitCreate(creator_, folder_, masterName.c_str(), uint64_t{0});
  }
  TolHolder<TypV2TolvenarKey> key(rc == TOL_OK ? creator_->newTypV2TolvenarKey() : nullptr);
  if (rc == TOL_OK) rc = key.InitCreate(creator_, keyName, 0L, folder_, password, uint64_t{0});

  // Reads the field as x stands at that moment, so the order of calls matters: offset 0 is
  // readable at once, 8 after AES, 16 after the XOR with pad.
  auto readField = [this, x](uint64_t at) {
    uint64_t value = 0;
    std::memcpy(&value, x + at, sizeof value);
    utils_->swapUnsignedtollong64(&value);
    return value;
  };

  unsigned char oneTimeKey[kOneTimeKeySize] = {};
  uint64_t used = 0;
  if (rc == TOL_OK) rc = key->SetOffsetOTPassword(readField(0));
  if (rc == TOL_OK) rc = key->GetOTPassword(oneTimeKey, &used);
  if (rc == TOL_OK) {
    unsigned char iv[16] = {};
    rc = aes->decrypter(x + 8, static_cast<int64_t>(length - 8), iv, oneTimeKey, x + 8);
  }
  mbedtls_platform_zeroize(oneTimeKey, sizeof oneTimeKey);

  unsigned char* pad = nullptr;
  if (rc == TOL_OK) rc = key->SetOffsetOTPChiffrement(readField(8));
  if (rc == TOL_OK) rc = key->GetLineaKey(&pad, length, &used);
  if (rc == TOL_OK) {
    // Bytes 8 to 15 were written without key bytes, so the XOR stops at 16. pad covers the whole
    // length, hence pad[i] belongs to x[i].
    for (uint64_t i = length - 1; i >= 16; --i) x[i] ^= pad[i];
  }
  unsigned char* masterBytes = nullptr;
  if (rc == TOL_OK) rc = master->SetOffsetOTPChiffrement(readField(16));
  if (rc == TOL_OK) rc = master->GetLineaKey(&masterBytes, length - kHeadSize, &used);
  if (rc == TOL_OK) {
    for (uint64_t i = kHeadSize; i < length; ++i) x[i] ^= masterBytes[i - kHeadSize];
  }

  // The noise lengths come from the deciphered bytes: the message must lie
  // between the prefix (its length byte and at least one mask byte) and the
  // suffix (at least its length byte).
  unsigned char* message = nullptr;
  uint64_t messageLength = 0;
  if (rc == TOL_OK) {
    const uint64_t n = x[kHeadSize];
    const uint64_t s = x[length - 1];
    // With n = 20, s = 40 and 160 body bytes, first is kHeadSize + 20 and last is kHeadSize + 119,
    // giving 100 message bytes. The arithmetic is signed so that an s larger than the length turns
    // negative instead of wrapping.
    const int64_t last = static_cast<int64_t>(length) - 1 - static_cast<int64_t>(s);
    const int64_t first = static_cast<int64_t>(kHeadSize + n);
    if (last <= 0) {
      rc = TOL_ERR_CIPHER_LENGTHS_2;
    } else if (n < 2 || s < 1 || last < first) {
      rc = TOL_ERR_CIPHER_LENGTHS_1;
    } else {
      uint64_t j = 1;
      for (int64_t i = first; i <= last; ++i) {
        x[i] ^= x[kHeadSize + j];
        if (++j == n) j = 1;
      }
      messageLength = static_cast<uint64_t>(last - first + 1);
      // kSlack zero bytes follow the message, so it can be read as a string as well; messageLength
      // doesn't count them.
      message = static_cast<unsigned char*>(std::calloc(messageLength + kSlack, 1));
      if (message == nullptr) {
        rc = TOL_ERR_NO_MEMORY;
      } else {
        std::memcpy(message, x + first, messageLength);
      }
    }
  }

  if (pad != nullptr) TolV2MyFreeClear(pad, length);
  if (masterBytes != nullptr) TolV2MyFreeClear(masterBytes, length - kHeadSize);
  TolV2MyFreeClear(x, length);
  if (rc != TOL_OK) return rc;
  *out = message;
  *outLength = messageLength;
  return TOL_OK;
}

int TypTolvenarV2::LoadLinearKey(TypV2TolvenarKey*, unsigned char**, uint64_t) {
  if (creator_ == nullptr || utils_ == nullptr) return TOL_ERR_NO_MEMORY;
  TolHolder<TypV2FileRef> file(creator_->newTypV2FileRef());
  int rc = file.InitCreate();
  TolHolder<TypKeyUtils> keyUtils(rc == TOL_OK ? creator_->newTypKeyUtils() : nullptr);
  if (rc == TOL_OK) rc = keyUtils.InitCreate(creator_);
  char keyName[kNameSize + 16] = {};
  if (rc == TOL_OK) rc = keyUtils->GetTolvenarKeyName(name_, keyName);
  if (rc == TOL_OK) rc = file->SetFileName(keyName);
  if (rc == TOL_OK) rc = file->OpenDF(1);
  TypV2KeyHeader header;
  if (rc == TOL_OK) rc = file->SetFilePos(0);
  if (rc == TOL_OK) rc = file->Read(&header, sizeof header);
  if (rc == TOL_OK) utils_->SwapHeader(&header);
  // The close isn't tied to rc, so it also runs when OpenDF or a read failed.
  if (file) file->CloseDF();
  mbedtls_platform_zeroize(&header, sizeof header);
  return rc;
}

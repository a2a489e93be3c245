#include "Tol2Aes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "TolBase64.h"
#include "TolHolder.h"
#include "TolMbedErrors.h"
#include "TolRandom.h"
#include "TolStatus.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

constexpr size_t kKeyDigits = 64;
constexpr size_t kIvDigits = 32;
constexpr long kIvValueLimit = 64;
// Texts must stay below 2^30 - 16 bytes.
constexpr size_t kMaxTextLength = (size_t{1} << 30) - 16;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// At least 64 hex digits at the start; only those make the key.
bool PasswordUsable(const char* password) {
  for (size_t i = 0; i < kKeyDigits; ++i) {
    if (!IsHexDigit(password[i])) return false;  // also stops at the zero byte
  }
  return true;
}

size_t PaddedLength(size_t length) { return length + 16 - (length % 16); }

size_t Base64Length(size_t bytes) { return TolBase64EncodedLength(bytes); }

// Wipes an mbed TLS AES context on every way out.
struct AesContext {
  mbedtls_aes_context ctx;
  AesContext() { mbedtls_aes_init(&ctx); }
  ~AesContext() { mbedtls_aes_free(&ctx); }
};

// Bytes enciphered and encoded per step: a multiple of 16 (cipher blocks) and
// of 3 (so that Base64 pieces join without "=" fill).
constexpr size_t kChunk = 3072 * 16;

int Encrypt(TypV2Utils& utils, const char* text, size_t length, const unsigned char* key,
            TolSecureArea* result, int verbose) {
  AesContext aes;
  int rc = mbedtls_aes_setkey_enc(&aes.ctx, key, 256);
  if (rc != 0) return TolMapMbedError(rc);
  if (length >= kMaxTextLength) return TOL_ERR_TOO_LARGE;

  const size_t padded = PaddedLength(length);
  static constexpr char kHead[] = "<IV>";
  static constexpr char kMiddle[] = "</IV><AE>";
  static constexpr char kTail[] = "</AE>";
  const size_t b64 = Base64Length(padded);
  const size_t total = sizeof kHead - 1 + kIvDigits + sizeof kMiddle - 1 + b64 + sizeof kTail - 1;
  std::vector<unsigned char> cipher;
  TolSecureArea tail;
  try {
    cipher.resize(kChunk);
  } catch (const std::bad_alloc&) {
    return TOL_ERR_NO_MEMORY;
  }
  if (!tail.Allocate(kChunk) || !result->Allocate(total + 1)) return TOL_ERR_NO_MEMORY;

  unsigned char iv[16];
  rc = TolRandomBytes(iv, sizeof iv);
  if (rc != 0) return rc;
  char ivText[2 * sizeof iv + 1];
  utils.Hexadecimalise(iv, sizeof iv, ivText);  // before CBC moves the IV on

  char* out = result->chars();
  std::memcpy(out, kHead, sizeof kHead - 1);
  out += sizeof kHead - 1;
  std::memcpy(out, ivText, kIvDigits);
  out += kIvDigits;
  std::memcpy(out, kMiddle, sizeof kMiddle - 1);
  out += sizeof kMiddle - 1;

  int cipherStatus = 0;
  for (size_t done = 0; done < padded && cipherStatus == 0;) {
    const size_t n = padded - done < kChunk ? padded - done : kChunk;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text) + done;
    if (done + n > length) {
      // The last piece: the rest of the text and its zero fill.
      const size_t rest = length - done;
      std::memcpy(tail.data(), text + done, rest);
      std::memset(tail.data() + rest, 0, n - rest);
      in = tail.data();
    }
    cipherStatus = TolMapMbedError(mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_ENCRYPT, n, iv, in, cipher.data()));
    if (cipherStatus == 0) {
      TolBase64Encode(cipher.data(), n, out);
      out += TolBase64EncodedLength(n);
    }
    done += n;
  }
  if (verbose) std::printf("chiffrement aes result=%d\n", cipherStatus);
  if (cipherStatus != 0) return cipherStatus;
  std::memcpy(out, kTail, sizeof kTail - 1);
  out += sizeof kTail - 1;
  *out = '\0';
  result->SetSize(static_cast<size_t>(out - result->chars()));
  return TOL_OK;
}

int Decrypt(TypV2Utils& utils, const char* text, size_t length, const unsigned char* key,
            TolSecureArea* result) {
  AesContext aes;
  int rc = mbedtls_aes_setkey_dec(&aes.ctx, key, 256);
  if (rc != 0) return TolMapMbedError(rc);

  char ivText[kIvValueLimit + 1];
  rc = utils.ExtractSmallValueFromXMLLight(text, "IV", 1, ivText, 0, kIvValueLimit);
  if (rc != 0) return rc;
  if (std::strlen(ivText) != kIvDigits) return TOL_ERR_VALUE_TOO_LONG;
  for (size_t i = 0; i < kIvDigits; ++i) {
    if (!IsHexDigit(ivText[i])) return TOL_ERR_VALUE_TOO_LONG;
  }

  // The first AE element, read where it stands (same rule as the light
  // extraction: first "<AE>", then the first "</AE>" after it).
  const std::string_view whole(text, length);
  const size_t open = whole.find("<AE>");
  if (open == std::string_view::npos) return TOL_ERR_TAG_NOT_FOUND;
  const size_t valueStart = open + 4;
  const size_t close = whole.find("</AE>", valueStart);
  if (close == std::string_view::npos) return TOL_ERR_TAG_NOT_FOUND;
  const std::string_view ae = whole.substr(valueStart, close - valueStart);
  // Line ends are passed over; a blank anywhere is not Base64.
  if (!result->Allocate(TolBase64DecodedCapacity(ae.size()) + 1)) return TOL_ERR_NO_MEMORY;
  size_t cipherLength = 0;
  rc = TolBase64Decode(ae.data(), ae.size(), result->data(), result->capacity() - 1, &cipherLength);
  if (rc != 0 || cipherLength == 0) return TOL_ERR_BASE64;

  unsigned char iv[16];
  size_t ivCount = 0;
  utils.DeHexadecimalise(ivText, iv, &ivCount);

  // Deciphered in place.
  rc = mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_DECRYPT, cipherLength, iv, result->data(), result->data());
  if (rc != 0) return TolMapMbedError(rc);
  const size_t clearLength = strnlen(result->chars(), cipherLength);
  result->chars()[clearLength] = '\0';
  result->SetSize(clearLength);
  return TOL_OK;
}

// The work of Tol2Aes on a zero-terminated text of the given length. On
// success *result holds the result followed by a zero byte.
int AesCore(const char* text, size_t length, const char* password, int mode, TolSecureArea* result,
            int verbose) {
  result->Release();
  if (mode != 0 && mode != 1) {
    if (!result->Allocate(1)) return TOL_ERR_NO_MEMORY;
    result->chars()[0] = '\0';
    return TOL_OK;
  }
  if (!PasswordUsable(password)) return TOL_ERR_PASSWORD;

  auto factory = TolNewFactory<TypV2InstanceCreatorCryptoserveurUnix>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(factory->newTypV2Utils());
  int rc = utils.InitCreate();
  if (rc != 0) return rc;

  unsigned char key[kKeyDigits / 2];
  char digits[kKeyDigits + 1];
  std::memcpy(digits, password, kKeyDigits);
  digits[kKeyDigits] = '\0';
  size_t count = 0;
  utils->DeHexadecimalise(digits, key, &count);

  if (mode == 1) {
    rc = Decrypt(*utils, text, length, key, result);
  } else {
    rc = Encrypt(*utils, text, length, key, result, verbose);
  }
  mbedtls_platform_zeroize(key, sizeof key);
  mbedtls_platform_zeroize(digits, sizeof digits);
  if (rc != 0) result->Release();
  return rc;
}

// Writes data to a new 0600 file beside target and renames it over target.
int ReplaceFile(const char* target, const char* data, size_t length, int verbose) {
  struct stat st {};
  if (::stat(target, &st) == 0 && !S_ISREG(st.st_mode)) return TOL_ERR_OPEN_FAILED;
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  std::string tmp = (folder.empty() ? std::string(".") : folder.string()) + "/.tolvenaraes-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return TOL_ERR_OPEN_FAILED;
  int rc = TOL_OK;
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = TOL_ERR_SHORT_WRITE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (verbose == 1) std::printf("outputlen==%d\n", static_cast<int>(done));
  if (::close(fd) != 0 && rc == TOL_OK) rc = TOL_ERR_OS_FILE;
  if (rc == TOL_OK && ::rename(tmp.c_str(), target) != 0) rc = TOL_ERR_OPEN_FAILED;
  if (rc != TOL_OK) ::unlink(tmp.c_str());
  return rc;
}

}  // namespace

size_t Tol2AesResultSize(const char* text, int mode) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (mode == 0) return 50 + Base64Length(PaddedLength(length)) + 1;
  if (mode == 1) return length + 1;
  return 1;
}

int Tol2AesText(std::string_view text, const char* password, int mode, TolSecureChars* result,
                int verbose) {
  if (result == nullptr) return TOL_ERR_RESULT_ABSENT;
  result->clear();
  if (password == nullptr) return TOL_ERR_PASSWORD;
  const size_t cut = text.find('\0');
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  TolSecureArea copy;
  if (!copy.Allocate(text.size() + 1)) return TOL_ERR_NO_MEMORY;
  if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
  copy.chars()[text.size()] = '\0';
  TolSecureArea out;
  int rc = AesCore(copy.chars(), text.size(), password, mode, &out, verbose);
  if (rc != TOL_OK) return rc;
  try {
    result->assign(out.chars(), out.chars() + out.size());
  } catch (const std::bad_alloc&) {
    return TOL_ERR_NO_MEMORY;
  }
  return TOL_OK;
}

int Tol2Aes(const char* text, const char* password, int mode, char* result, int verbose) {
  if (result != nullptr) result[0] = '\0';
  if (text == nullptr) return TOL_ERR_DATA_ABSENT;
  if (password == nullptr) return TOL_ERR_PASSWORD;
  if (result == nullptr) return TOL_ERR_RESULT_ABSENT;
  TolSecureArea out;
  int rc = AesCore(text, std::strlen(text), password, mode, &out, verbose);
  if (rc == TOL_OK) std::memcpy(result, out.data(), out.size() + 1);
  return rc;
}

int Tol2AesFile(const char* inputFileName, const char* outputFileName, const char* password,
                const char* newPassword, int mode, int verbose) {
  if (inputFileName == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (outputFileName == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  if (password == nullptr) return TOL_ERR_PASSWORD;
  if (mode >= 0 && mode <= 2 && !PasswordUsable(password)) return TOL_ERR_PASSWORD;
  if (mode == 2 && newPassword != nullptr && !PasswordUsable(newPassword)) return TOL_ERR_PASSWORD;
  if (std::strlen(outputFileName) >= 256) return TOL_ERR_FILE_NAME;

  auto factory = TolNewFactory<TypV2InstanceCreatorCryptoserveurUnix>();
  if (!factory) return TOL_ERR_NO_MEMORY;

  // Read the whole input file.
  TolSecureArea input;
  size_t inputLength = 0;
  {
    auto file = TolHold(factory->newTypV2FileRef());
    int rc = file.InitCreate();
    if (rc != 0) return rc;
    rc = file->SetFileName(inputFileName);
    if (rc != 0) return rc;
    rc = file->OpenDF(0);
    if (rc != 0) return rc;
    uint64_t length = 0;
    rc = file->GetLength(&length);
    if (rc == 0 && length == 0) rc = TOL_ERR_EMPTY_INPUT;
    if (rc == 0 && (length >= SIZE_MAX || !input.Allocate(static_cast<size_t>(length) + 1))) {
      rc = TOL_ERR_NO_MEMORY;
    }
    if (rc == 0) rc = file->SetFilePos(0);
    if (rc == 0) rc = file->Read(input.data(), length);
    if (rc == 0 && verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
    int closed = file->CloseDF();
    if (rc == 0) rc = closed;
    if (rc != 0) return rc;
    input.chars()[length] = '\0';
    inputLength = strnlen(input.chars(), static_cast<size_t>(length));
  }

  // Run the cipher.
  TolSecureArea result;
  int rc = AesCore(input.chars(), inputLength, password, mode == 2 ? 1 : mode, &result, verbose);
  if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
  if (rc != 0) return rc;
  input.Release();

  if (mode == 2 && newPassword != nullptr) {
    TolSecureArea again;
    rc = AesCore(result.chars(), result.size(), newPassword, 0, &again, verbose);
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    if (rc != 0) return rc;
    // The new password is not shown: the line keeps its place masked.
    std::printf("in %s\n", result.chars());
    std::printf("%s\n", std::string(std::strlen(newPassword), '*').c_str());
    std::printf("out  %s\n", again.chars());
    result = std::move(again);
  }

  return ReplaceFile(outputFileName, result.chars(), result.size(), verbose);
}

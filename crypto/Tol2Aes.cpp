#include "Tol2Aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "TolBase64.h"
#include "TolFiles.h"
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

// The utility object and the 32-byte key of one call; the key is wiped at the end.
class AesJob {
 public:
  ~AesJob() { mbedtls_platform_zeroize(key_, sizeof key_); }

  // -88 for a password without 64 leading hex digits, -96 without memory.
  int Init(const char* password) {
    if (!PasswordUsable(password)) return TOL_ERR_PASSWORD;
    factory_ = TolNewFactory<TypV2InstanceCreatorCryptoserveurUnix>();
    if (!factory_) return TOL_ERR_NO_MEMORY;
    utils_ = TolHold(factory_->newTypV2Utils());
    int rc = utils_.InitCreate();
    if (rc != 0) return rc;
    char digits[kKeyDigits + 1];
    std::memcpy(digits, password, kKeyDigits);
    digits[kKeyDigits] = '\0';
    size_t count = 0;
    utils_->DeHexadecimalise(digits, key_, &count);
    mbedtls_platform_zeroize(digits, sizeof digits);
    return TOL_OK;
  }
  TypV2Utils& utils() { return *utils_; }
  const unsigned char* key() const { return key_; }

 private:
  std::unique_ptr<TypV2InstanceCreatorCryptoserveurUnix> factory_;
  TolHolder<TypV2Utils> utils_;
  unsigned char key_[kKeyDigits / 2] = {};
};

// Supplies the text to encrypt in pieces; the text ends at its first zero byte.
class Source {
 public:
  virtual ~Source() = default;
  // Up to max bytes into buffer; *got 0 at the end of the text.
  virtual int Pull(unsigned char* buffer, size_t max, size_t* got) = 0;
};

class MemorySource : public Source {
 public:
  MemorySource(const char* text, size_t length) : text_(text), left_(length) {}
  int Pull(unsigned char* buffer, size_t max, size_t* got) override {
    const size_t n = left_ < max ? left_ : max;
    if (n > 0) std::memcpy(buffer, text_, n);
    text_ += n;
    left_ -= n;
    *got = n;
    return TOL_OK;
  }

 private:
  const char* text_;
  size_t left_;
};

// Reads an open file object from its current position to its end.
class FileSource : public Source {
 public:
  FileSource(TypV2FileRef& file, uint64_t length) : file_(file), left_(length) {}
  int Pull(unsigned char* buffer, size_t max, size_t* got) override {
    *got = 0;
    if (ended_ || left_ == 0) return TOL_OK;
    const size_t n = left_ < max ? static_cast<size_t>(left_) : max;
    int rc = file_.Read(buffer, n);
    if (rc != 0) return rc;
    left_ -= n;
    const void* zero = std::memchr(buffer, 0, n);
    if (zero != nullptr) {
      ended_ = true;
      *got = static_cast<size_t>(static_cast<const unsigned char*>(zero) - buffer);
    } else {
      *got = n;
    }
    return TOL_OK;
  }

 private:
  TypV2FileRef& file_;
  uint64_t left_;
  bool ended_ = false;
};

// Receives the result in pieces.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual int Put(const char* data, size_t n) = 0;
};

// Appends to a secure area, growing it as needed; keeps a zero byte after the end.
class AreaSink : public Sink {
 public:
  explicit AreaSink(TolSecureArea& area) : area_(area) {}
  int Put(const char* data, size_t n) override {
    const size_t size = area_.size();
    if (area_.data() == nullptr || size + n + 1 > area_.capacity()) {
      TolSecureArea bigger;
      if (!bigger.Allocate((size + n + 1) * 2)) return TOL_ERR_NO_MEMORY;
      if (size > 0) std::memcpy(bigger.data(), area_.data(), size);
      bigger.SetSize(size);
      area_ = std::move(bigger);
    }
    if (n > 0) std::memcpy(area_.chars() + size, data, n);
    area_.SetSize(size + n);
    area_.chars()[size + n] = '\0';
    return TOL_OK;
  }

 private:
  TolSecureArea& area_;
};

// The output file, made at the first piece by the library's one way of
// replacing a file (TolReplacingFile): it takes the target's place at Commit
// only, so a failed or killed run leaves the target as it was and no piece of
// the text behind. A failure of the output is kept for Commit: the text's own
// status comes first, as when the output is written after the text has been
// handled. The output is not synced: its reader takes it right after the run.
class ReplacingFileSink : public Sink {
 public:
  explicit ReplacingFileSink(const char* target) : target_(target), file_(target_, false) {}
  int Put(const char* data, size_t n) override {
    if (openStatus_ == 0 && !opened_) openStatus_ = Create();
    if (openStatus_ != 0) return TOL_OK;
    written_ += n;
    if (!writeFailed_ && file_.Write(data, n) != TOL_OK) writeFailed_ = true;
    return TOL_OK;
  }
  int Commit(int verbose) {
    if (openStatus_ == 0 && !opened_) openStatus_ = Create();
    if (openStatus_ != 0) return openStatus_;
    if (verbose == 1) std::printf("outputlen==%d\n", static_cast<int>(written_));
    if (writeFailed_) return TOL_ERR_SHORT_WRITE;
    return file_.Commit();
  }

 private:
  // -99 for a name of 256 characters or more; -9 when the target is not a
  // regular file this run may write or nothing can be made beside it.
  int Create() {
    if (target_.size() >= 256) return TOL_ERR_FILE_NAME;
    const int rc = file_.Open();
    opened_ = rc == TOL_OK;
    return rc;
  }

  std::string target_;
  TolReplacingFile file_;
  int openStatus_ = 0;
  bool opened_ = false;
  bool writeFailed_ = false;
  size_t written_ = 0;
};

// Bytes enciphered and encoded per step: a multiple of 16 (cipher blocks) and
// of 3 (so that Base64 pieces join without "=" fill).
constexpr size_t kChunk = 3072 * 16;

// Writes the AES text form of the source's text into the sink. expected: the
// text's length as far as it is known beforehand; the work areas are no
// larger than it needs.
int Encrypt(AesJob& job, Source& source, Sink& sink, uint64_t expected, int verbose) {
  AesContext aes;
  int rc = mbedtls_aes_setkey_enc(&aes.ctx, job.key(), 256);
  if (rc != 0) return TolMapMbedError(rc);

  // A multiple of 48 like kChunk: pieces of whole blocks that join in Base64.
  const size_t chunk = expected + 16 >= kChunk ? kChunk : static_cast<size_t>((expected + 16 + 47) / 48 * 48);
  TolSecureArea clear;
  std::unique_ptr<unsigned char[]> cipher(new (std::nothrow) unsigned char[chunk + 16]);
  std::unique_ptr<char[]> encoded(new (std::nothrow) char[TolBase64EncodedLength(chunk + 16)]);
  if (!cipher || !encoded || !clear.Allocate(chunk + 16)) return TOL_ERR_NO_MEMORY;

  unsigned char iv[16];
  rc = TolRandomBytes(iv, sizeof iv);
  if (rc != 0) return rc;
  char ivText[2 * sizeof iv + 1];
  job.utils().Hexadecimalise(iv, sizeof iv, ivText);  // before CBC moves the IV on

  if ((rc = sink.Put("<IV>", 4)) != 0 || (rc = sink.Put(ivText, kIvDigits)) != 0 ||
      (rc = sink.Put("</IV><AE>", 9)) != 0) {
    return rc;
  }

  int cipherStatus = 0;
  size_t total = 0;
  for (bool ended = false; !ended && cipherStatus == 0;) {
    size_t have = 0;
    while (have < chunk) {
      size_t got = 0;
      rc = source.Pull(clear.data() + have, chunk - have, &got);
      if (rc != 0) return rc;
      if (got == 0) {
        ended = true;
        break;
      }
      have += got;
    }
    total += have;
    if (total >= kMaxTextLength) return TOL_ERR_TOO_LARGE;
    size_t n = have;
    if (ended) {
      // 1 to 16 zero bytes close the text.
      n = PaddedLength(have);
      std::memset(clear.data() + have, 0, n - have);
    }
    cipherStatus = TolMapMbedError(mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_ENCRYPT, n, iv, clear.data(), cipher.get()));
    if (cipherStatus == 0) {
      TolBase64Encode(cipher.get(), n, encoded.get());
      rc = sink.Put(encoded.get(), TolBase64EncodedLength(n));
      if (rc != 0) return rc;
    }
  }
  if (verbose) std::printf("chiffrement aes result=%d\n", cipherStatus);
  if (cipherStatus != 0) return cipherStatus;
  return sink.Put("</AE>", 5);
}

// Decrypts the AES text form held in text (zero-terminated, length bytes) in
// place. Without a sink, *clear then points into text at the clear text,
// followed by a zero byte; with one, the clear text goes into the sink piece
// by piece once every check has passed.
int Decrypt(AesJob& job, char* text, size_t length, std::string_view* clear, Sink* sink = nullptr) {
  AesContext aes;
  int rc = mbedtls_aes_setkey_dec(&aes.ctx, job.key(), 256);
  if (rc != 0) return TolMapMbedError(rc);

  char ivText[kIvValueLimit + 1];
  rc = job.utils().ExtractSmallValueFromXMLLight(text, "IV", 1, ivText, 0, kIvValueLimit);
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

  // Decoded over its own characters (the bytes never overtake the
  // characters still to read), then deciphered in place. Line ends are
  // passed over; a blank anywhere is not Base64.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(text + valueStart);
  size_t cipherLength = 0;
  rc = TolBase64Decode(text + valueStart, close - valueStart, bytes, close - valueStart, &cipherLength);
  if (rc != 0 || cipherLength == 0) return TOL_ERR_BASE64;

  unsigned char iv[16];
  size_t ivCount = 0;
  job.utils().DeHexadecimalise(ivText, iv, &ivCount);

  if (sink != nullptr) {
    if (cipherLength % 16 != 0) return TolMapMbedError(MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH);
    for (size_t done = 0; done < cipherLength;) {
      const size_t n = cipherLength - done < kChunk ? cipherLength - done : kChunk;
      unsigned char* piece = bytes + done;
      rc = mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_DECRYPT, n, iv, piece, piece);
      if (rc != 0) return TolMapMbedError(rc);
      const auto* zero = static_cast<const unsigned char*>(std::memchr(piece, 0, n));
      const size_t keep = zero != nullptr ? static_cast<size_t>(zero - piece) : n;
      rc = sink->Put(reinterpret_cast<const char*>(piece), keep);
      if (rc != 0) return rc;
      if (zero != nullptr) break;
      done += n;
    }
    return TOL_OK;
  }

  rc = mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_DECRYPT, cipherLength, iv, bytes, bytes);
  if (rc != 0) return TolMapMbedError(rc);
  const size_t clearLength = strnlen(reinterpret_cast<const char*>(bytes), cipherLength);
  bytes[clearLength] = '\0';
  *clear = std::string_view(reinterpret_cast<const char*>(bytes), clearLength);
  return TOL_OK;
}

// Text in memory to a new secure area holding the result and a zero byte.
int AesInMemory(const char* text, size_t length, const char* password, int mode, TolSecureArea* result,
                int verbose) {
  result->Release();
  if (!result->Allocate(mode == 0 ? 50 + Base64Length(PaddedLength(length)) + 1 : 1)) return TOL_ERR_NO_MEMORY;
  result->chars()[0] = '\0';
  if (mode != 0 && mode != 1) return TOL_OK;
  AesJob job;
  int rc = job.Init(password);
  if (rc != 0) return rc;
  if (mode == 0) {
    MemorySource source(text, length);
    AreaSink sink(*result);
    rc = Encrypt(job, source, sink, length, verbose);
  } else {
    TolSecureArea work;
    if (!work.Allocate(length + 1)) return TOL_ERR_NO_MEMORY;
    if (length > 0) std::memcpy(work.data(), text, length);
    work.chars()[length] = '\0';
    std::string_view clear;
    rc = Decrypt(job, work.chars(), length, &clear);
    if (rc == 0) {
      AreaSink sink(*result);
      rc = sink.Put(clear.data(), clear.size());
    }
  }
  if (rc != 0) {
    result->SetSize(0);
    result->chars()[0] = '\0';
  }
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
  TolSecureArea out;
  int rc = AesInMemory(text.data(), text.size(), password, mode, &out, verbose);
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
  int rc = AesInMemory(text, std::strlen(text), password, mode, &out, verbose);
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

  auto factory = TolNewFactory<TypV2InstanceCreatorCryptoserveurUnix>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto file = TolHold(factory->newTypV2FileRef());
  int rc = file.InitCreate();
  if (rc != 0) return rc;
  rc = file->SetFileName(inputFileName);
  if (rc != 0) return rc;
  rc = file->OpenDF(0);
  if (rc != 0) return rc;
  // Closes the input on every way out; a failing close counts only when
  // nothing failed before.
  struct Closer {
    TypV2FileRef* f;
    ~Closer() { f->CloseDF(); }
  } closer{file.get()};

  uint64_t length = 0;
  rc = file->GetLength(&length);
  if (rc == 0 && length == 0) rc = TOL_ERR_EMPTY_INPUT;
  if (rc == 0 && length >= SIZE_MAX) rc = TOL_ERR_NO_MEMORY;
  if (rc == 0) rc = file->SetFilePos(0);
  if (rc != 0) return rc;

  ReplacingFileSink output(outputFileName);
  if (mode == 0) {
    // Streamed from the input file to the output file.
    if (verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
    AesJob job;
    rc = job.Init(password);
    if (rc == 0) {
      FileSource source(*file, length);
      rc = Encrypt(job, source, output, length, verbose);
    }
    if (rc == 0) rc = file->CloseDF();
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    if (rc != 0) return rc;
    return output.Commit(verbose);
  }

  // Whole text in memory.
  TolSecureArea input;
  if (!input.Allocate(static_cast<size_t>(length) + 1)) return TOL_ERR_NO_MEMORY;
  rc = file->Read(input.data(), length);
  if (rc == 0 && verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
  if (rc == 0) rc = file->CloseDF();
  if (rc != 0) return rc;
  input.chars()[length] = '\0';
  const size_t textLength = strnlen(input.chars(), static_cast<size_t>(length));

  std::string_view result;
  TolSecureArea again;
  if (mode == 1) {
    // Streamed into the output file once the form has passed every check.
    AesJob job;
    rc = job.Init(password);
    if (rc == 0) rc = Decrypt(job, input.chars(), textLength, &result, &output);
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    if (rc != 0) return rc;
    return output.Commit(verbose);
  }
  if (mode == 2) {
    AesJob job;
    rc = job.Init(password);
    if (rc == 0) rc = Decrypt(job, input.chars(), textLength, &result);
  }
  if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
  if (rc != 0) return rc;

  if (mode == 2 && newPassword != nullptr) {
    rc = AesInMemory(result.data(), result.size(), newPassword, 0, &again, verbose);
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    if (rc != 0) return rc;
    // Neither the clear text nor the new password is shown: its length, and
    // the password masked, keep their places.
    std::printf("in (%zu octets)\n", result.size());
    std::printf("%s\n", std::string(std::strlen(newPassword), '*').c_str());
    std::printf("out  %s\n", again.chars());
    result = std::string_view(again.chars(), again.size());
  }

  rc = output.Put(result.data(), result.size());
  if (rc != 0) return rc;
  return output.Commit(verbose);
}

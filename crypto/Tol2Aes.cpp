#include "Tol2Aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "TolAesCbc.h"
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
  // What has been written so far, copied to stream.
  void CopyTo(std::FILE* stream) {
    if (opened_) file_.CopyTo(stream);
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

// Writes the AES text form of a text handed over in pieces into a sink:
// the IV at Begin, the Base64 of each full chunk as it fills, the last
// (padded) chunk and the closing tag at Finish.
class Encryptor {
 public:
  explicit Encryptor(Sink& sink) : sink_(sink) {}

  // expected: the text's length as far as it is known beforehand; the work
  // areas are no larger than it needs.
  int Begin(AesJob& job, uint64_t expected) {
    int rc = aes_.Set(MBEDTLS_AES_ENCRYPT, job.key(), 256);
    if (rc != 0) return TolMapMbedError(rc);
    // A multiple of 48 like kChunk: pieces of whole blocks that join in Base64.
    chunk_ = expected + 16 >= kChunk ? kChunk : static_cast<size_t>((expected + 16 + 47) / 48 * 48);
    cipher_.reset(new (std::nothrow) unsigned char[chunk_ + 16]);
    encoded_.reset(new (std::nothrow) char[TolBase64EncodedLength(chunk_ + 16)]);
    if (!cipher_ || !encoded_ || !clear_.Allocate(chunk_ + 16)) return TOL_ERR_NO_MEMORY;

    rc = TolRandomBytes(iv_, sizeof iv_);
    if (rc != 0) return rc;
    char ivText[2 * sizeof iv_ + 1];
    job.utils().Hexadecimalise(iv_, sizeof iv_, ivText);  // before CBC moves the IV on
    if ((rc = sink_.Put("<IV>", 4)) != 0 || (rc = sink_.Put(ivText, kIvDigits)) != 0) return rc;
    return sink_.Put("</IV><AE>", 9);
  }

  // Where the next clear bytes go, and how many fit before the chunk is full.
  unsigned char* Room(size_t* room) {
    *room = chunk_ - have_;
    return clear_.data() + have_;
  }
  // n bytes were written at Room(); a full chunk is enciphered at once.
  int Added(size_t n) {
    have_ += n;
    if (have_ < chunk_) return TOL_OK;
    total_ += have_;
    if (total_ >= kMaxTextLength) return TOL_ERR_TOO_LARGE;
    const size_t full = have_;
    have_ = 0;
    return Emit(full);
  }
  int Put(const char* data, size_t n) {
    while (n > 0) {
      size_t room = 0;
      unsigned char* at = Room(&room);
      const size_t part = n < room ? n : room;
      std::memcpy(at, data, part);
      data += part;
      n -= part;
      const int rc = Added(part);
      if (rc != 0) return rc;
    }
    return TOL_OK;
  }
  // The text is complete: 1 to 16 zero bytes close it.
  int Finish(int verbose) {
    total_ += have_;
    if (total_ >= kMaxTextLength) return TOL_ERR_TOO_LARGE;
    const size_t n = PaddedLength(have_);
    std::memset(clear_.data() + have_, 0, n - have_);
    const int cipherStatus = Emit(n);
    if (verbose) std::printf("chiffrement aes result=%d\n", cipherStatus);
    if (cipherStatus != 0) return cipherStatus;
    return sink_.Put("</AE>", 5);
  }

 private:
  int Emit(size_t n) {
    const int rc =
        TolMapMbedError(TolAesCbc(&aes_, MBEDTLS_AES_ENCRYPT, n, iv_, clear_.data(), cipher_.get()));
    if (rc != 0) return rc;
    TolBase64Encode(cipher_.get(), n, encoded_.get());
    return sink_.Put(encoded_.get(), TolBase64EncodedLength(n));
  }

  Sink& sink_;
  TolAesKey aes_;
  size_t chunk_ = 0;
  size_t have_ = 0;
  uint64_t total_ = 0;
  TolSecureArea clear_;
  std::unique_ptr<unsigned char[]> cipher_;
  std::unique_ptr<char[]> encoded_;
  unsigned char iv_[16] = {};
};

// Writes the AES text form of the source's text into the sink.
int Encrypt(AesJob& job, Source& source, Sink& sink, uint64_t expected, int verbose) {
  Encryptor encryptor(sink);
  int rc = encryptor.Begin(job, expected);
  if (rc != 0) return rc;
  for (;;) {
    size_t room = 0;
    unsigned char* at = encryptor.Room(&room);
    size_t got = 0;
    rc = source.Pull(at, room, &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    rc = encryptor.Added(got);
    if (rc != 0) return rc;
  }
  return encryptor.Finish(verbose);
}

// Opens an AES text form read in pieces, with the rules of Decrypt below:
// the first "<IV>" and the first "</IV>" after it, likewise for "AE", both
// anywhere and in either order. The AE value is decoded and deciphered as it
// streams by once the IV is known; an AE element met before its IV is
// handed over again afterwards (DecodeValue). The clear text up to its
// first zero byte goes into the sink; it counts only when Finish says 0.
class FormReader {
 public:
  FormReader(AesJob& job, Sink& clear) : job_(job), clear_(clear) {}

  // Longest tag: a piece's last bytes that may begin one wait for the next.
  static constexpr size_t kTagCarry = 4;

  // length: the text's length at most; the work area is no larger than it needs.
  int Begin(uint64_t length) {
    const int rc = aes_.Set(MBEDTLS_AES_DECRYPT, job_.key(), 256);
    if (rc != 0) return TolMapMbedError(rc);
    const size_t piece = length < kDecodePiece ? static_cast<size_t>(length) : kDecodePiece;
    if (!work_.Allocate(16 + TolBase64DecodedCapacity(piece))) return TOL_ERR_NO_MEMORY;
    return TOL_OK;
  }

  // The next n bytes of the text (final: the last piece, possibly empty).
  // Returns the number of bytes taken; the rest (at most kTagCarry, only
  // when not final) must come again at the start of the next piece.
  size_t Scan(const char* piece, size_t n, bool final) {
    const char* p = piece;
    const char* const end = piece + n;
    while (p < end && !(iv_ == kClosed && ae_ == kClosed)) {
      const char* tag = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
      if (tag == nullptr) tag = end;
      TakeValue(p, static_cast<size_t>(tag - p), true, true);
      p = tag;
      if (p == end) break;
      const size_t left = static_cast<size_t>(end - p);
      if (left <= kTagCarry && !final) break;
      auto at = [&](const char* name, size_t length) { return left >= length && std::memcmp(p, name, length) == 0; };
      const uint64_t position = offset_ + static_cast<uint64_t>(p - piece);
      if (ae_ == kOpen && at("</AE>", 5)) {
        TakeValue(p, 5, true, false);
        ae_ = kClosed;
        aeEnd_ = position;
        p += 5;
      } else if (iv_ == kOpen && at("</IV>", 5)) {
        TakeValue(p, 5, false, true);
        CloseIv();
        p += 5;
      } else if (iv_ == kSeeking && at("<IV>", 4)) {
        TakeValue(p, 4, false, true);
        iv_ = kOpen;
        p += 4;
      } else if (ae_ == kSeeking && at("<AE>", 4)) {
        TakeValue(p, 4, true, false);
        ae_ = kOpen;
        aeStart_ = position + 4;
        // With the IV still to come the value is read again at the end; an
        // IV element still open holds "<AE>" and fails anyway.
        decoding_ = iv_ == kClosed && ivUsable_;
        p += 4;
      } else {
        TakeValue(p, 1, true, true);
        ++p;
      }
    }
    if (iv_ == kClosed && ae_ == kClosed) p = end;
    offset_ += static_cast<uint64_t>(p - piece);
    return static_cast<size_t>(p - piece);
  }

  // Whether the AE value must be handed over again (DecodeValue) once the
  // whole text has been scanned: it came before a usable IV.
  bool ValueAgain() const { return !decoding_ && iv_ == kClosed && ivUsable_ && ae_ == kClosed; }
  uint64_t valueStart() const { return aeStart_; }
  uint64_t valueLength() const { return aeEnd_ - aeStart_; }
  void StartValueAgain() { decoding_ = true; }
  // A piece of the AE value (in order).
  void DecodeValue(const char* piece, size_t n) { Decode(piece, n); }

  // The status of the text, decided as Decrypt decides it; the sink's first
  // failure when the text is sound.
  int Finish() {
    if (iv_ != kClosed) return TOL_ERR_TAG_NOT_FOUND;
    if (!ivUsable_) return TOL_ERR_VALUE_TOO_LONG;
    if (ae_ != kClosed) return TOL_ERR_TAG_NOT_FOUND;
    size_t cipherLength = 0;
    if (decoder_.Finish(&cipherLength) != 0 || cipherLength == 0) return TOL_ERR_BASE64;
    if (cipherLength % 16 != 0) return TolMapMbedError(MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH);
    return sinkStatus_;
  }
  size_t clearLength() const { return clearLength_; }

 private:
  enum State { kSeeking, kOpen, kClosed };

  // Bytes that lie inside the open elements among those named.
  void TakeValue(const char* bytes, size_t n, bool iv, bool ae) {
    if (n == 0) return;
    if (iv && iv_ == kOpen) {
      const size_t room = sizeof ivText_ - 1 - ivLength_ < n ? sizeof ivText_ - 1 - ivLength_ : n;
      if (ivLength_ < sizeof ivText_ - 1) std::memcpy(ivText_ + ivLength_, bytes, room);
      ivLength_ = ivLength_ + n > sizeof ivText_ - 1 ? sizeof ivText_ - 1 : ivLength_ + n;
    }
    if (ae && ae_ == kOpen && decoding_) Decode(bytes, n);
  }

  // 32 hex digits make the IV; anything else (longer than 64 characters
  // included) fails with -70.
  void CloseIv() {
    iv_ = kClosed;
    ivUsable_ = ivLength_ == kIvDigits;
    for (size_t i = 0; ivUsable_ && i < kIvDigits; ++i) ivUsable_ = IsHexDigit(ivText_[i]);
    if (!ivUsable_) return;
    ivText_[kIvDigits] = '\0';
    size_t count = 0;
    job_.utils().DeHexadecimalise(ivText_, iv_bytes_, &count);
  }

  // Base64 into whole cipher blocks, deciphered in place; the clear text
  // goes on up to its first zero byte, the rest is only checked and counted.
  void Decode(const char* bytes, size_t n) {
    while (n > 0 && !decoder_.failed()) {
      const size_t part = n < kDecodePiece ? n : kDecodePiece;
      unsigned char* area = work_.data();
      held_ += decoder_.Feed(bytes, part, area + held_);
      bytes += part;
      n -= part;
      const size_t whole = held_ / 16 * 16;
      if (!clearEnded_ && whole > 0) {
        TolAesCbc(&aes_, MBEDTLS_AES_DECRYPT, whole, iv_bytes_, area, area);
        const auto* zero = static_cast<const unsigned char*>(std::memchr(area, 0, whole));
        const size_t keep = zero != nullptr ? static_cast<size_t>(zero - area) : whole;
        clearLength_ += keep;
        const int rc = clear_.Put(reinterpret_cast<const char*>(area), keep);
        if (rc != 0 && sinkStatus_ == 0) sinkStatus_ = rc;
        clearEnded_ = zero != nullptr;
      }
      if (held_ > whole) std::memmove(area, area + whole, held_ - whole);
      held_ -= whole;
    }
  }

  // Characters decoded per step: bounds the work area whatever the piece.
  static constexpr size_t kDecodePiece = size_t{128} << 10;

  AesJob& job_;
  Sink& clear_;
  TolAesKey aes_;
  TolBase64Decoder decoder_;
  TolSecureArea work_;  // cipher bytes deciphered in place
  size_t held_ = 0;     // bytes in work_ short of a whole block
  State iv_ = kSeeking;
  State ae_ = kSeeking;
  char ivText_[kIvValueLimit + 2] = {};  // one more than the limit: too long
  size_t ivLength_ = 0;
  bool ivUsable_ = false;
  unsigned char iv_bytes_[16] = {};
  bool decoding_ = false;
  bool clearEnded_ = false;
  size_t clearLength_ = 0;
  int sinkStatus_ = 0;
  uint64_t offset_ = 0;
  uint64_t aeStart_ = 0;
  uint64_t aeEnd_ = 0;
};

// Decrypts the AES text form held in text (zero-terminated, length bytes) in
// place; *clear then points into text at the clear text, followed by a zero
// byte.
int Decrypt(AesJob& job, char* text, size_t length, std::string_view* clear) {
  TolAesKey aes;
  int rc = aes.Set(MBEDTLS_AES_DECRYPT, job.key(), 256);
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

  rc = TolAesCbc(&aes, MBEDTLS_AES_DECRYPT, cipherLength, iv, bytes, bytes);
  if (rc != 0) return TolMapMbedError(rc);
  const size_t clearLength = strnlen(reinterpret_cast<const char*>(bytes), cipherLength);
  bytes[clearLength] = '\0';
  *clear = std::string_view(reinterpret_cast<const char*>(bytes), clearLength);
  return TOL_OK;
}

// Bytes read from the input file per step.
constexpr size_t kReadPiece = kTol2AesFilePiece;

// Hands the text of an open input file (from its current position, length
// bytes at most, up to its first zero byte) to the reader in pieces, then
// its AE value a second time when that came before the IV.
int ReadForm(TypV2FileRef& file, uint64_t length, FormReader& reader) {
  constexpr size_t kCarry = FormReader::kTagCarry;
  const size_t pieceSize = length < kReadPiece ? static_cast<size_t>(length) : kReadPiece;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCarry + pieceSize]);
  if (!buffer) return TOL_ERR_NO_MEMORY;
  char* const data = buffer.get() + kCarry;
  auto* const bytes = reinterpret_cast<unsigned char*>(data);
  FileSource source(file, length);
  size_t kept = 0;  // bytes that may begin a tag, just before data
  for (;;) {
    size_t got = 0;
    int rc = source.Pull(bytes, pieceSize, &got);
    if (rc != 0) return rc;
    char* const piece = data - kept;
    const size_t n = kept + got;
    const size_t taken = reader.Scan(piece, n, got == 0);
    if (got == 0) break;
    kept = n - taken;
    std::memmove(data - kept, piece + taken, kept);
  }
  if (!reader.ValueAgain()) return TOL_OK;
  int rc = file.SetFilePos(reader.valueStart());
  if (rc != 0) return rc;
  FileSource value(file, reader.valueLength());
  reader.StartValueAgain();
  for (;;) {
    size_t got = 0;
    rc = value.Pull(bytes, pieceSize, &got);
    if (rc != 0) return rc;
    if (got == 0) return TOL_OK;
    reader.DecodeValue(data, got);
  }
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

  if (mode != 1 && mode != 2) {
    // Neither encrypts nor decrypts: an empty output.
    if (verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
    rc = file->CloseDF();
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    if (rc != 0) return rc;
    return output.Commit(verbose);
  }

  // Decryption, and in mode 2 encryption under the new password, stream from
  // the input file to the output file.
  if (verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
  const bool again = mode == 2 && newPassword != nullptr;
  AesJob job, newJob;
  rc = job.Init(password);
  if (rc == 0 && again) rc = newJob.Init(newPassword);
  if (rc != 0) {
    if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
    return rc;
  }
  Encryptor encryptor(output);
  // The clear text goes into the output, or into the new encryption; a
  // failure there counts only once the old form has passed every check.
  struct ToEncryptor : Sink {
    Encryptor& e;
    int status = 0;
    explicit ToEncryptor(Encryptor& to) : e(to) {}
    int Put(const char* data, size_t n) override {
      if (status == 0) status = e.Put(data, n);
      return TOL_OK;
    }
  } toEncryptor(encryptor);
  Sink& clear = again ? static_cast<Sink&>(toEncryptor) : static_cast<Sink&>(output);
  FormReader reader(job, clear);
  rc = reader.Begin(length);
  // The clear text is at most three quarters of the form.
  if (rc == 0 && again) toEncryptor.status = encryptor.Begin(newJob, length / 4 * 3 + 3);
  if (rc == 0) rc = ReadForm(*file, length, reader);
  if (rc == 0) rc = file->CloseDF();
  if (rc == 0) rc = reader.Finish();
  if (verbose == 1) std::printf("Tol2Aes==%d\n", rc);
  if (rc != 0) return rc;

  if (again) {
    int encryptStatus = toEncryptor.status;
    if (encryptStatus == 0) encryptStatus = encryptor.Finish(verbose);
    if (verbose == 1) std::printf("Tol2Aes==%d\n", encryptStatus);
    if (encryptStatus != 0) return encryptStatus;
    // Neither the clear text nor the new password is shown: its length, and
    // the password masked, keep their places. The new form is read back from
    // the output being made.
    std::printf("in (%zu octets)\n", reader.clearLength());
    std::printf("%s\n", std::string(std::strlen(newPassword), '*').c_str());
    std::printf("out  ");
    output.CopyTo(stdout);
    std::printf("\n");
  }
  return output.Commit(verbose);
}

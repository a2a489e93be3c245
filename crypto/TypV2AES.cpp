/*
 * Wraps mbedTLS AES-256-CBC for buffers and builds whole-file encipherment on it. Both file
 * directions go through FileRun, whose Start checks the key, opens the input and stages the output
 * in that order; they then loop over chunks, feeding the clear bytes to a running SHA-1 and
 * carrying one IV from chunk to chunk. The output is committed as the last step, after the digest
 * has been written or compared, so an earlier error leaves the target file alone.
 */
#include "TypV2AES.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "TolAesCbc.h"
#include "TolFiles.h"
#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolMbedErrors.h"
#include "TolStatus.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

// --- TypV2AES ---

int TypV2AES::InitCreate(TypV2InstanceCreator* creator) {
  creator_ = creator;
  return TOL_OK;
}

int TypV2AES::Kill() {
  return TOL_OK;
}

// The one path to the cipher for the four public methods. iv is advanced in place, so whether a
// caller's IV changes depends on whether its own or a copy is passed. A negative length is refused
// before the cast to size_t, which would turn it into a huge count.
int TypV2AES::Run(int mode, unsigned char* in, int64_t length, unsigned char* iv, const unsigned char* key,
                  unsigned char* out) {
  if (in == nullptr || out == nullptr || iv == nullptr || key == nullptr || length < 0) {
    return TOL_ERR_DATA_ABSENT;
  }
  // The key schedule is set up afresh for every call and wiped after it.
  TolAesKey aes;
  int rc = aes.Set(mode, key, 256);
  if (rc == 0) rc = TolAesCbc(&aes, mode, static_cast<size_t>(length), iv, in, out);
  return TolMapMbedError(rc);
}

int TypV2AES::crypter(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                      unsigned char* out) {
  // Checked here because the copy below reads iv before Run can test it.
  if (iv == nullptr) return TOL_ERR_DATA_ABSENT;
  unsigned char copy[16];
  std::memcpy(copy, iv, sizeof copy);
  return Run(MBEDTLS_AES_ENCRYPT, in, length, copy, key, out);
}

int TypV2AES::decrypter(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                        unsigned char* out) {
  if (iv == nullptr) return TOL_ERR_DATA_ABSENT;
  unsigned char copy[16];
  std::memcpy(copy, iv, sizeof copy);
  return Run(MBEDTLS_AES_DECRYPT, in, length, copy, key, out);
}

int TypV2AES::cryptershunk(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                           unsigned char* out) {
  return Run(MBEDTLS_AES_ENCRYPT, in, length, iv, key, out);
}

int TypV2AES::decryptershunk(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                             unsigned char* out) {
  return Run(MBEDTLS_AES_DECRYPT, in, length, iv, key, out);
}

int TypV2AES::zeroiv(unsigned char* iv) {
  if (iv != nullptr) std::memset(iv, 0, 16);
  return TOL_OK;
}

// --- TypV2AESInstallKeys ---

namespace {

// A multiple of kBlock, so only the last chunk of a file can need padding and the chunks join into
// one stream.
constexpr size_t kChunk = 1024;
constexpr size_t kBlock = 32;
constexpr size_t kKeyBytes = 32;
constexpr size_t kKeyDigits = 2 * kKeyBytes;
constexpr size_t kMaxPath = 255;

// Key material and clear text held by one file operation, wiped on the way out.
struct Secrets {
  unsigned char key[kKeyBytes] = {};
  unsigned char in[kChunk + kBlock] = {};
  unsigned char out[kChunk + kBlock] = {};
  ~Secrets() {
    mbedtls_platform_zeroize(key, sizeof key);
    mbedtls_platform_zeroize(in, sizeof in);
    mbedtls_platform_zeroize(out, sizeof out);
  }
};

// Exactly 64 hexadecimal digits, checked before anything is decoded.
int DecodeKey(TypV2InstanceCreator* creator, const char* hexKey, unsigned char* key) {
  // Looking at up to 65 characters is enough to tell a key of 64 from a longer one without reading
  // further.
  if (hexKey == nullptr || strnlen(hexKey, kKeyDigits + 1) != kKeyDigits) return TOL_ERR_KEY_TEXT_LENGTH;
  for (size_t i = 0; i < kKeyDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(hexKey[i]))) return TOL_ERR_KEY_TEXT_LENGTH;
  }
  auto utils = TolHold(creator->newTypV2Utils());
  int rc = utils.InitCreate();
  if (rc != TOL_OK) return rc;
  size_t count = 0;
  utils->DeHexadecimalise(hexKey, key, &count);
  return count == kKeyBytes ? TOL_OK : TOL_ERR_KEY_TEXT_LENGTH;
}

// Compares device and inode rather than the paths, so a link or another spelling of the same path
// is recognised. False when either file cannot be examined, as for an output that does not exist
// yet.
bool SameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opens the input for reading and takes its length, positioned at 0.
int OpenInput(TolHolder<TypV2FileRef>& file, const char* name, uint64_t* length) {
  int rc = file.InitCreate();
  if (rc == TOL_OK) rc = file->SetFileName(name);
  if (rc == TOL_OK) rc = file->OpenDF(0);
  if (rc == TOL_OK) rc = file->GetLength(length);
  if (rc == TOL_OK) rc = file->SetFilePos(0);
  return rc;
}

// The output replaces outFile by the library's one rule (TolReplacingFile):
// a failed or killed run leaves whatever outFile held, and nothing else.
class StagedOutput {
 public:
  int Open(const char* inFile, const char* outFile) {
    if (outFile == nullptr || strnlen(outFile, kMaxPath + 1) > kMaxPath) return TOL_ERR_FILE_NAME;
    // Writing over the input would destroy it before it is read.
    if (SameFile(inFile, outFile)) return TOL_ERR_OPEN_FAILED;
    file_ = std::make_unique<TolReplacingFile>(outFile, false);
    return file_->Open();
  }
  int Write(const unsigned char* data, size_t length) {
    return file_ ? file_->Write(data, length) : TOL_ERR_NOT_OPEN;
  }
  // Puts the new file in place of outFile.
  int Commit() { return file_ ? file_->Commit() : TOL_ERR_NOT_OPEN; }

 private:
  std::unique_ptr<TolReplacingFile> file_;
};

// What both directions hold around their chunk loop: the key and work areas,
// the AES object, the open input, the staged output and the running SHA-1.
struct FileRun {
  explicit FileRun(TypV2InstanceCreator* maker) : creator(maker) { mbedtls_sha1_init(&sha); }
  ~FileRun() {
    if (input) input->CloseDF();
    mbedtls_sha1_free(&sha);
  }
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  // wholeBlocks: the input must be whole 32-byte blocks (deciphering).
  int Start(const char* inFile, const char* outFile, const char* hexKey, bool wholeBlocks) {
    // The key is judged before any file is touched, and the input is opened before the output is
    // staged, so a bad key or a missing input stops the run before the output is involved.
    int rc = DecodeKey(creator, hexKey, s.key);
    if (rc != TOL_OK) return rc;
    aes = TolHold(creator->newTypV2AES());
    rc = aes.InitCreate(creator);
    if (rc != TOL_OK) return rc;
    input = TolHold(creator->newTypV2FileRef());
    rc = OpenInput(input, inFile, &length);
    // An empty file passes here, as 0 is a multiple of 32; DeChiffrerfichier then fails it for
    // want of a check block.
    if (rc == TOL_OK && wholeBlocks && length % kBlock != 0) rc = TOL_ERR_FILE_LENGTH_32;
    if (rc != TOL_OK) return rc;
    aes->zeroiv(iv);
    rc = output.Open(inFile, outFile);
    if (rc == TOL_OK) rc = TolMapMbedError(TolSha1Starts(&sha));
    return rc;
  }

  TypV2InstanceCreator* creator;
  Secrets s;
  TolHolder<TypV2AES> aes;
  TolHolder<TypV2FileRef> input;
  uint64_t length = 0;
  unsigned char iv[16] = {};
  StagedOutput output;
  mbedtls_sha1_context sha;
};

}  // namespace

int TypV2AESInstallKeys::InitCreate(TypV2InstanceCreator* creator) {
  creator_ = creator;
  return TOL_OK;
}

int TypV2AESInstallKeys::Kill() { return TOL_OK; }

int TypV2AESInstallKeys::Chiffrerfichier(const char* inFile, const char* outFile, const char* hexKey) {
  if (creator_ == nullptr) return TOL_ERR_NO_MEMORY;
  FileRun run(creator_);
  int rc = run.Start(inFile, outFile, hexKey, false);
  Secrets& s = run.s;

  for (uint64_t done = 0; rc == TOL_OK && done < run.length;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk, run.length - done));
    rc = run.input->Read(s.in, count);
    if (rc != TOL_OK) break;
    // Rounds up to whole 32-byte blocks: 76 bytes give (76 + 31) / 32 * 32 = 96, and a full 1024
    // stays 1024. The added spaces are hashed and enciphered like the data, and deciphering does
    // not remove them, so a 1100-byte file comes back as 1120 bytes.
    const size_t padded = (count + kBlock - 1) / kBlock * kBlock;
    std::memset(s.in + count, ' ', padded - count);
    done += count;
    rc = TolMapMbedError(TolSha1Update(&run.sha, s.in, padded));
    if (rc == TOL_OK) rc = run.aes->cryptershunk(s.in, static_cast<int64_t>(padded), run.iv, s.key, s.out);
    if (rc == TOL_OK) rc = run.output.Write(s.out, padded);
  }
  if (rc == TOL_OK) {
    // SHA-1 fills 20 of the 32 bytes and the other 12 stay zero. The block continues the same CBC
    // stream, so a 1100-byte input gives 1120 + 32 = 1152 bytes, and an empty one gives this block
    // alone.
    unsigned char check[kBlock] = {};
    rc = TolMapMbedError(TolSha1Finish(&run.sha, check));
    if (rc == TOL_OK) rc = run.aes->cryptershunk(check, kBlock, run.iv, s.key, s.out);
    if (rc == TOL_OK) rc = run.output.Write(s.out, kBlock);
  }
  if (rc == TOL_OK) rc = run.output.Commit();
  return rc;
}

int TypV2AESInstallKeys::DeChiffrerfichier(const char* inFile, const char* outFile, const char* hexKey) {
  if (creator_ == nullptr) return TOL_ERR_NO_MEMORY;
  FileRun run(creator_);
  int rc = run.Start(inFile, outFile, hexKey, true);
  Secrets& s = run.s;

  unsigned char check[kBlock] = {};
  bool haveCheck = false;
  for (uint64_t done = 0; rc == TOL_OK && done < run.length;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk, run.length - done));
    rc = run.input->Read(s.in, count);
    if (rc != TOL_OK) break;
    done += count;
    rc = run.aes->decryptershunk(s.in, static_cast<int64_t>(count), run.iv, s.key, s.out);
    if (rc != TOL_OK) break;
    size_t keep = count;
    // Example with 1056 bytes: after the first chunk done is 1024, not above 1056 - 32, so all of
    // it is data; the second chunk is 32 bytes, keep becomes 0 and only the check block is taken.
    // The subtraction cannot wrap, because a length that enters the loop is at least 32.
    if (done > run.length - kBlock) {
      // This chunk ends with the check block (lengths are multiples of 32).
      keep = count - kBlock;
      std::memcpy(check, s.out + keep, kBlock);
      haveCheck = true;
    }
    rc = TolMapMbedError(TolSha1Update(&run.sha, s.out, keep));
    if (rc == TOL_OK && keep > 0) rc = run.output.Write(s.out, keep);
  }
  if (rc == TOL_OK) {
    unsigned char digest[20];
    rc = TolMapMbedError(TolSha1Finish(&run.sha, digest));
    // Clear text has already gone to the staged file by now; this comparison decides whether it
    // may be committed. Only the 20 digest bytes count, not the 12 that follow them.
    if (rc == TOL_OK && (!haveCheck || std::memcmp(digest, check, sizeof digest) != 0)) {
      rc = TOL_ERR_FILE_CHECK;
    }
  }
  mbedtls_platform_zeroize(check, sizeof check);
  if (rc == TOL_OK) rc = run.output.Commit();
  return rc;
}

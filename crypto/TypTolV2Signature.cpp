/*
 * Signs data with a user's RSA private key and writes the result as a small XML element.
 * InitCreate stores the names and password and makes two helpers; the key file is searched for and
 * parsed at the first Signer or Crypter call, then stays loaded until FreePrivateKey or Kill.
 * Signer signs a SHA-512 digest, Crypter the bytes as given, and GetSignatureXMLLight picks one by
 * mode and wraps the base64. Mode 3 of the derived class needs no private key. In the AES program
 * the base class gives an empty element.
 */
#include "TypTolV2Signature.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include "TolHolder.h"
#include "TolKeyFiles.h"
#include "TolMbedCompat.h"
#include "TolMbedErrors.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypKeyUtils.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kMaxDigestInput = 1000000000ULL;
// Four characters per started group of three bytes, plus the NUL, must fit: 3069 bytes give 4092
// and pass, 3070 give 4096 and fail.
constexpr size_t kBase64Limit = 4096;  // including the terminating NUL

// Base64 with a line feed after every character i where (i + 3) mod 60 == 59,
// so the first line (after "<S>") holds 60 characters like the others.
int base64Lines(const unsigned char* data, size_t length, std::string& out) {
  std::vector<unsigned char> b64(16384, 0);
  size_t olen = 0;
  if (mbedtls_base64_encode(b64.data(), kBase64Limit, &olen, data, length) != 0)
    return TOL_ERR_BASE64;
  out.clear();
  for (size_t i = 0; i < olen; ++i) {
    out.push_back(static_cast<char>(b64[i]));
    // The first break follows i = 56, that is 57 characters, which with the 3 of "<S>" make 60;
    // the next follows i = 116. Base64 lengths are multiples of 4, so the text itself never ends
    // on a break.
    if ((i + 3) % 60 == 59) out.push_back('\n');
  }
  return 0;
}

}  // namespace

int TypTolV2Signature::InitCreate(TypV2InstanceCreator* creator, const char* keyName,
                                  const char* keyFolder, const char* password) {
  // All of this is set before any check can fail, so that Kill can run after an InitCreate that
  // stopped half-way. The creator is borrowed and is not released here.
  fcreator = creator;
  futils = nullptr;
  fkeyutils = nullptr;
  fkeyloaded = 0;
  std::memset(fkeyname, 0, sizeof fkeyname);
  std::memset(fkeyfolder, 0, sizeof fkeyfolder);
  std::memset(fpassword, 0, sizeof fpassword);
  std::memset(fkeyfilename, 0, sizeof fkeyfilename);
  mbedtls_pk_init(&fkey);

  int ret = 0;
  // Name and folder are both checked before the status is looked at; when both are refused, the
  // folder's code is the one returned.
  if (keyName == nullptr || std::strlen(keyName) >= 40)
    ret = TOL_ERR_NAME;
  else
    std::memcpy(fkeyname, keyName, std::strlen(keyName) + 1);
  if (keyFolder == nullptr || std::strlen(keyFolder) >= 2048)
    ret = TOL_ERR_FOLDER;
  else
    std::memcpy(fkeyfolder, keyFolder, std::strlen(keyFolder) + 1);

  if (ret == 0 && creator == nullptr) ret = TOL_ERR_NO_MEMORY;
  if (ret == 0) {
    futils = creator->newTypV2Utils();
    ret = futils == nullptr ? TOL_ERR_NO_MEMORY : futils->InitCreate();
  }
  if (ret == 0) {
    fkeyutils = creator->newTypKeyUtils();
    ret = fkeyutils == nullptr ? TOL_ERR_NO_MEMORY : fkeyutils->InitCreate(creator);
  }
  if (ret != 0) return ret;
  // Comes last and decides the final status. A null password is refused, so a key without one
  // needs an empty text.
  return SetPassword(password);
}

int TypTolV2Signature::Kill() {
  FreePrivateKey();
  ZeroPassword();
  TolKillDelete(fkeyutils);
  TolKillDelete(futils);
  return 0;
}

// A refused password leaves the former one in place. A key that is already loaded is not affected:
// the new password counts at the next parse, after FreePrivateKey.
int TypTolV2Signature::SetPassword(const char* password) {
  if (password == nullptr) return TOL_ERR_PASSWORD;
  const size_t len = std::strlen(password);
  if (len >= sizeof fpassword) return TOL_ERR_PASSWORD;
  std::memset(fpassword, 0, sizeof fpassword);
  std::memcpy(fpassword, password, len);
#ifndef TOL_VARIANT_AESPUB
  // Keys in the field were protected with these characters replaced.
  for (size_t i = 0; i < len; ++i) {
    // "a-b#1" becomes "a_b_1". The loop must stop at len, because strchr also finds the
    // terminating zero of its list and would turn the padding into "_".
    if (std::strchr("#$&*-=@", fpassword[i]) != nullptr) fpassword[i] = '_';
  }
#endif
  return 0;
}

int TypTolV2Signature::ZeroPassword() {
  mbedtls_platform_zeroize(fpassword, sizeof fpassword);
  return 0;
}

// Finds the newest-lettered key file of the current year code, parses it with the stored password
// and accepts only an RSA key that passes its own check. On failure the context is left empty and
// fkeyloaded stays 0, so a later call tries again from the search.
int TypTolV2Signature::LoadPrivateKey() {
  if (fkeyloaded == 1) return 0;
  if (fkeyutils == nullptr) return TOL_ERR_NO_MEMORY;
  char found[64] = {0};
  int ret = fkeyutils->GetSignPrivateKey(fkeyname, fkeyfolder, found);
  if (ret != 0) return ret;
  // Checked before the copy, since the search area may be larger than the field. The name is kept
  // because the XML element is built from it later.
  if (std::strlen(found) >= sizeof fkeyfilename) return TOL_ERR_NAME;
  std::memcpy(fkeyfilename, found, std::strlen(found) + 1);

  const std::string path = std::string(fkeyfolder) + fkeyfilename;
  mbedtls_pk_free(&fkey);
  mbedtls_pk_init(&fkey);
  ret = TolParseKeyFile(&fkey, path.c_str(), fpassword);
  if (ret == 0 && mbedtls_pk_get_type(&fkey) != MBEDTLS_PK_RSA) ret = TOL_ERR_PRIVATE_KEY_LOAD;
  if (ret == 0 && mbedtls_rsa_check_privkey(mbedtls_pk_rsa(fkey)) != 0)
    ret = TOL_ERR_PRIVATE_KEY_LOAD;
  if (ret != 0) {
    mbedtls_pk_free(&fkey);
    mbedtls_pk_init(&fkey);
    // A file that cannot be read, or a form mbed TLS does not read, says
    // nothing of the password.
    if (ret == MBEDTLS_ERR_PK_FILE_IO_ERROR || ret == MBEDTLS_ERR_PK_ALLOC_FAILED ||
        TolMbedFeatureUnavailable(ret))
      return TOL_ERR_PRIVATE_KEY_LOAD;
    // A wrong or missing password on an encrypted key.
    int mapped = TolMapMbedError(ret);
    // A key that parsed but is not RSA, or fails its check, skips the second parse: its password
    // did open it.
    if (ret != TOL_ERR_PRIVATE_KEY_LOAD && mapped != TOL_DEP_KEY_PASSWORD_MISMATCH &&
        mapped != TOL_DEP_KEY_PASSWORD_REQUIRED) {
      // A wrong password can decipher into bytes that pass for the start of a
      // key and then fail to parse: an encrypted key that does not parse with
      // the password did not open with it.
      mapped = TolMapMbedError(TolParseKeyFile(&fkey, path.c_str(), nullptr));
      mbedtls_pk_free(&fkey);
      mbedtls_pk_init(&fkey);
    }
    return mapped == TOL_DEP_KEY_PASSWORD_MISMATCH || mapped == TOL_DEP_KEY_PASSWORD_REQUIRED
               ? TOL_ERR_WRONG_KEY_PASSWORD
               : TOL_ERR_PRIVATE_KEY_LOAD;
  }
  fkeyloaded = 1;
  return 0;
}

// The context is initialised again after the release, so this may be called twice or be followed
// by LoadPrivateKey.
int TypTolV2Signature::FreePrivateKey() {
  mbedtls_pk_free(&fkey);
  mbedtls_pk_init(&fkey);
  fkeyloaded = 0;
  return 0;
}

int TypTolV2Signature::DigestSHA512(const unsigned char* data, uint64_t length,
                                    unsigned char* digest, uint32_t* digestLength) {
  *digestLength = 0;
  if (length > kMaxDigestInput) return TOL_ERR_TOO_LARGE;
  if (data == nullptr && length > 0) return TOL_ERR_BLOCK_INPUT_ABSENT;
  // Gives a zero-length input a valid address, so a null pointer with length 0 is hashed as the
  // empty message.
  static const unsigned char empty = 0;
  if (TolSha512(length ? data : &empty, static_cast<size_t>(length), digest) != 0)
    return TOL_ERR_TOO_LARGE;
  *digestLength = 64;
  return 0;
}

// Does no hashing, whatever the caller passes, and does not load the key: LoadPrivateKey must have
// succeeded before. The block needs room for the modulus length, 256 bytes for a 2048-bit key,
// which is also the length reported.
int TypTolV2Signature::SignDigestSHA512(const unsigned char* bytes, uint32_t length,
                                        unsigned char* block, uint32_t* blockLength) {
  *blockLength = 0;
  if (bytes == nullptr && length > 0) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (fkeyloaded != 1) return TOL_ERR_RSA_PRIVATE;
  mbedtls_rsa_context* rsa = mbedtls_pk_rsa(fkey);
  const size_t k = mbedtls_rsa_get_len(rsa);
  if (k > TOL_SIGN_BLOCK_MAX) return TOL_ERR_SIGNATURE_TOO_LONG;
  static const unsigned char empty = 0;
  if (TolRsaSignRaw(rsa, length, length ? bytes : &empty, block) != 0)
    return TOL_ERR_RSA_PRIVATE;
  *blockLength = static_cast<uint32_t>(k);
  return 0;
}

// Loads the key before hashing, so a missing key or wrong password is reported ahead of an input
// that is too large or absent.
int TypTolV2Signature::Signer(const unsigned char* data, uint32_t length, unsigned char* block,
                              uint32_t* blockLength) {
  *blockLength = 0;
  int ret = LoadPrivateKey();
  if (ret != 0) return ret;
  unsigned char digest[64];
  uint32_t digestLength = 0;
  ret = DigestSHA512(data, length, digest, &digestLength);
  if (ret == 0 && digestLength == 64) ret = SignDigestSHA512(digest, 64, block, blockLength);
  mbedtls_platform_zeroize(digest, sizeof digest);
  return ret;
}

// Hands the caller's bytes to the key without a digest, so the result differs from Signer's for
// the same data.
int TypTolV2Signature::Crypter(const unsigned char* data, uint32_t length, unsigned char* block,
                               uint32_t* blockLength) {
  *blockLength = 0;
  int ret = LoadPrivateKey();
  if (ret != 0) return ret;
  return SignDigestSHA512(data, length, block, blockLength);
}

#if defined(TOL_VARIANT_SIGN) || defined(TOL_VARIANT_AESPUB)

int TypTolV2Signature::GetSignatureXMLLight(const unsigned char* data, uint32_t length,
                                            char* output, int64_t mode) {
  if (output == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  output[0] = '\0';
  std::vector<unsigned char> block(TOL_SIGN_BLOCK_MAX, 0);
  uint32_t blockLength = 0;
  // Only mode 1 signs a digest; every other value that arrives here signs the data itself.
  int ret = mode == 1 ? Signer(data, length, block.data(), &blockLength)
                      : Crypter(data, length, block.data(), &blockLength);
  if (ret == 0 && blockLength > TOL_SIGN_BLOCK_MAX) ret = TOL_ERR_SIGNATURE_TOO_LONG;
  std::string b64;
  if (ret == 0) ret = base64Lines(block.data(), blockLength, b64);
  if (ret != 0) return ret;

  std::string name(fkeyfilename);
  // Drops the ".key" ending: "bob.c.118.key" gives "bob.c.118". The field is filled by
  // LoadPrivateKey, which has succeeded by this point.
  if (name.size() > 4) name.resize(name.size() - 4);
  const std::string element = "<SIGN><N>" + name + "</N>\n<S>" + b64 + "</S></SIGN>";
  // No size is passed, so the caller must have room for the whole element. A 256-byte signature
  // alone takes 344 characters and 5 line breaks.
  std::memcpy(output, element.c_str(), element.size() + 1);
  return 0;
}

#else

// The AES program carries no signer: its element is always empty.
int TypTolV2Signature::GetSignatureXMLLight(const unsigned char*, uint32_t, char* output, int64_t) {
  // An absent output is accepted here, while the signing builds refuse it.
  if (output != nullptr) output[0] = '\0';
  std::vector<unsigned char> work;
  try {
    work.resize(4096);
  } catch (const std::bad_alloc&) {
    return TOL_ERR_NO_MEMORY;
  }
  return 0;
}

#endif

int TypTolV1V2Signature::GetSignatureXMLLight(const unsigned char* data, uint32_t length,
                                              char* output, int64_t mode) {
  // Mode 3 carries the bare digest instead of a signature, so no key file is read. Its name is the
  // one given to InitCreate, without letter or year code. The 64 digest bytes become 88
  // characters, on lines of 57 and 31.
  if (mode != 3) return TypTolV2Signature::GetSignatureXMLLight(data, length, output, mode);
  if (output == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  output[0] = '\0';
  unsigned char digest[64];
  uint32_t digestLength = 0;
  int ret = DigestSHA512(data, length, digest, &digestLength);
  std::string b64;
  if (ret == 0) ret = base64Lines(digest, digestLength, b64);
  if (ret != 0) return ret;
  const std::string element =
      std::string("<SIGN><V>1</V><N>") + fkeyname + "</N>\n<S>" + b64 + "</S></SIGN>";
  std::memcpy(output, element.c_str(), element.size() + 1);
  return 0;
}

int Tol2GetSignatureXMLLight(const char* text, const char* keyName, const char* password,
                             const char* keyFolder, char* output) {
  if (text == nullptr) return TOL_ERR_INPUT_ABSENT;
  // Declared before signer, so that it outlives the object holding a pointer to it.
  auto factory = TolNewFactory<TolEntryFactory>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  // Killed and deleted on every road, also when InitCreate stopped half-way.
  auto signer = TolHold(factory->newTypTolV2Signature());
  int ret = signer.InitCreate(factory.get(), keyName, keyFolder, password);
  // Mode 0 signs the text itself, without its zero byte and without a digest.
  if (ret == 0)
    ret = signer->GetSignatureXMLLight(reinterpret_cast<const unsigned char*>(text),
                                       static_cast<uint32_t>(std::strlen(text)), output, 0);
  return ret;
}

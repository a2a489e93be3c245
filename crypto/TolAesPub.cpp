/*
 * Seals a text for the holder of an RSA certificate and opens it again. Sealing zero-pads the
 * text, enciphers it with a fresh random AES key, encloses that key in an RSA block and writes
 * both as Base64 in one XML element beside the certificate's name. Opening takes the three values
 * back out, derives the private key's file name from the certificate's, recovers the AES key and
 * deciphers. The two directions share no state; they depend on the same tags, the 32-byte key
 * length and the zero padding, so a change to one of these in one function must be made in the
 * other.
 */
#include "TolAesPub.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include "TolAesCbc.h"
#include "TolHolder.h"
#include "TolKeyFiles.h"
#include "TolMbedCompat.h"
#include "TolMbedErrors.h"
#include "TolRandom.h"
#include "TolSafeName.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// Equals 313 AES blocks, so a text of 5007 bytes (padded to 5008) still passes this check. The
// Base64 and element limits that follow are tighter.
constexpr size_t kCipherMax = 5008;
// Base64 turns 3744 cipher bytes into 4992 characters, which fit with the NUL; the next block
// makes 3760 bytes and 5016 characters, which do not.
constexpr size_t kBase64Limit = 5000;  // including the terminating NUL
constexpr size_t kPathMax = 2048;
constexpr size_t kKeyLength = 32;
constexpr int kNameMax = 100;
constexpr int kValueMax = 5000;
constexpr size_t kDecryptedMax = 2018;

// Zero-filled scratch memory for keys and clear text. The destructor body runs before the vector
// releases its storage, so early returns wipe it too. Do not resize bytes: a reallocation would
// free the old storage unwiped.
struct Wiped {
  std::vector<unsigned char> bytes;
  explicit Wiped(size_t n) : bytes(n, 0) {}
  ~Wiped() { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
};

// Runs one whole message through AES-256-CBC; key must point to 32 bytes and length must be a
// multiple of 16, or the cipher's error comes back through TolMapMbedError.
int aesCbc(int mode, const unsigned char* key, const unsigned char* in, size_t length,
           unsigned char* out) {
  TolAesKey aes;
  // TolAesCbc moves the IV on, so each call starts from its own zeroed copy. A constant IV relies
  // on the key being new for each sealed text.
  unsigned char iv[16] = {0};
  int ret = aes.Set(mode, key, 256);
  if (ret == 0) ret = TolAesCbc(&aes, mode, length, iv, in, out);
  return ret == 0 ? 0 : TolMapMbedError(ret);
}

}  // namespace

// Each failure returns before the final copy, so output then holds the empty string set at the
// start.
int Tol2AesPub(const char* text, const char* certName, const char* folder, char* output,
               int64_t verbose) {
  if (output == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  output[0] = '\0';
  if (text == nullptr || certName == nullptr || folder == nullptr) return TOL_ERR_INPUT_ABSENT;
  const std::string path = std::string(folder) + certName;
  if (path.size() >= kPathMax) return TOL_ERR_FOLDER;
  // The name is a file of the folder: one that would reach outside it is a
  // certificate that cannot be read.
  if (!TolNameIsSafe(certName)) return TOL_ERR_SEAL;

  const size_t length = std::strlen(text);
  // Adds 1 to 16 bytes, a full block when the length is already a multiple: 20 becomes 32, and 16
  // becomes 32 as well. The clear text is therefore followed by at least one zero, which is how
  // the opener finds its end.
  const size_t padded = length + 16 - length % 16;
  if (verbose) {
    std::printf("input data len=%d\n", static_cast<int>(length));
    std::printf("input data len padding=%d\n", static_cast<int>(padded));
  }
  if (padded > kCipherMax) return TOL_ERR_TOO_LARGE;

  // The buffer starts zeroed, so copying only the text leaves the padding in place.
  Wiped clear(padded + 1);
  std::memcpy(clear.data(), text, length);
  Wiped key(kKeyLength);
  int ret = TolRandomBytes(key.data(), kKeyLength);
  if (ret != 0) return ret;
  if (verbose > 0) std::printf("Pass len=%d\n", static_cast<int>(kKeyLength));

  std::vector<unsigned char> cipher(kCipherMax, 0);
  ret = aesCbc(MBEDTLS_AES_ENCRYPT, key.data(), clear.data(), padded, cipher.data());
  if (verbose) std::printf("chiffrement aes result=%d\n", ret);
  if (ret != 0) return ret;

  mbedtls_x509_crt cert;
  mbedtls_x509_crt_init(&cert);
  if (verbose) std::printf("pem path=%s\n", path.c_str());
  ret = TolParseCertificateFile(&cert, path.c_str());
  if (verbose) std::printf("x509parse_crtfile err result=%d\n", ret ? TolMapMbedError(ret) : 0);
  std::vector<unsigned char> block(kCipherMax, 0);
  size_t blockLength = 0;
  if (ret == 0) {
    // The RSA result is as long as the modulus, so a key wider than block has to be refused before
    // encrypting.
    if (mbedtls_pk_get_type(&cert.pk) != MBEDTLS_PK_RSA ||
        mbedtls_pk_get_len(&cert.pk) > block.size()) {
      ret = TOL_ERR_SEAL;
    } else {
      mbedtls_rsa_context* rsa = mbedtls_pk_rsa(cert.pk);
      ret = TolRsaEncrypt(rsa, kKeyLength, key.data(), block.data());
      if (verbose) std::printf("rsa_pkcs1_encrypt err result=%d\n", ret ? TolMapMbedError(ret) : 0);
      // rsa points into cert, so the length must be read before the certificate is freed.
      blockLength = mbedtls_rsa_get_len(rsa);
    }
  }
  mbedtls_x509_crt_free(&cert);
  // Parse, key type and RSA failures all end in this one code; the detail shows only in the
  // verbose output.
  if (ret != 0) return TOL_ERR_SEAL;

  std::vector<unsigned char> sText(kBase64Limit, 0);
  size_t sLength = 0;
  ret = mbedtls_base64_encode(sText.data(), kBase64Limit, &sLength, block.data(), blockLength);
  if (verbose) {
    std::printf("base64 outputlen =%d\n", static_cast<int>(sLength));
    std::printf("base64 outputstrlen =%d\n",
                static_cast<int>(std::strlen(reinterpret_cast<char*>(sText.data()))));
  }
  if (ret != 0) return TOL_ERR_TOO_LARGE;
  std::vector<unsigned char> aedText(kBase64Limit, 0);
  size_t aedLength = 0;
  if (mbedtls_base64_encode(aedText.data(), kBase64Limit, &aedLength, cipher.data(), padded) != 0)
    return TOL_ERR_TOO_LARGE;

  std::string element = "<AESPUB><N>";
  element += certName;
  element += "</N><S>";
  element.append(reinterpret_cast<char*>(sText.data()), sLength);
  element += "</S><AED>";
  element.append(reinterpret_cast<char*>(aedText.data()), aedLength);
  element += "</AED></AESPUB>";
  // The tags take 42 characters. With a 2048-bit key (344 characters of Base64) and an 8-character
  // name, 3440 cipher bytes give 42 + 344 + 8 + 4588 = 4982 and fit, while 3456 give 5002 and are
  // refused.
  if (element.size() >= TOL_AESPUB_ELEMENT_MAX) return TOL_ERR_TOO_LARGE;
  std::memcpy(output, element.c_str(), element.size() + 1);
  return 0;
}

// After the argument and factory checks, steps run only while ret is 0 instead of returning early,
// so the first error is kept and control still reaches the release of pk and the wipe at the end.
int Tol2DeAesPriv(const char* element, const char* password, const char* folder, char* output,
                  int64_t verbose) {
  if (output == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  output[0] = '\0';
  if (element == nullptr || password == nullptr || folder == nullptr) return TOL_ERR_INPUT_ABSENT;
  auto factory = TolNewFactory<TolEntryFactory>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(factory->newTypV2Utils());
  int ret = utils.InitCreate();

  char name[kNameMax + 1] = {0};
  std::vector<char> sText(kValueMax + 1, 0);
  std::vector<char> aedText(kValueMax + 1, 0);
  std::vector<unsigned char> block(kValueMax, 0);
  std::vector<unsigned char> cipher(kValueMax, 0);
  size_t blockLength = 0;
  size_t cipherLength = 0;
  if (ret == 0) ret = utils->ExtractSmallValueFromXMLLight(element, "N", 1, name, 0, kNameMax);
  if (ret == 0 && verbose) std::printf("clef pub utilisee : %s\n", name);
  if (ret == 0)
    ret = utils->ExtractSmallValueFromXMLLight(element, "S", 1, sText.data(), 0, kValueMax);
  if (ret == 0) {
    int r = TolBase64DecodeAsMbed(block.data(), block.size(), &blockLength,
                                  reinterpret_cast<unsigned char*>(sText.data()),
                                  std::strlen(sText.data()));
    // A bad S value is not reported here: the zero length fails the comparison with the RSA length
    // later and gives TOL_ERR_UNSEAL, after any AED or key file error. A bad AED value sets its
    // error at once.
    if (r != 0) blockLength = 0;
    if (verbose) {
      std::printf("block rsa : \n%s\n\n", sText.data());
      std::printf("decode base64 : %d, len=%d\n", r, static_cast<int>(blockLength));
    }
  }
  if (ret == 0)
    ret = utils->ExtractSmallValueFromXMLLight(element, "AED", 1, aedText.data(), 0, kValueMax);
  if (ret == 0) {
    int r = TolBase64DecodeAsMbed(cipher.data(), cipher.size(), &cipherLength,
                                  reinterpret_cast<unsigned char*>(aedText.data()),
                                  std::strlen(aedText.data()));
    if (verbose) {
      std::printf("Data AES : \n%s\n\n", aedText.data());
      std::printf("decode base64 aed : %d, len=%d\n", r, static_cast<int>(cipherLength));
    }
    if (r != 0) ret = TOL_ERR_BASE64;
  }

  std::string keyName(name);
  // The replacement below starts three characters from the end, so a shorter name would make it
  // throw.
  if (ret == 0 && keyName.size() < 4) ret = TOL_ERR_EMPTY_INPUT;
  // The name comes from the element: it must not leave the key folder.
  if (ret == 0 && !TolNameIsSafe(keyName)) ret = TOL_ERR_PRIVATE_KEY_LOAD;
  std::string path;
  if (ret == 0) {
    // Swaps the last three characters whatever they are: "cert.pem" becomes "cert.key".
    keyName.replace(keyName.size() - 3, 3, "key");
    path = std::string(folder) + keyName;
    if (path.size() >= kPathMax) ret = TOL_ERR_FOLDER;
  }

  mbedtls_pk_context pk;
  // Initialised outside the condition because mbedtls_pk_free runs on failed paths too.
  mbedtls_pk_init(&pk);
  Wiped decrypted(kDecryptedMax);
  if (ret == 0) {
    if (verbose) std::printf("Chemin Clef Priv : %s\n", path.c_str());
    int r = TolParseKeyFile(&pk, path.c_str(), password);
    if (r == 0 && mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA) r = TOL_ERR_PRIVATE_KEY_LOAD;
    if (verbose) std::printf("x509parse_keyfile : %d\n", r ? TolMapMbedError(r) : 0);
    if (r != 0) ret = TOL_ERR_PRIVATE_KEY_LOAD;
  }
  if (ret == 0) {
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
    size_t keyLength = 0;
    int r = TOL_ERR_UNSEAL;
    // TolRsaDecrypt is given no input length, so the block must match the modulus exactly, 256
    // bytes for a 2048-bit key; otherwise r keeps TOL_ERR_UNSEAL.
    if (blockLength == mbedtls_rsa_get_len(rsa))
      r = TolRsaDecrypt(rsa, &keyLength, block.data(), decrypted.data(), kDecryptedMax);
    if (verbose)
      std::printf("rsa_pkcs1_decrypt : %d\n",
                  r == 0 || r == TOL_ERR_UNSEAL ? r : TolMapMbedError(r));
    // The sealer always encloses exactly one AES-256 key.
    if (r != 0 || keyLength != kKeyLength)
      ret = TOL_ERR_UNSEAL;
    else if (verbose)
      std::printf("passwordaes : %d octets\n", static_cast<int>(keyLength));
  }
  mbedtls_pk_free(&pk);

  if (ret == 0) {
    // One byte beyond the cipher text holds the NUL that stops strlen when the deciphered bytes
    // contain no zero.
    Wiped clear(cipherLength + 1);
    ret = aesCbc(MBEDTLS_AES_DECRYPT, decrypted.data(), cipher.data(), cipherLength, clear.data());
    if (verbose) std::printf("dechiffrement aes result=%d\n", ret);
    if (ret == 0) {
      clear.data()[cipherLength] = 0;
      const char* clearText = reinterpret_cast<const char*>(clear.data());
      // Copies up to the first zero, which drops the padding. At most cipherLength + 1 bytes are
      // written, and cipherLength cannot exceed kValueMax, so TOL_AESPUB_CLEAR_MAX is enough room.
      std::memcpy(output, clearText, std::strlen(clearText) + 1);
      if (verbose) std::printf("aed en clair=%s\n", clearText);
    }
  }
  mbedtls_platform_zeroize(cipher.data(), cipher.size());
  return ret;
}

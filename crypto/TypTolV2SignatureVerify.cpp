/*
 * Checks a SIGN element against data, or recovers the data carried in its RSA block. Both paths go
 * through readBlock, which cuts N and S out of SIGN, loads the certificate that N names and
 * decodes S; the caller then compares the block with a SHA-512 digest or unpacks its payload.
 * InitCreate has to run first because the constructor sets no field, and Kill ends the use. The
 * V1V2 class looks at V beforehand and settles the key-less form by comparing digests, without a
 * certificate.
 */
#include "TypTolV2SignatureVerify.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include "TolHolder.h"
#include "TolKeyFiles.h"
#include "TolMbedCompat.h"
#include "TolRsaDecode.h"
#include "TolSafeName.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypKeyUtils.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kMaxDigestInput = 1000000000ULL;
constexpr int kSignValueMax = 4097;
constexpr int kVersionMax = 3;
constexpr int kNameMax = 48;
constexpr size_t kBlockMax = 4096;

int decodeBase64(const char* text, unsigned char* out, size_t outSize, size_t* outLength) {
  *outLength = 0;
  if (TolBase64DecodeAsMbed(out, outSize, outLength, reinterpret_cast<const unsigned char*>(text),
                            std::strlen(text)) != 0)
    return TOL_ERR_BASE64;
  return 0;
}

// The arguments of a signature-and-integrity check, in the order they are refused.
int CheckSignedInput(const char* text, const unsigned char* data, uint64_t length, const char* signer) {
  if (text == nullptr) return TOL_ERR_NO_XML_PLACE;
  if (data == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (signer == nullptr) return TOL_ERR_SENDER;
  if (length > kMaxDigestInput) return TOL_ERR_TOO_LARGE;
  return 0;
}

}  // namespace

// All fields get a defined value before the first return, so Kill finds null pointers and a
// cleared flag after an early failure.
int TypTolV2SignatureVerify::InitCreate(TypV2InstanceCreator* creator, const char* certFolder) {
  fcreator = creator;
  futils = nullptr;
  fkeyutils = nullptr;
  fcertloaded = 0;
  std::memset(fcertfolder, 0, sizeof fcertfolder);
  mbedtls_x509_crt_init(&fcert);
  // The folder is later joined to the file name as it stands, so it must already end with a path
  // separator. At most 2047 characters are taken.
  if (certFolder == nullptr || std::strlen(certFolder) >= 2048) return TOL_ERR_FOLDER;
  std::memcpy(fcertfolder, certFolder, std::strlen(certFolder) + 1);
  if (creator == nullptr) return TOL_ERR_NO_MEMORY;
  futils = creator->newTypV2Utils();
  if (futils == nullptr) return TOL_ERR_NO_MEMORY;
  int ret = futils->InitCreate();
  if (ret != 0) return ret;
  fkeyutils = creator->newTypKeyUtils();
  if (fkeyutils == nullptr) return TOL_ERR_NO_MEMORY;
  return fkeyutils->InitCreate(creator);
}

int TypTolV2SignatureVerify::Kill() {
  int ret = FreePublicKey();
  TolKillDelete(fkeyutils);
  TolKillDelete(futils);
  return ret;
}

int TypTolV2SignatureVerify::DigestSHA512(const unsigned char* data, uint64_t length,
                                          unsigned char* digest, uint32_t* digestLength) {
  *digestLength = 0;
  if (length > kMaxDigestInput) return TOL_ERR_TOO_LARGE;
  // For length 0 the hash gets the address of a static byte, so data may be null here; the digest
  // of empty input still has 64 bytes.
  static const unsigned char empty = 0;
  if (TolSha512(length ? data : &empty, static_cast<size_t>(length), digest) != 0)
    return TOL_ERR_TOO_LARGE;
  *digestLength = 64;
  return 0;
}

int TypTolV2SignatureVerify::LoadPublicKey(const char* certName) {
  if (fcertloaded == 1) return 0;
  mbedtls_x509_crt_free(&fcert);
  mbedtls_x509_crt_init(&fcert);
  // A name read from an element never leaves the certificate folder.
  if (certName == nullptr || !TolNameIsSafe(certName)) return TOL_ERR_CERTIFICATE_LOAD;
  const std::string path = std::string(fcertfolder) + certName;
  int ret = TolParseCertificateFile(&fcert, path.c_str());
  // The type is tested first because mbedtls_pk_rsa gives a usable RSA context only for an RSA
  // key; a certificate with an elliptic curve key stops here with TOL_ERR_CERTIFICATE_LOAD.
  if (ret == 0 && mbedtls_pk_get_type(&fcert.pk) != MBEDTLS_PK_RSA) ret = TOL_ERR_CERTIFICATE_LOAD;
  if (ret == 0 && mbedtls_rsa_check_pubkey(mbedtls_pk_rsa(fcert.pk)) != 0)
    ret = TOL_ERR_CERTIFICATE_LOAD;
  if (ret != 0) {
    mbedtls_x509_crt_free(&fcert);
    mbedtls_x509_crt_init(&fcert);
    return TOL_ERR_CERTIFICATE_LOAD;
  }
  fcertloaded = 1;
  return 0;
}

int TypTolV2SignatureVerify::FreePublicKey() {
  if (fcertloaded == 1) {
    mbedtls_x509_crt_free(&fcert);
    mbedtls_x509_crt_init(&fcert);
    fcertloaded = 0;
  }
  return 0;
}

// SIGN, N (into `signer`) and S values of `text`, then the certificate named
// by N and the block that S holds, as long as the certificate's modulus.
int TypTolV2SignatureVerify::readBlock(const char* text, char* signer, unsigned char* block,
                                       size_t* blockLength) {
  *blockLength = 0;
  std::vector<char> signValue(kSignValueMax + 1, 0);
  std::vector<char> s(kSignValueMax + 1, 0);
  int ret =
      futils->ExtractSmallValueFromXMLLight(text, "SIGN", 1, signValue.data(), 0, kSignValueMax);
  // N and S are looked for inside the SIGN value, not in text, so elements of the same name
  // elsewhere in text don't count. An N of abc opens abc.pem in the certificate folder.
  if (ret == 0)
    ret = futils->ExtractSmallValueFromXMLLight(signValue.data(), "N", 1, signer, 0, kNameMax);
  if (ret == 0)
    ret =
        futils->ExtractSmallValueFromXMLLight(signValue.data(), "S", 1, s.data(), 0, kSignValueMax);
  if (ret == 0) ret = LoadPublicKey((std::string(signer) + ".pem").c_str());
  if (ret == 0) ret = decodeBase64(s.data(), block, kBlockMax, blockLength);
  // TolRsaVerifyRaw takes the block without its length, so the match with the key size has to be
  // made here: a 2048-bit key needs exactly 256 bytes, and 255 are refused.
  if (ret == 0 && *blockLength != mbedtls_pk_get_len(&fcert.pk)) ret = TOL_ERR_SIGNATURE_MISMATCH;
  return ret;
}

// signer is filled by readBlock before the RSA check, so its content counts only when the return
// value is 0.
int TypTolV2SignatureVerify::VerifySignAndIntegrityDataFromXMLSignBlock(const char* text,
                                                                        const unsigned char* data,
                                                                        uint64_t length,
                                                                        char* signer) {
  int ret = CheckSignedInput(text, data, length, signer);
  if (ret != 0) return ret;
  unsigned char digest[64];
  uint32_t digestLength = 0;
  ret = DigestSHA512(data, length, digest, &digestLength);
  if (ret != 0) return ret;
  std::vector<unsigned char> block(kBlockMax, 0);
  size_t blockLength = 0;
  ret = readBlock(text, signer, block.data(), &blockLength);
  if (ret != 0) return ret;
  if (TolRsaVerifyRaw(mbedtls_pk_rsa(fcert.pk), 64, digest, block.data()) != 0)
    return TOL_ERR_SIGNATURE_MISMATCH;
  return 0;
}

int TypTolV2SignatureVerify::VerifyXMLSignBlockAuthentificationData(const char* text, char* signer,
                                                                    unsigned char* data,
                                                                    int64_t* dataLength) {
  // Both result places are tested first so that they can be emptied before any other refusal; a
  // null text or signer then leaves length 0 and an empty string.
  if (dataLength == nullptr || data == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  *dataLength = 0;
  data[0] = 0;
  if (text == nullptr) return TOL_ERR_NO_XML_PLACE;
  if (signer == nullptr) return TOL_ERR_SENDER;
  std::vector<unsigned char> block(kBlockMax, 0);
  size_t blockLength = 0;
  int ret = readBlock(text, signer, block.data(), &blockLength);
  if (ret != 0) return ret;
  int payloadLength = 0;
  if (rsa_pkcs1_decodesignature(mbedtls_pk_rsa(fcert.pk), 0, &payloadLength, data, block.data(),
                                blockLength) != 0)
    return TOL_ERR_SIGNATURE_MISMATCH;
  // The NUL lies just past the payload and isn't counted: a payload of 20 bytes sets data[20] to 0
  // and the length to 20. data therefore needs one byte more than the longest payload.
  data[payloadLength] = 0;
  *dataLength = payloadLength;
  return 0;
}

int TypTolV2SignatureVerify::VerifyXMLSignBlockAuthentificationOnly(const char* text,
                                                                    char* signer) {
  std::vector<unsigned char> data(TOL_VERIFY_DATA_MAX + 3, 0);
  int64_t length = 0;
  int ret = VerifyXMLSignBlockAuthentificationData(text, signer, data.data(), &length);
  mbedtls_platform_zeroize(data.data(), data.size());
  return ret;
}

int TypTolV1V2SignatureVerify::substrlen(const char* text) {
  return static_cast<int>(std::strlen(text)) + 1;
}

int TypTolV1V2SignatureVerify::sucompare(const char* a, const char* b) {
  return std::strcmp(a, b) == 0 ? 0 : -1;
}

int TypTolV1V2SignatureVerify::VerifySignAndIntegrityDataFromXMLSignBlock(const char* text,
                                                                          const unsigned char* data,
                                                                          uint64_t length,
                                                                          char* signer) {
  int ret = CheckSignedInput(text, data, length, signer);
  if (ret != 0) return ret;
  std::vector<char> signValue(kSignValueMax + 1, 0);
  char version[kVersionMax + 1] = {0};
  // The chain stops at the first failed extraction, so a text without SIGN or without V goes to
  // the base class, which extracts again and gives the verdict. Only a V of exactly 1 takes the
  // key-less path.
  const bool v1 = futils->ExtractSmallValueFromXMLLight(text, "SIGN", 1, signValue.data(), 0,
                                                        kSignValueMax) == 0 &&
                  futils->ExtractSmallValueFromXMLLight(signValue.data(), "V", 1, version, 0,
                                                        kVersionMax) == 0 &&
                  sucompare(version, "1") == 0;
  if (!v1)
    return TypTolV2SignatureVerify::VerifySignAndIntegrityDataFromXMLSignBlock(text, data, length,
                                                                               signer);
  // In the key-less form S is the Base64 of the digest itself. No certificate is loaded and signer
  // is left untouched, so a match shows that data fits the element, not who wrote it.
  unsigned char digest[64];
  uint32_t digestLength = 0;
  ret = DigestSHA512(data, length, digest, &digestLength);
  if (ret != 0) return ret;
  std::vector<char> s(kSignValueMax + 1, 0);
  ret = futils->ExtractSmallValueFromXMLLight(signValue.data(), "S", 1, s.data(), 0, kSignValueMax);
  if (ret != 0) return ret;
  std::vector<unsigned char> decoded(kBlockMax, 0);
  size_t decodedLength = 0;
  ret = decodeBase64(s.data(), decoded.data(), decoded.size(), &decodedLength);
  if (ret != 0) return ret;
  // The length is tested before memcmp so that a short value can't match on leftover zero bytes;
  // 64 bytes correspond to 88 Base64 characters.
  if (decodedLength != 64 || std::memcmp(decoded.data(), digest, 64) != 0)
    return TOL_ERR_SIGNATURE_MISMATCH;
  return 0;
}

int Tol2ExtractFromSignature(const char* text, const char* certFolder, char* output,
                             int64_t verbose) {
  if (output == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  output[0] = '\0';
  auto factory = TolNewFactory<TolEntryFactory>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  // verifier is declared after factory, so it is destroyed first, while the factory pointer given
  // to InitCreate is still valid. If InitCreate fails, output stays an empty string and only the
  // return value carries the code.
  auto verifier = TolHold(factory->newTypTolV2SignatureVerify());
  int ret = verifier.InitCreate(factory.get(), certFolder);
  if (ret == 0) {
    char signer[56] = {0};
    std::vector<unsigned char> data(4112, 0);
    int64_t length = 0;
    ret = verifier->VerifyXMLSignBlockAuthentificationData(text, signer, data.data(), &length);
    const char* dataText = reinterpret_cast<const char*>(data.data());
    // signer may already hold a name when the check fails, yet the error form leaves it out. In
    // the success form DT ends at the first zero byte of the payload.
    if (ret != 0)
      std::snprintf(output, TOL_EXTRACT_OUTPUT_MAX, "<ERR>%d</ERR>", ret);
    else
      std::snprintf(output, TOL_EXTRACT_OUTPUT_MAX, "<ERR>0</ERR><N>%s</N><DT>%s</DT>", signer,
                    dataText);
    if (verbose == 1) {
      std::printf("err VerifyXMLSignBlockAuthentificationData = %d\n", ret);
      std::printf("Signature trouvee : %s\n", signer);
      std::printf("Contenu du block signature : %s\n", dataText);
      std::printf("taille du contenu du block signature : %d\n", static_cast<int>(length));
    }
    mbedtls_platform_zeroize(data.data(), data.size());
  }
  return ret;
}

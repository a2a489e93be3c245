#pragma once
// Readers of the SIGN element: signature check and data recovery.
#include <cstddef>
#include <cstdint>

#include <mbedtls/x509_crt.h>

class TypV2InstanceCreator;
class TypV2Utils;
class TypKeyUtils;

// Room for the signer name and the recovered data given to the readers.
constexpr size_t TOL_VERIFY_SIGNER_MAX = 49;
constexpr size_t TOL_VERIFY_DATA_MAX = 1021;

class TypTolV2SignatureVerify {
 public:
  TypTolV2SignatureVerify() = default;
  virtual ~TypTolV2SignatureVerify() = default;
  TypTolV2SignatureVerify(const TypTolV2SignatureVerify&) = delete;
  TypTolV2SignatureVerify& operator=(const TypTolV2SignatureVerify&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator, const char* certFolder);
  virtual int Kill();
  virtual int DigestSHA512(const unsigned char* data, uint64_t length, unsigned char* digest,
                           uint32_t* digestLength);
  virtual int LoadPublicKey(const char* certName);
  virtual int FreePublicKey();

  // Checks that the SIGN element in `text` signs `data` (mode 1 element);
  // `signer` (TOL_VERIFY_SIGNER_MAX bytes) receives the N value.
  int VerifySignAndIntegrityDataFromXMLSignBlock(const char* text, const unsigned char* data,
                                                 uint64_t length, char* signer);
  // Takes back the data carried in the element's block (mode 0 element);
  // `data` holds TOL_VERIFY_DATA_MAX bytes and is NUL-terminated.
  int VerifyXMLSignBlockAuthentificationData(const char* text, char* signer, unsigned char* data,
                                             int64_t* dataLength);
  int VerifyXMLSignBlockAuthentificationOnly(const char* text, char* signer);

  bool CertificateLoaded() const { return fcertloaded != 0; }

 protected:
  int readBlock(const char* text, char* signer, unsigned char* block, size_t* blockLength);

  TypV2InstanceCreator* fcreator;
  TypV2Utils* futils;
  TypKeyUtils* fkeyutils;
  int64_t fcertloaded;
  char fcertfolder[2049];
  mbedtls_x509_crt fcert;
};

// Also accepts the key-less SHA-512 form (<V>1</V>).
class TypTolV1V2SignatureVerify : public TypTolV2SignatureVerify {
 public:
  int VerifySignAndIntegrityDataFromXMLSignBlock(const char* text, const unsigned char* data,
                                                 uint64_t length, char* signer);
  static int substrlen(const char* text);
  static int sucompare(const char* a, const char* b);
};

// Recovers the data of a mode-0 SIGN element as
// "<ERR>0</ERR><N>signer</N><DT>data</DT>" (or "<ERR>code</ERR>");
// `output` holds TOL_EXTRACT_OUTPUT_MAX bytes.
constexpr size_t TOL_EXTRACT_OUTPUT_MAX = 4096 + 128;
int Tol2ExtractFromSignature(const char* text, const char* certFolder, char* output,
                             int64_t verbose);

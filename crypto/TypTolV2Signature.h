#pragma once
// RSA signer and the SIGN element it writes.
#include <cstddef>
#include <cstdint>

#include <mbedtls/pk.h>

class TypV2InstanceCreator;
class TypV2Utils;
class TypKeyUtils;

// Room a caller gives GetSignatureXMLLight for one element (the largest
// element is about 4250 bytes).
constexpr size_t TOL_SIGN_ELEMENT_MAX = 4400;
// Largest RSA block, in bytes.
constexpr size_t TOL_SIGN_BLOCK_MAX = 4096;

class TypTolV2Signature {
 public:
  TypTolV2Signature() = default;
  virtual ~TypTolV2Signature() = default;
  TypTolV2Signature(const TypTolV2Signature&) = delete;
  TypTolV2Signature& operator=(const TypTolV2Signature&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator, const char* keyName, const char* keyFolder,
                         const char* password);
  virtual int Kill();
  virtual int SetPassword(const char* password);
  virtual int ZeroPassword();
  // Mode 1 signs the SHA-512 of the data, every other mode the data itself.
  virtual int GetSignatureXMLLight(const unsigned char* data, uint32_t length, char* output,
                                   int64_t mode);
  virtual int LoadPrivateKey();
  virtual int FreePrivateKey();
  virtual int Signer(const unsigned char* data, uint32_t length, unsigned char* block,
                     uint32_t* blockLength);
  virtual int SignDigestSHA512(const unsigned char* bytes, uint32_t length, unsigned char* block,
                               uint32_t* blockLength);
  virtual int DigestSHA512(const unsigned char* data, uint64_t length, unsigned char* digest,
                           uint32_t* digestLength);
  int Crypter(const unsigned char* data, uint32_t length, unsigned char* block,
              uint32_t* blockLength);

  // Key file name found by LoadPrivateKey (empty until then).
  const char* KeyFileName() const { return fkeyfilename; }
  const char* Password() const { return fpassword; }
  bool KeyLoaded() const { return fkeyloaded != 0; }

 protected:
  TypV2InstanceCreator* fcreator;
  TypV2Utils* futils;
  TypKeyUtils* fkeyutils;
  int64_t fkeyloaded;
  char fkeyname[41];
  char fkeyfolder[2049];
  char fpassword[33];
  char fkeyfilename[45];
  mbedtls_pk_context fkey;
};

// Adds the key-less SHA-512 form (mode 3).
class TypTolV1V2Signature : public TypTolV2Signature {
 public:
  int GetSignatureXMLLight(const unsigned char* data, uint32_t length, char* output,
                           int64_t mode) override;
};

// Writes the SIGN element of `text` (mode 0) into `output`, which holds
// TOL_SIGN_ELEMENT_MAX bytes.
int Tol2GetSignatureXMLLight(const char* text, const char* keyName, const char* password,
                             const char* keyFolder, char* output);

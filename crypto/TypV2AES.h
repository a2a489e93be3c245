// AES-256-CBC behind the library's object conventions, and whole-file
// encipherment in 1024-byte chunks with a SHA-1 check block.
#pragma once

#include <mbedtls/aes.h>

#include <cstdint>

class TypV2InstanceCreator;

// Enciphers or deciphers a buffer under a 32-byte key and a 16-byte IV.
// Results: 0, -2064 when the length is not a multiple of 16 (nothing written),
// -89 for an absent buffer, key or IV or a negative length.
class TypV2AES {
 public:
  TypV2AES() = default;
  virtual ~TypV2AES() = default;
  TypV2AES(const TypV2AES&) = delete;
  TypV2AES& operator=(const TypV2AES&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
  // From a private copy of iv: the caller's IV is left unchanged. in may be out.
  virtual int crypter(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                      unsigned char* out);
  virtual int decrypter(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                        unsigned char* out);
  // Fills the 16 bytes of iv with zeros.
  virtual int zeroiv(unsigned char* iv);

  // As crypter/decrypter, but iv itself is used and left holding the last
  // cipher block, so consecutive calls continue one CBC stream.
  int cryptershunk(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                   unsigned char* out);
  int decryptershunk(unsigned char* in, int64_t length, unsigned char* iv, unsigned char* key,
                     unsigned char* out);

 private:
  int Run(int mode, unsigned char* in, int64_t length, unsigned char* iv, const unsigned char* key,
          unsigned char* out);

  TypV2InstanceCreator* creator_ = nullptr;
};

// Files enciphered under a 64-hex-digit key: the input padded with spaces to a
// multiple of 32 bytes, then a 32-byte block holding the SHA-1 of the padded
// bytes; all one AES-256-CBC stream from a zero IV. Made directly, never by a
// factory; given the factory in InitCreate.
class TypV2AESInstallKeys {
 public:
  TypV2AESInstallKeys() = default;
  virtual ~TypV2AESInstallKeys() = default;
  TypV2AESInstallKeys(const TypV2AESInstallKeys&) = delete;
  TypV2AESInstallKeys& operator=(const TypV2AESInstallKeys&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
  // The output replaces outFile only on success; the input is never changed.
  // Codes: -32 key text, -96, -99 name, -9 open (also an output that is the
  // input file or not a writable regular file), -1, -8, -7. A replaced output
  // keeps its permissions.
  virtual int Chiffrerfichier(const char* inFile, const char* outFile, const char* hexKey);
  // As above, plus -100 (length not a multiple of 32) and -98 (check block
  // differs: wrong key or damaged file).
  virtual int DeChiffrerfichier(const char* inFile, const char* outFile, const char* hexKey);

 private:
  TypV2InstanceCreator* creator_ = nullptr;
};

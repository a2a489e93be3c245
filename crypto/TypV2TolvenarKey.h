// A user's key file: a one-time pad and a supply of one-time AES-256 keys,
// both enciphered under the key password, behind a TypV2KeyHeader.
//
// Layout: header (512 bytes); IV table (T bytes, one CBC stream under the
// password key from a zero IV); pad (L bytes) and key area (P bytes),
// enciphered page by page, page p with IV p of the table. Pages of 4096 bytes
// are numbered from the start of the pad on into the key area.
#pragma once

#include <cstdint>

#include "TypV2KeyHeader.h"

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2FileRef;
class TypKeyUtils;

class TypV2TolvenarKey {
 public:
  static constexpr uint64_t kPageSize = 4096;
  static constexpr uint64_t kOneTimeKeySize = 32;

  TypV2TolvenarKey() = default;
  virtual ~TypV2TolvenarKey() = default;
  TypV2TolvenarKey(const TypV2TolvenarKey&) = delete;
  TypV2TolvenarKey& operator=(const TypV2TolvenarKey&) = delete;

  // Opens folder + name (+ "." + the key year code when withYear is 1) in
  // mode 0 (read only) or 1 (update), loads the header and checks the password
  // against the IV table. Mode 2 would empty the file: refused with -90.
  virtual int InitCreate(TypV2InstanceCreator* creator, const char* name, long withYear,
                         const char* folder, const char* password, uint64_t mode);        // 0
  virtual int Kill();                                                                     // 1
  // -107 unless offset <= L - 8.
  virtual int SetOffsetOTPChiffrement(uint64_t offset);                                   // 2
  // -107 unless offset < P and a multiple of 32.
  virtual int SetOffsetOTPassword(uint64_t offset);                                       // 3
  // length pad bytes from the pad offset (read as a ring) in a new malloc'ed
  // buffer of exactly length bytes; the caller wipes and frees it.
  virtual int GetLineaKey(unsigned char** out, uint64_t length, uint64_t* offsetUsed);    // 4
  // The 32-byte one-time key at the key offset.
  virtual int GetOTPassword(unsigned char* out, uint64_t* offsetUsed);                    // 5
  virtual int LoadHeader();                                                               // 6
  virtual int WriteHeader();                                                              // 7
  virtual int LoadAndDecryptIV();                                                         // 8
  virtual int DecryptageIV();                                                             // 9
  // Deciphers count pages in place, the first being page firstPage.
  virtual int DecryptageAESChunk(unsigned char* pages, uint64_t firstPage, uint64_t count);  // 10

  // The header in memory (machine order).
  const TypV2KeyHeader& Header() const { return header_; }

 private:
  int CheckSizes(uint64_t fileLength) const;
  // Writes the advanced header back in update mode; on failure the header in
  // memory goes back to `before`.
  int Commit(const TypV2KeyHeader& before);

  TypV2InstanceCreator* creator_ = nullptr;
  TypV2KeyHeader header_{};
  uint64_t ivTableSize_ = 0;
  unsigned char* ivTable_ = nullptr;
  TypV2Utils* utils_ = nullptr;
  TypV2FileRef* file_ = nullptr;
  TypKeyUtils* keyUtils_ = nullptr;
  uint64_t mode_ = 0;
  unsigned char key_[40] = {};
  uint64_t keyLength_ = 0;
};

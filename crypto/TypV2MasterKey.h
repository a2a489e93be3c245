// A master pad: the year's shared pad, stored in clear after a TypV2KeyHeader
// and 4096 reserved bytes ("Master." + key year code in the key folder).
#pragma once

#include <cstdint>

#include "TypV2KeyHeader.h"

class TypV2InstanceCreator;
class TypKeyUtils;
class TypV2Utils;
class TypV2FileRef;

class TypV2MasterKey {
 public:
  static constexpr uint64_t kPadStart = 4608;

  TypV2MasterKey() = default;
  virtual ~TypV2MasterKey() = default;
  TypV2MasterKey(const TypV2MasterKey&) = delete;
  TypV2MasterKey& operator=(const TypV2MasterKey&) = delete;

  // Opens folder + name, or folder + "Master." + the key year code when name
  // is null, in mode 0 (read only) or 1 (update). -43 when the file is absent;
  // mode 2 would empty the file: refused with -90.
  virtual int InitCreate(TypV2InstanceCreator* creator, const char* folder, const char* name,
                         uint64_t mode);                                                   // 0
  virtual int Kill();                                                                      // 1
  virtual int LoadHeader();                                                                // 2
  virtual int WriteHeader();                                                               // 3
  // length pad bytes from the pad offset (read as a ring) in a new zero-filled
  // malloc'ed buffer of length + 10000 bytes; the caller wipes and frees it.
  virtual int GetLineaKey(unsigned char** out, uint64_t length, uint64_t* offsetUsed);     // 4
  // -107 unless offset < L.
  virtual int SetOffsetOTPChiffrement(uint64_t offset);                                    // 5

  // The header in memory (machine order).
  const TypV2KeyHeader& Header() const { return header_; }

 private:
  TypV2InstanceCreator* creator_ = nullptr;
  TypKeyUtils* keyUtils_ = nullptr;
  TypV2KeyHeader header_{};
  TypV2Utils* utils_ = nullptr;
  TypV2FileRef* file_ = nullptr;
  uint64_t mode_ = 0;
};

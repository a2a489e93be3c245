// Year codes, key-file names, the private-key search, the IV-table size of key
// files and the time stamp of message identifiers.
#pragma once

#include <cstdint>
#include <string>

class TypV2InstanceCreator;

// Longest key or key-file name the family uses (ExtractFileSuffix refuses
// longer ones); name areas hold it and a zero byte.
inline constexpr size_t kTolKeyNameMax = 44;

class TypKeyUtils {
 public:
  TypKeyUtils() = default;
  virtual ~TypKeyUtils() = default;
  TypKeyUtils(const TypKeyUtils&) = delete;
  TypKeyUtils& operator=(const TypKeyUtils&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
  // Bytes of a key file's IV table: 16 per whole 4096-byte page of pad and key
  // area, plus 4096, rounded down to whole pages.
  virtual uint64_t GetTailleIV(uint64_t padLength, uint64_t keyAreaLength);
  // Finds folder + user + ".<letter>." + certificate year code + ".key", letters
  // from 'z' down to 'a', and writes the first existing file name (without the
  // folder) into out (kTolKeyNameMax + 1 bytes). 0, or -103 with out empty: also
  // for an absent or unsafe user or a name longer than kTolKeyNameMax.
  virtual int GetSignPrivateKey(const char* user, const char* folder, char* out);
  // Certificate year code (118 in 2018) into out (4 bytes); returns its length.
  virtual int GetYearCert(char* out);
  // Key year code (218 in 2018) into out (4 bytes); returns its length.
  virtual int GetYearTolvenarKey(char* out);
  // user + "." + certificate year code into out (kTolKeyNameMax + 1 bytes);
  // 0, or -87 with out empty for an absent or unsafe user or a name too long.
  virtual int GetTolvenarKeyName(const char* user, char* out);
  // "day of year.seconds since midnight.random" into out (32 bytes); returns its length.
  virtual int GetTimeStamp(char* out);

  // The same codes and names as strings.
  static std::string YearCertText();
  static std::string YearTolvenarKeyText();

 private:
  TypV2InstanceCreator* creator_ = nullptr;
};

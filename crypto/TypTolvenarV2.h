// The family's message cipher. Low_crypter wraps a message in noise, masks it
// with the sender's one-time pad and the year's master pad, and enciphers it
// under a one-time key from the sender's key file into Vert bytes;
// Low_decrypter reverses it with the sender's key file and its password.
//
// Vert bytes (integers unsigned 64-bit big-endian):
//   0..7    oP, offset of the one-time key in the sender's key area, in clear
//   8..15   oL, offset of the sender's pad draw
//   16..23  oM, offset of the master pad draw, XORed with pad bytes 16..23
//   24..    noise prefix (n), masked message (m), noise suffix (s), XORed with
//           pad bytes 24.. and with the master pad draw
// Bytes 8 onward are one AES-256-CBC stream under the one-time key, zero IV.
#pragma once

#include <cstddef>
#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2TolvenarKey;

class TypTolvenarV2 {
 public:
  static constexpr size_t kNameSize = 41;      // at most 39 characters
  static constexpr size_t kFolderSize = 2049;  // at most 2047 characters
  static constexpr size_t kPasswordSize = 65;  // 64 characters when set
  static constexpr uint64_t kHeadSize = 24;
  static constexpr uint64_t kMaxPrefixLength = 58;
  static constexpr uint64_t kMaxSuffixLength = 48;

  TypTolvenarV2() = default;
  virtual ~TypTolvenarV2() = default;
  TypTolvenarV2(const TypTolvenarV2&) = delete;
  TypTolvenarV2& operator=(const TypTolvenarV2&) = delete;

  // Keeps the user name (-87 when absent or 40 characters or more) and the key
  // folder ending in "/" (-86 when absent or 2048 or more); the password is
  // set unless the text is empty (then Low_crypter refuses with -88).
  virtual int InitCreate(TypV2InstanceCreator* creator, const char* name, const char* folder,
                         const char* password);                                           // 0
  virtual int Kill();                                                                     // 1
  // Exactly 64 characters, else -88.
  virtual int SetPassword(const char* password);                                          // 2
  virtual int ZeroPassword();                                                             // 3
  // Vert bytes in a new malloc'ed buffer owned by the caller.
  virtual int Low_crypter(const unsigned char* message, uint64_t length, unsigned char** out,
                          uint64_t* outLength);                                           // 4
  // The message in a new malloc'ed buffer of outLength + 10000 zero-filled
  // bytes owned by the caller (who wipes it before freeing).
  virtual int Low_decrypter(const unsigned char* vert, uint64_t length, const char* keyName,
                            const char* password, unsigned char** out, uint64_t* outLength);  // 5
  // Reads the header of the key file named after the user and the
  // certificate year code, relative to the working folder; the arguments are
  // not used.
  virtual int LoadLinearKey(TypV2TolvenarKey* key, unsigned char** out, uint64_t length);  // 6
  // A noise prefix into buffer (at least 58 bytes): byte 0 is n, then n - 1
  // random non-zero bytes. Returns n, or a negative status.
  virtual int loadRNstring(char* buffer);                                                 // 7
  // A noise suffix of length bytes: random non-zero bytes, then the length.
  virtual int loadRN2string(uint64_t length, char* buffer);                               // 8

  // Length of the noise suffix for a prefix of n bytes and a message of m
  // bytes: the enciphered part (16 + n + m + s) is a multiple of 16, s is 33 to 48.
  static uint64_t NoiseSuffixLength(uint64_t prefixLength, uint64_t messageLength);

 private:
  TypV2InstanceCreator* creator_ = nullptr;
  TypV2Utils* utils_ = nullptr;
  char name_[kNameSize] = {};
  char folder_[kFolderSize] = {};
  char password_[kPasswordSize] = {};
};

// The class the platform factories make; changes nothing.
class TypTolvenarV2Unix : public TypTolvenarV2 {};

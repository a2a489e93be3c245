// Standard Base64 (A-Z a-z 0-9 + /, "=" fill), with vector paths (AVX2,
// AVX-512) for large data where the processor has them.
// Decoding follows the dependency's decoder (mbed TLS) in every respect but
// one: line feeds and carriage-return line-feed pairs are passed over, and a
// blank is refused wherever it stands.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TolBase64Path : unsigned char;  // TolBase64Paths.h

// Characters that the encoding of n bytes takes (no zero byte counted).
constexpr size_t TolBase64EncodedLength(size_t n) { return 4 * ((n + 2) / 3); }

// Writes TolBase64EncodedLength(n) characters at out (no zero byte).
void TolBase64Encode(const unsigned char* in, size_t n, char* out);

// Bytes at most that decoding n characters can give.
constexpr size_t TolBase64DecodedCapacity(size_t n) { return n / 4 * 3 + 3; }

// Decodes n characters into out (capacity bytes). Returns 0 and the decoded
// length, or -71 for a character outside the alphabet, misplaced "=" fill or
// too small an output.
int TolBase64Decode(const char* in, size_t n, unsigned char* out, size_t capacity, size_t* outLength);

// The same decoding over characters given in pieces: the pieces joined give
// the bytes and the verdict of TolBase64Decode on the whole text, wherever
// they are cut (a line end or a group of four may straddle two pieces).
class TolBase64Decoder {
 public:
  // With the path of TolBase64Current (TolBase64Paths.h).
  TolBase64Decoder();
  // With the path given, which this processor must run (TolBase64Paths.h).
  explicit TolBase64Decoder(TolBase64Path path) : path_(path) {}

  // Decodes n more characters into out, which has room for
  // TolBase64DecodedCapacity(n) bytes, and returns the number of bytes
  // written. After a fault the rest is ignored (Finish reports it).
  size_t Feed(const char* in, size_t n, unsigned char* out);
  // After the last piece: 0 and the whole decoded length, or -71.
  int Finish(size_t* length) const;
  bool failed() const { return failed_; }

 private:
  size_t Slow(const char* in, size_t n, size_t* used, unsigned char* out);

  TolBase64Path path_;
  uint32_t value_ = 0;
  int count_ = 0;    // characters of the group so far
  int keep_ = 3;     // bytes the group gives, less one per "=" seen
  int fill_ = 0;     // "=" seen
  bool cr_ = false;  // the last piece ended with a carriage return
  bool failed_ = false;
  size_t total_ = 0;
};

// The table Base64 decoder against mbed TLS 2.28's decoding (ours, the
// same on every release, itself against mbed TLS's own) on arbitrary text,
// and the decoder of pieces against the whole-text one, cut where the input
// says and in one piece.
#include <mbedtls/base64.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TolBase64.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<unsigned char> ours(TolBase64DecodedCapacity(size));
  std::vector<unsigned char> theirs(size + 4);
  size_t n = 0, m = 0;
  int rc = TolBase64Decode(text, size, ours.data(), ours.size(), &n);
  int ref = TolBase64DecodeAsMbed(theirs.data(), theirs.size(), &m, data, size);
  // mbed TLS 3 refuses what 2.28 decodes with an incomplete last group, and
  // agrees otherwise.
  std::vector<unsigned char> mbed(size + 4);
  size_t k = 0;
  const int direct = mbedtls_base64_decode(mbed.data(), mbed.size(), &k, data, size);
  if (direct == 0 && (ref != 0 || k != m || (m > 0 && std::memcmp(mbed.data(), theirs.data(), m) != 0))) {
    __builtin_trap();
  }
  if (direct != 0 && direct != ref && (TOL_MBEDTLS_3 == 0 || direct != MBEDTLS_ERR_BASE64_INVALID_CHARACTER)) {
    __builtin_trap();
  }
  // Blanks are refused here wherever they stand; otherwise both agree.
  if (std::memchr(data, ' ', size) != nullptr) {
    if (rc == TOL_OK) __builtin_trap();
    return 0;
  }
  if ((rc == TOL_OK) != (ref == 0)) __builtin_trap();
  if (rc == TOL_OK && (n != m || (n > 0 && std::memcmp(ours.data(), theirs.data(), n) != 0))) __builtin_trap();
  // Pieces of 1 to 8 characters, the lengths taken from the text itself.
  TolBase64Decoder pieces;
  std::vector<unsigned char> joined(TolBase64DecodedCapacity(size) + 3);
  size_t got = 0;
  for (size_t at = 0; at < size;) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 8);
    got += pieces.Feed(text + at, piece, joined.data() + got);
    at += piece;
  }
  size_t total = 0;
  if (pieces.Finish(&total) != rc) __builtin_trap();
  if (rc == TOL_OK && (total != n || got != n || (n > 0 && std::memcmp(joined.data(), ours.data(), n) != 0))) {
    __builtin_trap();
  }
  // The whole text in one piece: the vector blocks of this processor.
  TolBase64Decoder whole;
  std::vector<unsigned char> one(TolBase64DecodedCapacity(size));
  const size_t oneGot = whole.Feed(text, size, one.data());
  if (whole.Finish(&total) != rc) __builtin_trap();
  if (rc == TOL_OK && (oneGot != n || (n > 0 && std::memcmp(one.data(), ours.data(), n) != 0))) __builtin_trap();
  if (rc == TOL_OK) {
    std::vector<char> again(TolBase64EncodedLength(n));
    TolBase64Encode(ours.data(), n, again.data());
    std::vector<unsigned char> back(TolBase64DecodedCapacity(again.size()));
    size_t k = 0;
    if (TolBase64Decode(again.data(), again.size(), back.data(), back.size(), &k) != TOL_OK || k != n) __builtin_trap();
    if (n > 0 && std::memcmp(back.data(), ours.data(), n) != 0) __builtin_trap();
  }
  return 0;
}

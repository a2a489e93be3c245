#include <mbedtls/base64.h>

#include <cstdint>

#include "TolMbedCompat.h"

namespace {

// 0-63 for a digit, 64 for "=", -1 otherwise.
int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

}  // namespace

int TolBase64DecodeAsMbed(unsigned char* dst, size_t dlen, size_t* olen, const unsigned char* src, size_t slen) {
  // First pass: the verdict and the length mbed TLS asks room for.
  size_t n = 0;     // digits and "=" fill
  size_t fill = 0;  // "=" seen
  for (size_t i = 0; i < slen; ++i) {
    bool blanks = false;
    while (i < slen && src[i] == ' ') {
      ++i;
      blanks = true;
    }
    if (i == slen) break;  // blanks at the end pass
    if (slen - i >= 2 && src[i] == '\r' && src[i + 1] == '\n') continue;
    if (src[i] == '\n') continue;
    if (blanks) return MBEDTLS_ERR_BASE64_INVALID_CHARACTER;  // a blank inside a line
    const int v = Value(src[i]);
    if (v < 0) return MBEDTLS_ERR_BASE64_INVALID_CHARACTER;
    if (v == 64 && ++fill > 2) return MBEDTLS_ERR_BASE64_INVALID_CHARACTER;
    if (v < 64 && fill != 0) return MBEDTLS_ERR_BASE64_INVALID_CHARACTER;  // a digit after the fill
    ++n;
  }
  if (n == 0) {
    *olen = 0;
    return 0;
  }
  // (6n + 7) / 8 without overflow, less the fill.
  const size_t room = 6 * (n >> 3) + ((6 * (n & 7) + 7) >> 3) - fill;
  if (dst == nullptr || dlen < room) {
    *olen = room;
    return MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL;
  }

  // Second pass: whole groups of four only; an incomplete last group gives
  // nothing.
  unsigned char* p = dst;
  uint32_t x = 0;
  int inGroup = 0;
  int keep = 3;
  for (size_t i = 0; i < slen; ++i) {
    const int v = Value(src[i]);
    if (v < 0) continue;  // line ends and blanks, checked above
    if (v == 64) --keep;
    x = (x << 6) | static_cast<uint32_t>(v & 0x3F);
    if (++inGroup == 4) {
      inGroup = 0;
      if (keep > 0) *p++ = static_cast<unsigned char>(x >> 16);
      if (keep > 1) *p++ = static_cast<unsigned char>(x >> 8);
      if (keep > 2) *p++ = static_cast<unsigned char>(x);
    }
  }
  *olen = static_cast<size_t>(p - dst);
  return 0;
}

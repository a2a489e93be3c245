#include "TolBase64.h"

#include <array>
#include <cstdint>

#include "TolStatus.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr signed char kBad = -1;

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

}  // namespace

void TolBase64Encode(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  if (i < n) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < n ? uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

int TolBase64Decode(const char* in, size_t n, unsigned char* out, size_t capacity, size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  // First pass: check every character and count the significant ones.
  size_t significant = 0;
  size_t fill = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < n && in[i + 1] == '\n') continue;
    if (c == '=') {
      if (++fill > 2) return TOL_ERR_BASE64;
    } else if (kDecode[c] < 0 || fill != 0) {
      return TOL_ERR_BASE64;
    }
    ++significant;
  }
  if (significant == 0) return TOL_OK;
  size_t needed = 6 * (significant >> 3) + ((6 * (significant & 7) + 7) >> 3);
  needed -= fill;
  if (out == nullptr || capacity < needed) return TOL_ERR_BASE64;

  // Second pass: whole groups of four give their bytes; a short last group
  // gives none.
  unsigned char* p = out;
  uint32_t value = 0;
  int count = 0;
  int keep = 3;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\n' || c == '\r') continue;
    value <<= 6;
    if (c == '=') {
      --keep;
    } else {
      value |= static_cast<uint32_t>(kDecode[c]);
    }
    if (++count == 4) {
      count = 0;
      if (keep > 0) *p++ = static_cast<unsigned char>(value >> 16);
      if (keep > 1) *p++ = static_cast<unsigned char>(value >> 8);
      if (keep > 2) *p++ = static_cast<unsigned char>(value);
      value = 0;
    }
  }
  if (outLength != nullptr) *outLength = static_cast<size_t>(p - out);
  return TOL_OK;
}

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

size_t TolBase64Decoder::Feed(const char* in, size_t n, unsigned char* out) {
  unsigned char* p = out;
  size_t i = 0;
  while (i < n && !failed_) {
    // Whole groups of four alphabet characters, the bulk of any text.
    if (count_ == 0 && !cr_ && fill_ == 0) {
      while (i + 4 <= n) {
        const auto* s = reinterpret_cast<const unsigned char*>(in + i);
        const int a = kDecode[s[0]], b = kDecode[s[1]], c = kDecode[s[2]], d = kDecode[s[3]];
        if ((a | b | c | d) < 0) break;
        const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        p[0] = static_cast<unsigned char>(v >> 16);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v);
        p += 3;
        i += 4;
      }
      if (i == n) break;
    }
    size_t used = 0;
    p += Slow(in + i, n - i, &used, p);
    i += used;
  }
  total_ += static_cast<size_t>(p - out);
  return static_cast<size_t>(p - out);
}

// One character (or a carriage-return line-feed pair) by the rules of
// TolBase64Decode.
size_t TolBase64Decoder::Slow(const char* in, size_t n, size_t* used, unsigned char* out) {
  *used = 1;
  const unsigned char c = static_cast<unsigned char>(in[0]);
  if (cr_) {
    cr_ = false;
    if (c != '\n') failed_ = true;
    return 0;
  }
  if (c == '\n') return 0;
  if (c == '\r') {
    if (n == 1) {
      cr_ = true;
    } else if (in[1] == '\n') {
      *used = 2;
    } else {
      failed_ = true;
    }
    return 0;
  }
  value_ <<= 6;
  if (c == '=') {
    if (++fill_ > 2) {
      failed_ = true;
      return 0;
    }
    --keep_;
  } else if (kDecode[c] < 0 || fill_ != 0) {
    failed_ = true;
    return 0;
  } else {
    value_ |= static_cast<uint32_t>(kDecode[c]);
  }
  if (++count_ < 4) return 0;
  count_ = 0;
  size_t written = 0;
  if (keep_ > 0) out[written++] = static_cast<unsigned char>(value_ >> 16);
  if (keep_ > 1) out[written++] = static_cast<unsigned char>(value_ >> 8);
  if (keep_ > 2) out[written++] = static_cast<unsigned char>(value_);
  value_ = 0;
  return written;
}

int TolBase64Decoder::Finish(size_t* length) const {
  *length = 0;
  // A carriage return must be followed by a line feed, even at the end.
  if (failed_ || cr_) return TOL_ERR_BASE64;
  *length = total_;
  return TOL_OK;
}

#include "TolBase64.h"

#include <array>
#include <atomic>
#include <cstdint>

#include "TolBase64Paths.h"
#include "TolCpu.h"
#include "TolStatus.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void EncodeScalar(const unsigned char* in, size_t n, char* out) {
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

#if defined(__x86_64__)

// The AVX2 steps follow the usual scheme: each group of three bytes is
// spread over a 32-bit word as b1 b0 b2 b1, whose four 6-bit fields are
// moved to a byte each by masks and multiplications; the characters come
// from the fields by range, one offset per range. Decoding checks each
// character by its two halves (a bit set in both tables means outside the
// alphabet), adds the offset of its range, and joins four 6-bit values into
// three bytes with two multiply-adds.

#define TOL_AVX2 __attribute__((target("avx2")))
#define TOL_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
// Every lane (the zeroing forms: GCC 12 warns about the plain ones).
constexpr __mmask64 kAll = ~__mmask64{0};

// 24 bytes into 32 characters a step while 28 bytes can be read; returns
// the bytes done (a multiple of 24).
TOL_AVX2 size_t EncodeAvx2(const unsigned char* in, size_t n, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Offsets from a field to its character: a-z, 0-9 (ten times), +, /, A-Z.
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 28 <= n; i += 24) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i words = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    // Fields 1 and 3 down to bytes 0 and 2, fields 2 and 4 up to bytes 1 and 3.
    const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)),
                                           _mm256_set1_epi32(0x04000040));
    const __m256i even = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)),
                                            _mm256_set1_epi32(0x01000010));
    const __m256i fields = _mm256_or_si256(odd, even);
    // Range: 0-25 to 13, 26-51 to 0, 52-61 to 1-10, 62 to 11, 63 to 12.
    __m256i range = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    out += 32;
  }
  return i;
}

// 32 characters into 24 bytes a step while each block of 32 holds alphabet
// characters only; returns the characters done (a multiple of 32). The
// bytes never overtake the characters still to read (decoding in place).
TOL_AVX2 size_t DecodeAvx2(const char* in, size_t n, unsigned char* out) {
  // A character is in the alphabet when its table bits for the low and the
  // high half share none.
  const __m256i lowBits = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                                           0x1b, 0x1b, 0x1b, 0x1a,  //
                                           0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                                           0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i highBits = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10,  //
                                            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10);
  // Offset to the value by high half; "/" (high half 2) takes entry 1.
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // The three bytes of each 32-bit word, first byte first, to the front of
  // each half, then the halves joined.
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    const __m256i low = _mm256_and_si256(chars, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowBits, low), _mm256_shuffle_epi8(highBits, high))) break;
    const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    // Pairs to 12 bits, then pairs of those to 24 bits in each word.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    out += 24;
  }
  return i;
}

// The same with AVX-512 byte permutes: 48 bytes into 64 characters a step
// while 64 bytes can be read (fields picked by a multishift, characters by a
// permute of the alphabet).
TOL_VBMI size_t EncodeVbmi(const unsigned char* in, size_t n, char* out) {
  alignas(64) static constexpr unsigned char kSpread[64] = {
      1,  0,  2,  1,  4,  3,  5,  4,  7,  6,  8,  7,  10, 9,  11, 10, 13, 12, 14, 13, 16, 15,
      17, 16, 19, 18, 20, 19, 22, 21, 23, 22, 25, 24, 26, 25, 28, 27, 29, 28, 31, 30, 32, 31,
      34, 33, 35, 34, 37, 36, 38, 37, 40, 39, 41, 40, 43, 42, 44, 43, 46, 45, 47, 46};
  const __m512i spread = _mm512_load_si512(kSpread);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  // Bit offsets of the four fields in each word b1 b0 b2 b1: 10, 4, 22, 16.
  const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
  size_t i = 0;
  for (; i + 64 <= n; i += 48) {
    const __m512i bytes = _mm512_loadu_si512(in + i);
    const __m512i words = _mm512_maskz_permutexvar_epi8(kAll, spread, bytes);
    const __m512i fields = _mm512_maskz_multishift_epi64_epi8(kAll, shifts, words);
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAll, fields, alphabet));
    out += 64;
  }
  return i;
}

// 64 characters into 48 bytes a step while each block of 64 holds alphabet
// characters only: values by a 128-entry table (high bit set outside the
// alphabet). In place as DecodeAvx2.
TOL_VBMI size_t DecodeVbmi(const char* in, size_t n, unsigned char* out) {
  alignas(64) static constexpr auto kValues = [] {
    std::array<signed char, 128> t{};
    for (int c = 0; c < 128; ++c) t[c] = kDecode[c] < 0 ? static_cast<signed char>(-128) : kDecode[c];
    return t;
  }();
  alignas(64) static constexpr unsigned char kPack[64] = {
      2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25, 24, 30,
      29, 28, 34, 33, 32, 38, 37, 36, 42, 41, 40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57,
      56, 62, 61, 60, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const __m512i values0 = _mm512_load_si512(kValues.data());
  const __m512i values1 = _mm512_load_si512(kValues.data() + 64);
  const __m512i pack = _mm512_load_si512(kPack);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i chars = _mm512_loadu_si512(in + i);
    const __m512i values = _mm512_permutex2var_epi8(values0, chars, values1);
    if (_mm512_movepi8_mask(_mm512_or_si512(values, chars)) != 0) break;
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    const __m512i bytes = _mm512_maskz_permutexvar_epi8(kAll, pack, words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_extracti64x4_epi64(0xf, bytes, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm512_maskz_extracti32x4_epi32(0xf, bytes, 2));
    out += 48;
  }
  return i;
}

#endif  // __x86_64__

// Leading blocks of alphabet characters by the vector path: returns the
// characters done, 3 bytes at out for each 4.
size_t DecodeBlocks(TolBase64Path path, const char* in, size_t n, unsigned char* out) {
#if defined(__x86_64__)
  if (path == TolBase64Path::kAvx512Vbmi) return DecodeVbmi(in, n, out);
  if (path == TolBase64Path::kAvx2) return DecodeAvx2(in, n, out);
#else
  (void)path, (void)in, (void)n, (void)out;
#endif
  return 0;
}

}  // namespace

TolBase64Path TolBase64Best() {
  for (TolBase64Path fastest : {TolBase64Path::kAvx512Vbmi, TolBase64Path::kAvx2}) {
    if (TolBase64Runs(fastest)) return fastest;
  }
  return TolBase64Path::kScalar;
}

namespace {
std::atomic<int> chosen{-1};  // -1: the fastest
}  // namespace

TolBase64Path TolBase64Current() {
  const int path = chosen.load(std::memory_order_relaxed);
  return path < 0 ? TolBase64Best() : static_cast<TolBase64Path>(path);
}

void TolBase64UsePath(TolBase64Path path) {
  if (!TolBase64Runs(path)) path = TolBase64Path::kScalar;
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
}

bool TolBase64Runs(TolBase64Path path) {
  switch (path) {
    case TolBase64Path::kScalar:
      return true;
    case TolBase64Path::kAvx2:
      return TolCpu().avx2;
    case TolBase64Path::kAvx512Vbmi:
      return TolCpu().avx512vbmi;
  }
  return false;
}

const char* TolBase64PathName(TolBase64Path path) {
  switch (path) {
    case TolBase64Path::kScalar:
      return "scalar";
    case TolBase64Path::kAvx2:
      return "avx2";
    case TolBase64Path::kAvx512Vbmi:
      return "avx512vbmi";
  }
  return "?";
}

void TolBase64EncodeWith(TolBase64Path path, const unsigned char* in, size_t n, char* out) {
  size_t done = 0;
#if defined(__x86_64__)
  if (path == TolBase64Path::kAvx512Vbmi) done = EncodeVbmi(in, n, out);
  else if (path == TolBase64Path::kAvx2) done = EncodeAvx2(in, n, out);
#else
  (void)path;
#endif
  EncodeScalar(in + done, n - done, out + done / 3 * 4);
}

void TolBase64Encode(const unsigned char* in, size_t n, char* out) {
  TolBase64EncodeWith(TolBase64Current(), in, n, out);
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

TolBase64Decoder::TolBase64Decoder() : path_(TolBase64Current()) {}

size_t TolBase64Decoder::Feed(const char* in, size_t n, unsigned char* out) {
  unsigned char* p = out;
  size_t i = 0;
  while (i < n && !failed_) {
    // Whole groups of four alphabet characters, the bulk of any text: vector
    // blocks, then groups up to the first that holds anything else.
    if (count_ == 0 && !cr_ && fill_ == 0) {
      const size_t blocks = DecodeBlocks(path_, in + i, n - i, p);
      i += blocks;
      p += blocks / 4 * 3;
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

#include "TolAesCbc.h"

#include <mbedtls/platform_util.h>

#include <atomic>
#include <initializer_list>

#include "TolCpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOL_AES_X86 1
#endif

namespace {

constexpr int kRounds = 14;  // AES-256

// -1: the widest path this processor has.
std::atomic<int> chosen{-1};


#if TOL_AES_X86

#define TOL_TARGET_AESNI __attribute__((target("aes,sse4.1")))
#define TOL_TARGET_VAES256 __attribute__((target("aes,sse4.1,avx2,vaes")))
#define TOL_TARGET_VAES512 __attribute__((target("aes,sse4.1,avx2,vaes,avx512f,avx512bw,avx512vl")))

TOL_TARGET_AESNI inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TOL_TARGET_AESNI inline void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One step of the AES-256 key schedule: next = previous ^ its shifted
// copies ^ the word that AESKEYGENASSIST made, spread over the register.
TOL_TARGET_AESNI inline __m128i ScheduleStep(__m128i previous, __m128i assist) {
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 8));
  return _mm_xor_si128(previous, assist);
}

// The 15 round keys of a 256-bit key, for encryption: the key itself, then
// alternately a key with the round constant and S-box rotation (shuffle 0xff)
// and one with the S-box alone (shuffle 0xaa).
TOL_TARGET_AESNI void ExpandEncrypt256(const unsigned char* key, unsigned char* rk) {
  __m128i a = Load(key);
  __m128i b = Load(key + 16);
  Store(rk, a);
  Store(rk + 16, b);
#define TOL_AES_ROUND_PAIR(i, rcon)                                                     \
  a = ScheduleStep(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, rcon), 0xff));    \
  Store(rk + 16 * (i), a);                                                              \
  if ((i) + 1 <= kRounds) {                                                             \
    b = ScheduleStep(b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa));      \
    Store(rk + 16 * ((i) + 1), b);                                                      \
  }
  TOL_AES_ROUND_PAIR(2, 0x01)
  TOL_AES_ROUND_PAIR(4, 0x02)
  TOL_AES_ROUND_PAIR(6, 0x04)
  TOL_AES_ROUND_PAIR(8, 0x08)
  TOL_AES_ROUND_PAIR(10, 0x10)
  TOL_AES_ROUND_PAIR(12, 0x20)
  TOL_AES_ROUND_PAIR(14, 0x40)
#undef TOL_AES_ROUND_PAIR
}

// For decryption: the encryption keys in reverse order, the inner ones
// through InvMixColumns, the form AESDEC takes.
TOL_TARGET_AESNI void ExpandDecrypt256(const unsigned char* key, unsigned char* rk) {
  alignas(16) unsigned char enc[(kRounds + 1) * 16];
  ExpandEncrypt256(key, enc);
  Store(rk, Load(enc + 16 * kRounds));
  for (int r = 1; r < kRounds; ++r) Store(rk + 16 * r, _mm_aesimc_si128(Load(enc + 16 * (kRounds - r))));
  Store(rk + 16 * kRounds, Load(enc));
  mbedtls_platform_zeroize(enc, sizeof enc);
}

TOL_TARGET_AESNI void EncryptAesNi(const unsigned char* rk, size_t blocks, unsigned char iv[16],
                                   const unsigned char* in, unsigned char* out) {
  __m128i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = Load(rk + 16 * r);
  __m128i chain = Load(iv);
  for (size_t i = 0; i < blocks; ++i) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in + 16 * i), k[0]), chain);
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    chain = _mm_aesenclast_si128(x, k[kRounds]);
    Store(out + 16 * i, chain);
  }
  Store(iv, chain);
}

// Eight blocks in flight; every cipher block is read before its clear block
// is written, so input and output may be the same.
TOL_TARGET_AESNI void DecryptAesNi(const unsigned char* rk, size_t blocks, unsigned char iv[16],
                                   const unsigned char* in, unsigned char* out) {
  constexpr size_t kLanes = 8;
  __m128i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = Load(rk + 16 * r);
  __m128i previous = Load(iv);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i c[kLanes], x[kLanes];
    for (size_t j = 0; j < kLanes; ++j) {
      c[j] = Load(in + 16 * (i + j));
      x[j] = _mm_xor_si128(c[j], k[0]);
    }
    for (int r = 1; r < kRounds; ++r) {
      for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[kRounds]);
    Store(out + 16 * i, _mm_xor_si128(x[0], previous));
    for (size_t j = 1; j < kLanes; ++j) Store(out + 16 * (i + j), _mm_xor_si128(x[j], c[j - 1]));
    previous = c[kLanes - 1];
  }
  for (; i < blocks; ++i) {
    const __m128i c = Load(in + 16 * i);
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[kRounds]);
    Store(out + 16 * i, _mm_xor_si128(x, previous));
    previous = c;
  }
  Store(iv, previous);
}

// Two blocks per register, four registers in flight; what is left of
// eight blocks goes to the AES-NI loop.
TOL_TARGET_VAES256 void DecryptVaes256(const unsigned char* rk, size_t blocks, unsigned char iv[16],
                                       const unsigned char* in, unsigned char* out) {
  constexpr size_t kRegs = 4;
  constexpr size_t kGroup = 2 * kRegs;
  __m256i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = _mm256_broadcastsi128_si256(Load(rk + 16 * r));
  // The previous group's last cipher block sits in the upper half.
  __m256i previous = _mm256_broadcastsi128_si256(Load(iv));
  size_t i = 0;
  for (; i + kGroup <= blocks; i += kGroup) {
    __m256i c[kRegs], x[kRegs];
    for (size_t j = 0; j < kRegs; ++j) {
      c[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * (i + 2 * j)));
      x[j] = _mm256_xor_si256(c[j], k[0]);
    }
    for (int r = 1; r < kRounds; ++r) {
      for (size_t j = 0; j < kRegs; ++j) x[j] = _mm256_aesdec_epi128(x[j], k[r]);
    }
    for (size_t j = 0; j < kRegs; ++j) x[j] = _mm256_aesdeclast_epi128(x[j], k[kRounds]);
    for (size_t j = 0; j < kRegs; ++j) {
      // The blocks before those of c[j]: the upper one of the register
      // before, then the lower one of c[j].
      const __m256i before = _mm256_permute2x128_si256(j == 0 ? previous : c[j - 1], c[j], 0x21);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * (i + 2 * j)), _mm256_xor_si256(x[j], before));
    }
    previous = c[kRegs - 1];
  }
  Store(iv, _mm256_extracti128_si256(previous, 1));
  if (i < blocks) DecryptAesNi(rk, blocks - i, iv, in + 16 * i, out + 16 * i);
}

// Four blocks per register, four registers in flight; what is left of
// sixteen blocks goes to the AES-NI loop. (The masked forms of broadcast,
// align and extract, all lanes on: GCC 12 warns on its plain ones.)
TOL_TARGET_VAES512 void DecryptVaes512(const unsigned char* rk, size_t blocks, unsigned char iv[16],
                                       const unsigned char* in, unsigned char* out) {
  constexpr size_t kRegs = 4;
  constexpr size_t kGroup = 4 * kRegs;
  __m512i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = _mm512_maskz_broadcast_i32x4(0xffff, Load(rk + 16 * r));
  // The previous group's last cipher block sits in the top quarter.
  __m512i previous = _mm512_maskz_broadcast_i32x4(0xffff, Load(iv));
  size_t i = 0;
  for (; i + kGroup <= blocks; i += kGroup) {
    __m512i c[kRegs], x[kRegs];
    for (size_t j = 0; j < kRegs; ++j) {
      c[j] = _mm512_loadu_si512(in + 16 * (i + 4 * j));
      x[j] = _mm512_xor_si512(c[j], k[0]);
    }
    for (int r = 1; r < kRounds; ++r) {
      for (size_t j = 0; j < kRegs; ++j) x[j] = _mm512_aesdec_epi128(x[j], k[r]);
    }
    for (size_t j = 0; j < kRegs; ++j) x[j] = _mm512_aesdeclast_epi128(x[j], k[kRounds]);
    for (size_t j = 0; j < kRegs; ++j) {
      // The blocks before those of c[j]: the top one of the register
      // before, then the lower three of c[j].
      const __m512i before = _mm512_maskz_alignr_epi64(0xff, c[j], j == 0 ? previous : c[j - 1], 6);
      _mm512_storeu_si512(out + 16 * (i + 4 * j), _mm512_xor_si512(x[j], before));
    }
    previous = c[kRegs - 1];
  }
  Store(iv, _mm512_maskz_extracti32x4_epi32(0xf, previous, 3));
  if (i < blocks) DecryptAesNi(rk, blocks - i, iv, in + 16 * i, out + 16 * i);
}

#endif  // TOL_AES_X86

}  // namespace

TolCbcPath TolAesCbcPath() {
  const int path = chosen.load(std::memory_order_relaxed);
  if (path >= 0) return static_cast<TolCbcPath>(path);
  for (TolCbcPath widest : {TolCbcPath::kVaes512, TolCbcPath::kVaes256, TolCbcPath::kAesNi}) {
    if (TolAesCbcPathAvailable(widest)) return widest;
  }
  return TolCbcPath::kPortable;
}

bool TolAesCbcPathAvailable(TolCbcPath path) {
  const TolCpuFeatures& cpu = TolCpu();
  switch (path) {
    case TolCbcPath::kPortable:
      return true;
    case TolCbcPath::kAesNi:
      return cpu.aesni;
    case TolCbcPath::kVaes256:
      return cpu.vaes256;
    case TolCbcPath::kVaes512:
      return cpu.vaes512;
  }
  return false;
}

void TolAesCbcUsePath(TolCbcPath path) {
  if (!TolAesCbcPathAvailable(path)) path = TolCbcPath::kPortable;
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
}

const char* TolAesCbcPathName(TolCbcPath path) {
  switch (path) {
    case TolCbcPath::kPortable:
      return "portable (mbed TLS)";
    case TolCbcPath::kAesNi:
      return "AES-NI";
    case TolCbcPath::kVaes256:
      return "VAES 256-bit";
    case TolCbcPath::kVaes512:
      return "VAES 512-bit";
  }
  return "?";
}

TolAesKey::TolAesKey() { mbedtls_aes_init(&ctx_); }

TolAesKey::~TolAesKey() {
  mbedtls_aes_free(&ctx_);
  mbedtls_platform_zeroize(rounds_, sizeof rounds_);
}

int TolAesKey::Set(int mode, const unsigned char* key, unsigned int bits) {
  roundsMode_ = -1;
  mbedtls_platform_zeroize(rounds_, sizeof rounds_);
  const int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx_, key, bits)
                                             : mbedtls_aes_setkey_dec(&ctx_, key, bits);
  if (rc != 0) return rc;
#if TOL_AES_X86
  if (bits == 256 && TolAesCbcPathAvailable(TolCbcPath::kAesNi)) {
    if (mode == MBEDTLS_AES_ENCRYPT) {
      ExpandEncrypt256(key, rounds_);
    } else {
      ExpandDecrypt256(key, rounds_);
    }
    roundsMode_ = mode;
  }
#endif
  return 0;
}

int TolAesCbc(TolAesKey* key, int mode, size_t length, unsigned char iv[16], const unsigned char* input,
              unsigned char* output) {
  return TolAesCbcOn(TolAesCbcPath(), key, mode, length, iv, input, output);
}

int TolAesCbcOn(TolCbcPath path, TolAesKey* key, int mode, size_t length, unsigned char iv[16],
                const unsigned char* input, unsigned char* output) {
  if (key == nullptr) return MBEDTLS_ERR_AES_BAD_INPUT_DATA;
#if TOL_AES_X86
  const bool usable = path != TolCbcPath::kPortable && TolAesCbcPathAvailable(path) && key->roundsMode_ == mode;
  if (usable) {
    if (length % 16 != 0) return MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH;
    const size_t blocks = length / 16;
    const unsigned char* rk = key->rounds_;
    if (mode == MBEDTLS_AES_ENCRYPT) {
      EncryptAesNi(rk, blocks, iv, input, output);
    } else if (path == TolCbcPath::kVaes512) {
      DecryptVaes512(rk, blocks, iv, input, output);
    } else if (path == TolCbcPath::kVaes256) {
      DecryptVaes256(rk, blocks, iv, input, output);
    } else {
      DecryptAesNi(rk, blocks, iv, input, output);
    }
    return 0;
  }
#else
  (void)path;
#endif
  return mbedtls_aes_crypt_cbc(&key->ctx_, mode, length, iv, input, output);
}

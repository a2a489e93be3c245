// Every path of the library's CBC against mbed TLS's own CBC: same bytes,
// same IV afterwards, same codes, in place and apart.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "TolAesCbc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The generator is taken by reference, so successive calls give different bytes, while the fixed
// seeds in the tests make each run repeat.
Bytes Random(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// An mbed TLS context with its key expanded for one direction, freed along with the object.
// mbedtls_aes_init has to come before the key is set.
struct Keyed {
  mbedtls_aes_context ctx;
  Keyed(const Bytes& key, int mode) {
    mbedtls_aes_init(&ctx);
    const auto bits = static_cast<unsigned>(key.size() * 8);
    // AES decryption uses a different round key schedule from encryption, so the direction is
    // settled here, before any data is seen.
    const int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx, key.data(), bits)
                                               : mbedtls_aes_setkey_dec(&ctx, key.data(), bits);
    // EXPECT and not ASSERT: a failed ASSERT returns a value, which a constructor cannot do.
    EXPECT_EQ(rc, 0);
  }
  ~Keyed() { mbedtls_aes_free(&ctx); }
};

struct OurKey {
  TolAesKey key;
  OurKey(const Bytes& bytes, int mode) {
    EXPECT_EQ(key.Set(mode, bytes.data(), static_cast<unsigned>(bytes.size() * 8)), 0);
  }
};

// What one series of calls leaves behind: the code of the last call made, the output bytes and the
// IV as it stands afterwards.
struct Result {
  int status;
  Bytes out;
  Bytes iv;
};

// mbed TLS's answer for data cut into calls of the given lengths (the IV
// carried from one call to the next).
Result Reference(const Bytes& key, int mode, Bytes iv, const Bytes& data, const std::vector<size_t>& calls) {
  // The IV parameter is a copy, so the calls below can advance it while the caller's stays fit for
  // the next comparison.
  Keyed k(key, mode);
  Result r{0, Bytes(data.size()), {}};
  size_t at = 0;
  for (size_t n : calls) {
    r.status = mbedtls_aes_crypt_cbc(&k.ctx, mode, n, iv.data(), data.data() + at, r.out.data() + at);
    // A failing call ends the series, so status holds the first error and not the result of a
    // later call.
    if (r.status != 0) break;
    at += n;
  }
  r.iv = iv;
  return r;
}

// The same through one of ours; inPlace works on a copy of the data. The
// data sits one byte past an aligned address, so loads are unaligned.
Result Ours(TolCbcPath path, const Bytes& key, int mode, Bytes iv, const Bytes& data,
            const std::vector<size_t>& calls, bool inPlace, int keyMode) {
  // keyMode is separate from mode so that a test can set the key for one direction and run the
  // other.
  OurKey k(key, keyMode);
  Bytes in(data.size() + 1), out(data.size() + 1);
  std::copy(data.begin(), data.end(), in.begin() + 1);
  unsigned char* const target = inPlace ? in.data() + 1 : out.data() + 1;
  Result r{0, {}, {}};
  size_t at = 0;
  for (size_t n : calls) {
    r.status = TolAesCbcOn(path, &k.key, mode, n, iv.data(), in.data() + 1 + at, target + at);
    if (r.status != 0) break;
    at += n;
  }
  // Copies from the shifted target without its leading spare byte, so the result lines up with the
  // reference.
  r.out.assign(target, target + data.size());
  r.iv = iv;
  return r;
}

class CbcPathTest : public ::testing::TestWithParam<TolCbcPath> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a path this machine lacks is never
    // called.
    if (!TolAesCbcPathAvailable(GetParam())) GTEST_SKIP() << "no " << TolAesCbcPathName(GetParam()) << " here";
  }

  // Both directions, in place and apart, against mbed TLS.
  void Check(const Bytes& key, const Bytes& data, const std::vector<size_t>& calls, unsigned seed) {
    std::mt19937 rng(seed);
    // One IV serves both directions and both placements. Decrypting random data is fine, since CBC
    // without padding accepts any whole blocks.
    const Bytes iv = Random(16, rng);
    for (int mode : {MBEDTLS_AES_ENCRYPT, MBEDTLS_AES_DECRYPT}) {
      const Result want = Reference(key, mode, iv, data, calls);
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << "length " << data.size() << ", " << calls.size() << " calls, mode "
                                        << mode << (inPlace ? ", in place" : ", apart"));
        const Result got = Ours(GetParam(), key, mode, iv, data, calls, inPlace, mode);
        EXPECT_EQ(got.status, want.status);
        // A plain comparison inside EXPECT_TRUE: a mismatch does not print the two vectors, which
        // can hold 1 MB each.
        EXPECT_TRUE(got.out == want.out);
        EXPECT_TRUE(got.iv == want.iv);
      }
    }
  }
};

TEST_P(CbcPathTest, GivesMbedTlsBytesForEveryLength) {
  std::mt19937 rng(1);
  std::vector<size_t> blocks;
  // Zero to 40 covers the empty call and each possible remainder after a group of up to 32 blocks;
  // the larger counts then sit on and beside powers of two.
  for (size_t n = 0; n <= 40; ++n) blocks.push_back(n);
  for (size_t n : {63, 64, 65, 127, 129, 4099, 65536, 65537}) blocks.push_back(n);  // 65536 blocks: 1 MB
  for (size_t n : blocks) {
    const Bytes key = Random(32, rng);
    const Bytes data = Random(16 * n, rng);
    Check(key, data, {data.size()}, static_cast<unsigned>(n));
  }
}

TEST_P(CbcPathTest, CarriesTheIvFromOneCallToTheNext) {
  std::mt19937 rng(2);
  const Bytes key = Random(32, rng);
  // 200 blocks in total, and each list of cuts adds up to that: 3 + 0 + 64 + 5 + 128, for
  // instance. The zero-length call in the middle must pass the IV on unchanged.
  const Bytes data = Random(16 * 200, rng);
  // Calls of every size around the widths in flight.
  const std::vector<std::vector<size_t>> cuts = {
      {16, 16 * 199},
      {16 * 7, 16 * 9, 16 * 15, 16 * 17, 16 * 31, 16 * 33, 16 * 88},
      {16 * 3, 0, 16 * 64, 16 * 5, 16 * 128},
  };
  for (const auto& calls : cuts) Check(key, data, calls, 7);
}

TEST_P(CbcPathTest, RefusesALengthThatIsNotWholeBlocksAndTouchesNothing) {
  std::mt19937 rng(3);
  const Bytes key = Random(32, rng);
  // 264 bytes are 16 whole blocks and a half. The length has to be refused before the first of
  // them is processed, or the output and the IV would already have changed.
  for (size_t length : {1, 15, 17, 16 * 16 + 8}) {
    const Bytes data = Random(length, rng);
    for (int mode : {MBEDTLS_AES_ENCRYPT, MBEDTLS_AES_DECRYPT}) {
      OurKey k(key, mode);
      Bytes iv = Random(16, rng);
      const Bytes ivBefore = iv;
      // The 0xA5 fill shows any byte written before the refusal.
      Bytes out(length, 0xA5);
      EXPECT_EQ(TolAesCbcOn(GetParam(), &k.key, mode, length, iv.data(), data.data(), out.data()),
                MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH);
      EXPECT_TRUE(iv == ivBefore);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == 0xA5; }));
    }
  }
}

// A shorter key keeps mbed TLS's call, with its answer.
TEST_P(CbcPathTest, OtherKeyLengthsGiveMbedTlsBytes) {
  std::mt19937 rng(4);
  // 128-bit and 192-bit keys; the other tests here use 256 bits.
  for (size_t keyBytes : {16, 24}) {
    const Bytes key = Random(keyBytes, rng);
    const Bytes data = Random(16 * 37, rng);
    Check(key, data, {data.size()}, 9);
  }
}

// A key set for one direction and used for the other gives what mbed TLS
// gives on that context, and setting it again changes its direction.
TEST_P(CbcPathTest, AKeyOfTheOtherDirectionGivesMbedTlsBytes) {
  std::mt19937 rng(5);
  const Bytes key = Random(32, rng);
  const Bytes data = Random(16 * 40, rng);
  const Bytes iv = Random(16, rng);
  for (int mode : {MBEDTLS_AES_ENCRYPT, MBEDTLS_AES_DECRYPT}) {
    const int other = mode == MBEDTLS_AES_ENCRYPT ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT;
    // Built by hand because Reference uses a single mode for both the key and the call.
    Keyed reference(key, other);
    Bytes want(data.size());
    Bytes wantIv = iv;
    ASSERT_EQ(mbedtls_aes_crypt_cbc(&reference.ctx, mode, data.size(), wantIv.data(), data.data(), want.data()), 0);
    const Result got = Ours(GetParam(), key, mode, iv, data, {data.size()}, false, other);
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(got.out == want);

    // Set first for the wrong direction, then again for the right one on the same object. Nothing
    // of the first schedule may remain, or the output would differ from that of a context keyed
    // once.
    OurKey again(key, other);
    ASSERT_EQ(again.key.Set(mode, key.data(), 256), 0);
    Bytes out(data.size());
    Bytes ivAgain = iv;
    ASSERT_EQ(TolAesCbcOn(GetParam(), &again.key, mode, data.size(), ivAgain.data(), data.data(), out.data()), 0);
    EXPECT_TRUE(out == Reference(key, mode, iv, data, {data.size()}).out);
  }
}

// The round keys expanded here against the FIPS-197 AES-256 example (C.3),
// one block through each path.
TEST_P(CbcPathTest, EncryptsTheFips197Example) {
  Bytes key(32), block(16);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  // Multiplying by 0x11 gives the block 00, 11, 22 up to FF.
  for (size_t i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i * 0x11);
  const Bytes want = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  OurKey enc(key, MBEDTLS_AES_ENCRYPT);
  OurKey dec(key, MBEDTLS_AES_DECRYPT);
  // With a zero IV the first XOR changes nothing, so one block of CBC is the bare AES example.
  Bytes iv(16, 0), out(16), back(16);
  ASSERT_EQ(TolAesCbcOn(GetParam(), &enc.key, MBEDTLS_AES_ENCRYPT, 16, iv.data(), block.data(), out.data()), 0);
  EXPECT_TRUE(out == want);
  // The first call left its cipher block in iv; decryption needs the zero IV again.
  std::fill(iv.begin(), iv.end(), 0);
  ASSERT_EQ(TolAesCbcOn(GetParam(), &dec.key, MBEDTLS_AES_DECRYPT, 16, iv.data(), out.data(), back.data()), 0);
  EXPECT_TRUE(back == block);
}

INSTANTIATE_TEST_SUITE_P(Paths, CbcPathTest,
                         ::testing::Values(TolCbcPath::kPortable, TolCbcPath::kAesNi, TolCbcPath::kVaes256,
                                           TolCbcPath::kVaes512),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = TolAesCbcPathName(info.param); *c != '\0'; ++c) {
                             // GoogleTest does not accept punctuation or spaces in a parameter's
                             // name, so they are dropped. The path names must still differ after
                             // that, because duplicate names are refused too.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(CbcPath, TheChoiceHoldsForLaterCallsAndAMissingPathFallsBack) {
  // The choice is shared by the whole process, so the current one is saved here and put back at
  // the end; otherwise later tests would run on the last path tried.
  const TolCbcPath widest = TolAesCbcPath();
  EXPECT_TRUE(TolAesCbcPathAvailable(widest));
  for (TolCbcPath path : {TolCbcPath::kPortable, TolCbcPath::kAesNi, TolCbcPath::kVaes256, TolCbcPath::kVaes512}) {
    TolAesCbcUsePath(path);
    // An unavailable path falls back to the portable one, not to the next narrower one this
    // machine has.
    EXPECT_EQ(TolAesCbcPath(), TolAesCbcPathAvailable(path) ? path : TolCbcPath::kPortable);
  }
  TolAesCbcUsePath(widest);
  EXPECT_EQ(TolAesCbcPath(), widest);
}

}  // namespace

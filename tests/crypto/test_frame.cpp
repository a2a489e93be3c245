/*
 * Tests four building blocks separately: which concrete class each instance creator hands out, how
 * a holder ends the life of its object, the random byte source, and the translation of Mbed TLS
 * errors into status values. The creator tests compare run-time types, so a creator that loses one
 * of its overrides is noticed. The holder tests count calls in static counters, which last for the
 * whole process and are therefore reset before use.
 */
#include <gtest/gtest.h>

#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <set>
#include <thread>
#include <typeinfo>
#include <vector>

#include "TolHolder.h"
#include "TolMbedErrors.h"
#include "TolRandom.h"
#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypTolV2Signature.h"
#include "TypTolV2SignatureVerify.h"
#include "TypTolvenarV2.h"
#include "TypV1SimpleStruc.h"
#include "TypV2AES.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2MasterKey.h"
#include "TypV2TolvenarKey.h"
#include "TypV2Utils.h"

namespace {

// T is the type the creator declares and Expected the class it must really build. A null result
// ends only this helper, so the calling test goes on to its next check.
template <class T, class Expected>
void ExpectMakes(T* made) {
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(typeid(*made), typeid(Expected));
  delete made;
}

TEST(Factory, BaseCannotMakeFiles) {
  TypV2InstanceCreator f;
  // The base creator has no file class to offer and answers null, which ExpectMakes would report
  // as a failure.
  EXPECT_EQ(f.newTypV2FileRef(), nullptr);
  ExpectMakes<TypV2Utils, TypV2Utils>(f.newTypV2Utils());
  ExpectMakes<TypKeyUtils, TypKeyUtils>(f.newTypKeyUtils());
  ExpectMakes<TypTolV2Signature, TypTolV2Signature>(f.newTypTolV2Signature());
  ExpectMakes<TypV2TolvenarKey, TypV2TolvenarKey>(f.newTypV2TolvenarKey());
  ExpectMakes<TypV2AES, TypV2AES>(f.newTypV2AES());
  ExpectMakes<TypV2MasterKey, TypV2MasterKey>(f.newTypV2MasterKey());
  ExpectMakes<TypTolV2SignatureVerify, TypTolV2SignatureVerify>(f.newTypTolV2SignatureVerify());
  ExpectMakes<TypV2BlockCell, TypV2BlockCell>(f.newTypV2BlockCell());
  ExpectMakes<TypV2CryptoInterface, TypV2CryptoInterface>(f.newTypV2CryptoInterface());
  ExpectMakes<TypTolvenarV2, TypTolvenarV2>(f.newTypTolvenarV2());
  ExpectMakes<TypV1SimpleStruc, TypV1SimpleStruc>(f.newTypV1SimpleStruc());
}

TEST(Factory, UnixOverridesFileEnvelopeAndCipher) {
  TypV2InstanceCreatorUnix f;
  ExpectMakes<TypV2FileRef, TypV2FileRefUnix>(f.newTypV2FileRef());
  ExpectMakes<TypV2CryptoInterface, TypV2CryptoInterfaceUnix>(f.newTypV2CryptoInterface());
  ExpectMakes<TypTolvenarV2, TypTolvenarV2Unix>(f.newTypTolvenarV2());
  ExpectMakes<TypTolV2Signature, TypTolV2Signature>(f.newTypTolV2Signature());
  ExpectMakes<TypTolV2SignatureVerify, TypTolV2SignatureVerify>(f.newTypTolV2SignatureVerify());
}

TEST(Factory, CryptoserveurOverridesSignerAndVerifier) {
  TypV2InstanceCreatorCryptoserveurUnix f;
  ExpectMakes<TypV2FileRef, TypV2FileRefUnix>(f.newTypV2FileRef());
  ExpectMakes<TypV2CryptoInterface, TypV2CryptoInterfaceUnix>(f.newTypV2CryptoInterface());
  ExpectMakes<TypTolvenarV2, TypTolvenarV2Unix>(f.newTypTolvenarV2());
  // File, cipher and envelope classes stay those of the Unix creator; just the signer and the
  // verifier change to the V1V2 classes.
  ExpectMakes<TypTolV2Signature, TypTolV1V2Signature>(f.newTypTolV2Signature());
  ExpectMakes<TypTolV2SignatureVerify, TypTolV1V2SignatureVerify>(f.newTypTolV2SignatureVerify());
  ExpectMakes<TypV2Utils, TypV2Utils>(f.newTypV2Utils());
}

// Counts the calls the holder makes.
struct Probe {
  static inline int kills = 0;
  static inline int deletes = 0;
  virtual ~Probe() { ++deletes; }
  // Hands back its argument, so a test chooses whether set-up succeeds.
  int InitCreate(int result) { return result; }
  int Kill() {
    ++kills;
    return 0;
  }
};

TEST(Holder, KillsOnceSetUpThenDeletes) {
  Probe::kills = Probe::deletes = 0;
  {
    TolHolder<Probe> h(new Probe);
  }
  EXPECT_EQ(Probe::kills, 0) << "never set up: deleted without Kill";
  EXPECT_EQ(Probe::deletes, 1);
  {
    TolHolder<Probe> h(new Probe);
    EXPECT_EQ(h.InitCreate(-5), -5);
    // The move empties h, so two holders go out of scope but just one still owns the object.
    // Deletes therefore reach 2 in total: one from the first block and one from here.
    TolHolder<Probe> moved(std::move(h));
    EXPECT_FALSE(h);
  }
  EXPECT_EQ(Probe::kills, 1) << "a failed set-up is still killed, once";
  EXPECT_EQ(Probe::deletes, 2);
  TolHolder<Probe> none;
  // The argument 0 would come back as success if it reached an object; an empty holder answers
  // with its own error instead.
  EXPECT_EQ(none.InitCreate(0), TOL_ERR_NO_MEMORY);
}

TEST(Holder, WorksWithLowerCaseLifecycle) {
  TypV2InstanceCreatorUnix f;
  auto s = TolHold(f.newTypV1SimpleStruc());
  EXPECT_EQ(s.InitCreate(), TOL_OK);
  auto file = TolHold(f.newTypV2FileRef());
  EXPECT_EQ(file.InitCreate(), TOL_OK);
  EXPECT_EQ(file->IsOpend(), TOL_ERR_NOT_OPEN);
}

TEST(Random, FillsAndDiffers) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(TolRandomBytes(a, sizeof a), 0);
  ASSERT_EQ(TolRandomBytes(b, sizeof b), 0);
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  std::vector<unsigned char> big(5000);
  ASSERT_EQ(TolRandomBytes(big.data(), big.size()), 0);
  std::set<unsigned char> seen(big.begin(), big.end());
  // With 5000 draws over 256 possible values, nearly all values should turn up, so 200 leaves a
  // wide margin against chance.
  EXPECT_GT(seen.size(), 200u);
  // A null buffer is accepted when no bytes are asked for and refused otherwise.
  EXPECT_EQ(TolRandomBytes(nullptr, 0), 0);
  EXPECT_EQ(TolRandomBytes(nullptr, 4), TOL_ERR_NO_BUFFER_PLACE);
}

TEST(Random, ThreadSafe) {
  std::vector<std::thread> threads;
  std::vector<std::vector<unsigned char>> out(4, std::vector<unsigned char>(4096));
  // Each thread fills its own vector, and out is not resized while they run, so the captured
  // references stay valid.
  for (auto& o : out) threads.emplace_back([&o] { ASSERT_EQ(TolRandomBytes(o.data(), o.size()), 0); });
  for (auto& t : threads) t.join();
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[2], out[3]);
}

TEST(MbedErrors, Table) {
  struct Case {
    int mbed;
    int status;
  };
  // Zero and positive values pass through, and so does a negative code with no entry, such as
  // -0x7777. Mbed TLS may add a low-level code to a high-level one; in the summed row the RSA part
  // decides, giving -1120 and not the -2064 of the AES part.
  const Case cases[] = {
      {0, 0},
      {5, 5},
      {MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH, -2064},
      {MBEDTLS_ERR_AES_INVALID_KEY_LENGTH, -2048},
      {MBEDTLS_ERR_BASE64_INVALID_CHARACTER, TOL_ERR_BASE64},
      {MBEDTLS_ERR_RSA_BAD_INPUT_DATA, -1024},
      {MBEDTLS_ERR_RSA_INVALID_PADDING, -1040},
      {MBEDTLS_ERR_RSA_VERIFY_FAILED, -1120},
      {MBEDTLS_ERR_PK_PASSWORD_MISMATCH, -736},
      {MBEDTLS_ERR_RSA_VERIFY_FAILED + MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH, -1120},
      {-0x7777, -0x7777},
  };
  for (const auto& c : cases) EXPECT_EQ(TolMapMbedError(c.mbed), c.status) << c.mbed;
}

}  // namespace

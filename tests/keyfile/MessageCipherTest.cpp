/*
 * Enciphers and deciphers messages with a user's key file and a master pad, and checks the result
 * against an independent reading of the byte layout. The fixture writes both files and sets up one
 * cipher; Encipher and Decipher call it, while Open and BuildVert take a vert apart and put one
 * together without it. A vert starts with a key offset in clear, followed by a pad offset, a
 * master offset and a body under AES-CBC, with pad XOR layers beneath. Enciphering moves the
 * offsets stored in the two files and deciphering leaves the files alone, so tests with several
 * messages depend on their order. Other tests cover malformed verts, key names, passwords and the
 * random noise around the message.
 */
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KeyFileMaker.h"
#include "TolClock.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypTolvenarV2.h"
#include "TypV2InstanceCreator.h"

using namespace keyfile_test;

namespace {

constexpr uint64_t kPadLength = 16384;
// Keys are 32 bytes and start on multiples of 32, so this area holds 8192 / 32 = 256 of them.
constexpr uint64_t kKeyAreaLength = 8192;
constexpr uint64_t kMasterLength = 8192;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Works in place on n bytes, which must be a multiple of 16. The IV is local and starts at zero on
// each call because CBC overwrites it as it runs. The function returns void because ASSERT_EQ
// needs that.
void Cbc(int mode, const uint8_t* key, uint8_t* data, size_t n) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  unsigned char iv[16] = {};
  if (mode == MBEDTLS_AES_ENCRYPT) {
    mbedtls_aes_setkey_enc(&ctx, key, 256);
  } else {
    mbedtls_aes_setkey_dec(&ctx, key, 256);
  }
  ASSERT_EQ(mbedtls_aes_crypt_cbc(&ctx, mode, n, iv, data, data), 0);
  mbedtls_aes_free(&ctx);
}

// What a Vert text holds once its layers are taken off by hand.
struct Opened {
  uint64_t keyOffset, padOffset, masterOffset;
  uint64_t n, s;
  std::vector<uint8_t> prefix, message, suffix;
};

class MessageCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock comes first, so that the .218 files written below belong to the current year when
    // the cipher uses them.
    TolClockFix(2018, 5, 23, 14, 3, 7);
    key_ = WriteKeyFile(dir_.file("user42.218"),
                        {.padLength = kPadLength, .keyAreaLength = kKeyAreaLength, .password = password_, .seed = 3});
    master_ = WriteMasterPad(dir_.file("Master.218"), {.padLength = kMasterLength, .seed = 4});
    cipher_ = TolHolder<TypTolvenarV2>(factory_.newTypTolvenarV2());
    ASSERT_EQ(cipher_.InitCreate(&factory_, "user42", dir_.path().c_str(), password_.c_str()), TOL_OK);
  }
  void TearDown() override { TolClockRelease(); }

  struct Result {
    int rc;
    std::vector<uint8_t> bytes;
    bool zeroTail = false;
  };

  // Returns the code with a copy of the output, and frees the buffer here.
  Result Encipher(const std::vector<uint8_t>& message) {
    unsigned char* out = nullptr;
    // The starting value 7 is a marker: when no buffer comes back, the length must have been set
    // to 0, not left untouched.
    uint64_t length = 7;
    const unsigned char dummy = 0;
    // An empty vector may give a null data pointer, which Low_crypter refuses as absent data. The
    // dummy byte keeps an empty message distinct from a missing one.
    Result r{cipher_->Low_crypter(message.empty() ? &dummy : message.data(), message.size(), &out, &length), {}};
    if (out != nullptr) {
      r.bytes.assign(out, out + length);
      std::free(out);
    } else {
      EXPECT_EQ(length, 0u);
    }
    return r;
  }

  // An empty password argument stands for the fixture's own password, so this helper cannot pass
  // an empty one on.
  Result Decipher(const std::vector<uint8_t>& vert, const char* keyName = "user42.218",
                  const std::string& password = "") {
    unsigned char* out = nullptr;
    uint64_t length = 7;
    const unsigned char dummy = 0;
    Result r{cipher_->Low_decrypter(vert.empty() ? &dummy : vert.data(), vert.size(), keyName,
                                    (password.empty() ? password_ : password).c_str(), &out, &length),
             {}};
    if (out != nullptr) {
      r.bytes.assign(out, out + length);
      // Reads 10000 bytes beyond the message, so the returned buffer must be at least that much
      // longer than length.
      r.zeroTail = std::all_of(out + length, out + length + 10000, [](unsigned char b) { return b == 0; });
      std::free(out);
    } else {
      EXPECT_EQ(length, 0u);
    }
    return r;
  }

  // Both pads are read as rings. The modulo also keeps the index inside the pad for the absurd
  // offsets some tests build, since unsigned addition wraps: UINT64_MAX + 16 becomes 15.
  uint8_t PadAt(uint64_t offset, uint64_t i) const { return key_.pad[(offset + i) % kPadLength]; }
  uint8_t MasterAt(uint64_t offset, uint64_t i) const { return master_[(offset + i) % kMasterLength]; }

  // Vert bytes from the fields in clear: the inverse of the reader's steps.
  std::vector<uint8_t> BuildVert(uint64_t keyOffset, uint64_t padOffset, uint64_t masterOffset,
                                 const std::vector<uint8_t>& body) const {
    std::vector<uint8_t> x(24 + body.size());
    PutBE64(x.data(), keyOffset);
    PutBE64(x.data() + 8, padOffset);
    PutBE64(x.data() + 16, masterOffset);
    // Pad positions count from the start of the vert, so the master offset takes pad bytes 16 to
    // 23 and the body starts at pad byte 24. Master pad positions count from the start of the body
    // instead.
    for (uint64_t i = 16; i < 24; ++i) x[i] ^= PadAt(padOffset, i);
    for (uint64_t k = 0; k < body.size(); ++k) x[24 + k] = body[k] ^ PadAt(padOffset, 24 + k) ^ MasterAt(masterOffset, k);
    // An offset beyond the key area would read past the test's own keys, so the first key stands
    // in; the cipher is expected to refuse the offset itself.
    const uint64_t keyAt = keyOffset < kKeyAreaLength ? keyOffset : 0;
    Cbc(MBEDTLS_AES_ENCRYPT, key_.keys.data() + keyAt, x.data() + 8, x.size() - 8);
    return x;
  }

  // Takes x by value and strips the layers in place. The order is forced: the key offset in clear
  // selects the AES key, the decrypted pad offset locates the pad bytes, and the master offset is
  // readable once those are removed. It checks no offset or length, so it suits verts that are
  // known to be well formed.
  Opened Open(std::vector<uint8_t> x) const {
    Opened o{};
    o.keyOffset = GetBE64(x.data());
    Cbc(MBEDTLS_AES_DECRYPT, key_.keys.data() + o.keyOffset, x.data() + 8, x.size() - 8);
    o.padOffset = GetBE64(x.data() + 8);
    for (uint64_t i = 16; i < x.size(); ++i) x[i] ^= PadAt(o.padOffset, i);
    o.masterOffset = GetBE64(x.data() + 16);
    for (uint64_t i = 24; i < x.size(); ++i) x[i] ^= MasterAt(o.masterOffset, i - 24);
    o.n = x[24];
    o.s = x.back();
    o.prefix.assign(x.begin() + 24, x.begin() + 24 + o.n);
    o.suffix.assign(x.end() - o.s, x.end());
    // The message is masked with prefix bytes 1 to n - 1 in rotation. Index 0 is skipped because
    // it holds the length: with n = 20, message byte 19 uses prefix[1] again.
    for (size_t i = 24 + o.n, j = 1; i < x.size() - o.s; ++i) {
      o.message.push_back(x[i] ^ o.prefix[j]);
      if (++j == o.n) j = 1;
    }
    return o;
  }

  TempFolder dir_;
  TypV2InstanceCreatorUnix factory_;
  std::string password_ = TestPassword(5);
  MadeKeyFile key_;
  std::vector<uint8_t> master_;
  // Declared last, so it is destroyed before the factory and folder it was set up with.
  TolHolder<TypTolvenarV2> cipher_;
};

// Builds a clear body of prefix, masked message and suffix with predictable noise. n must be at
// least 2, or the modulo by n - 1 divides by zero, and s at least 1, so that the last byte belongs
// to the suffix.
std::vector<uint8_t> Body(uint64_t n, const std::vector<uint8_t>& message, uint64_t s) {
  std::vector<uint8_t> body(n + message.size() + s);
  body[0] = static_cast<uint8_t>(n);
  for (uint64_t i = 1; i < n; ++i) body[i] = static_cast<uint8_t>(0x30 + i);
  for (uint64_t i = 0; i < message.size(); ++i) body[n + i] = message[i] ^ body[1 + i % (n - 1)];
  for (uint64_t i = 0; i < s; ++i) body[n + message.size() + i] = 0x5A;
  // Written after the fill, because the final suffix byte carries the length and not noise.
  body.back() = static_cast<uint8_t>(s);
  return body;
}

// Two separate ranges of 16 lengths each, so 31 to 42 never occur as a prefix length.
bool ValidPrefixLength(uint64_t n) { return (n >= 15 && n <= 30) || (n >= 43 && n <= 58); }

// The enciphered part is 16 + n + m + s bytes, the 16 being the two encrypted offsets. The range
// 33 to 48 has 16 consecutive values, so exactly one fits: n = 20 and m = 10 give 46, and s = 34
// brings that to 80. The vert adds the 8 clear bytes, making 88.
TEST(NoiseLengths, SuffixMakesTheEncipheredPartWholeBlocks) {
  struct Case {
    uint64_t n, m, s, vert;
  };
  const std::vector<Case> cases = {
      {20, 10, 34, 88},  // 46 -> 80
      {15, 0, 33, 72},   // the shortest
      {30, 2, 48, 104},  // 48 -> 96, the longest suffix
      {58, 0, 38, 120},
      {15, 1, 48, 88},
      {15, 2, 47, 88},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m);
    const uint64_t s = TypTolvenarV2::NoiseSuffixLength(c.n, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(24 + c.n + c.m + s, c.vert);
  }
  for (uint64_t n = 15; n <= 58; ++n) {
    if (!ValidPrefixLength(n)) continue;
    for (uint64_t m = 0; m < 200; ++m) {
      const uint64_t s = TypTolvenarV2::NoiseSuffixLength(n, m);
      ASSERT_GE(s, 33u);
      ASSERT_LE(s, 48u);
      ASSERT_EQ((16 + n + m + s) % 16, 0u);
    }
  }
}

// A zero among the prefix bytes would leave the message bytes masked with it unchanged, so the
// noise must not contain one. The last suffix byte and the first prefix byte are lengths and are
// checked separately.
TEST_F(MessageCipherTest, NoisePrefixAndSuffixHoldNoZeroBytesButTheirLengths) {
  std::set<int> seen;
  for (int round = 0; round < 400; ++round) {
    // Must hold the longest prefix, 58 bytes.
    char prefix[64];
    std::memset(prefix, 0, sizeof prefix);
    const int n = cipher_->loadRNstring(prefix);
    ASSERT_TRUE(ValidPrefixLength(static_cast<uint64_t>(n))) << n;
    seen.insert(n);
    EXPECT_EQ(static_cast<unsigned char>(prefix[0]), n);
    for (int i = 1; i < n; ++i) ASSERT_NE(prefix[i], 0) << "byte " << i;
  }
  // 32 lengths are possible; over 400 rounds, more than 10 distinct ones is a loose bound that a
  // random choice meets with near certainty.
  EXPECT_GT(seen.size(), 10u);  // the lengths vary
  for (uint64_t s = 33; s <= 48; ++s) {
    char suffix[48];
    ASSERT_EQ(cipher_->loadRN2string(s, suffix), TOL_OK);
    for (uint64_t i = 0; i + 1 < s; ++i) ASSERT_NE(suffix[i], 0);
    EXPECT_EQ(static_cast<unsigned char>(suffix[s - 1]), s);
  }
}

TEST_F(MessageCipherTest, RoundTripsFollowTheVertLayoutAndAdvanceBothPads) {
  // Expected offsets, carried from one message to the next, because every encipherment starts
  // where the previous one stopped.
  uint64_t keyOffset = 0, padOffset = 0, masterOffset = 0;
  for (size_t length : {1u, 2u, 10u, 15u, 16u, 17u, 100u, 1000u, 5000u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> message(length);
    for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    const Result enc = Encipher(message);
    ASSERT_EQ(enc.rc, TOL_OK);
    const uint64_t v = enc.bytes.size();
    EXPECT_EQ((v - 8) % 16, 0u);

    const Opened o = Open(enc.bytes);
    EXPECT_EQ(o.keyOffset, keyOffset);
    EXPECT_EQ(o.padOffset, padOffset);
    EXPECT_EQ(o.masterOffset, masterOffset);
    EXPECT_TRUE(ValidPrefixLength(o.n)) << o.n;
    EXPECT_EQ(o.s, TypTolvenarV2::NoiseSuffixLength(o.n, length));
    EXPECT_EQ(v, 24 + o.n + length + o.s);
    EXPECT_EQ(std::count(o.prefix.begin() + 1, o.prefix.end(), 0), 0);
    EXPECT_EQ(std::count(o.suffix.begin(), o.suffix.end() - 1, 0), 0);
    EXPECT_EQ(o.message, message);

    // One message uses up one 32-byte key, v pad bytes and v - 24 master bytes. The pad advance
    // covers the whole vert, including the first 16 positions that are not XORed with the pad; the
    // master pad covers just the body.
    keyOffset = (keyOffset + 32) % kKeyAreaLength;
    padOffset = (padOffset + v) % kPadLength;
    masterOffset = (masterOffset + v - 24) % kMasterLength;
    EXPECT_EQ(HeaderField64(dir_.file("user42.218"), kOffKeyOffset), keyOffset);
    EXPECT_EQ(HeaderField64(dir_.file("user42.218"), kOffPadOffset), padOffset);
    EXPECT_EQ(HeaderField64(dir_.file("Master.218"), kOffPadOffset), masterOffset);

    // Taken after enciphering has moved the offsets, so that any further change would come from
    // deciphering.
    const auto keyFile = ReadFile(dir_.file("user42.218"));
    const auto masterFile = ReadFile(dir_.file("Master.218"));
    const Result dec = Decipher(enc.bytes);
    ASSERT_EQ(dec.rc, TOL_OK);
    EXPECT_EQ(dec.bytes, message);
    EXPECT_TRUE(dec.zeroTail);
    EXPECT_EQ(ReadFile(dir_.file("user42.218")), keyFile) << "deciphering changed the key file";
    EXPECT_EQ(ReadFile(dir_.file("Master.218")), masterFile) << "deciphering changed the master pad";
  }
}

TEST_F(MessageCipherTest, EmptyMessageEnciphersButDoesNotDecipher) {
  const Result enc = Encipher({});
  ASSERT_EQ(enc.rc, TOL_OK);
  const Opened o = Open(enc.bytes);
  EXPECT_EQ(enc.bytes.size(), 24 + o.n + TypTolvenarV2::NoiseSuffixLength(o.n, 0));
  // Enciphering accepts zero bytes, but the reader requires at least one message byte between
  // prefix and suffix.
  EXPECT_EQ(Decipher(enc.bytes).rc, TOL_ERR_CIPHER_LENGTHS_1);
}

TEST_F(MessageCipherTest, BuiltVertIsReadBack) {
  const auto msg = Bytes("hello");
  // Nonzero offsets make sure the reader takes each from the vert: 64 is the third key, and 1000
  // and 300 lie well inside their pads.
  const Result dec = Decipher(BuildVert(64, 1000, 300, Body(20, msg, TypTolvenarV2::NoiseSuffixLength(20, 5))));
  ASSERT_EQ(dec.rc, TOL_OK);
  EXPECT_EQ(dec.bytes, msg);
}

TEST_F(MessageCipherTest, MalformedVertReturnsACodeAndReadsNothingOutside) {
  const auto msg = Bytes("hello");
  const uint64_t s5 = TypTolvenarV2::NoiseSuffixLength(20, 5);  // body of 64 bytes
  auto body = [&](auto change) {
    std::vector<uint8_t> b = Body(20, msg, s5);
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> vert;
    int expected;
  };
  std::vector<uint8_t> zeros25(25, 0);
  // The built verts are 24 + 64 = 88 bytes, with the message starting at 44. A suffix of 87 puts
  // the last message byte at 88 - 87 - 1 = 0 and one of 255 puts it below 0, both giving the
  // second lengths code. A suffix of 50 puts it at 37, before the start, which gives the first.
  // Key offset UINT64_MAX - 31 is a multiple of 32 whose sum with 32 wraps to 0, so a check by
  // addition alone would let it through.
  const std::vector<Case> cases = {
      {"no bytes", {}, TOL_ERR_CIPHER_LENGTHS_1},
      {"head only", std::vector<uint8_t>(24, 0), TOL_ERR_CIPHER_LENGTHS_1},
      {"not whole blocks", zeros25, TOL_DEP_AES_INPUT_LENGTH},
      {"39 bytes", std::vector<uint8_t>(39, 0), TOL_DEP_AES_INPUT_LENGTH},
      {"prefix length 0", BuildVert(0, 0, 0, body([](auto& b) { b[0] = 0; })), TOL_ERR_CIPHER_LENGTHS_1},
      {"prefix length 1", BuildVert(0, 0, 0, body([](auto& b) { b[0] = 1; })), TOL_ERR_CIPHER_LENGTHS_1},
      {"prefix past the end", BuildVert(0, 0, 0, body([](auto& b) { b[0] = 200; })), TOL_ERR_CIPHER_LENGTHS_1},
      {"suffix length 0", BuildVert(0, 0, 0, body([](auto& b) { b.back() = 0; })), TOL_ERR_CIPHER_LENGTHS_1},
      {"message would end at 0", BuildVert(0, 0, 0, body([](auto& b) { b.back() = 87; })),
       TOL_ERR_CIPHER_LENGTHS_2},
      {"message would end before 0", BuildVert(0, 0, 0, body([](auto& b) { b.back() = 255; })),
       TOL_ERR_CIPHER_LENGTHS_2},
      {"message ends before it begins", BuildVert(0, 0, 0, body([](auto& b) { b.back() = 50; })),
       TOL_ERR_CIPHER_LENGTHS_1},
      {"empty message", BuildVert(0, 0, 0, Body(15, {}, 33)), TOL_ERR_CIPHER_LENGTHS_1},
      {"key offset at the end of the key area", BuildVert(kKeyAreaLength, 0, 0, Body(20, msg, s5)),
       TOL_ERR_PAD_OFFSET},
      {"key offset not on a key", BuildVert(33, 0, 0, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
      {"key offset huge", BuildVert(UINT64_MAX - 31, 0, 0, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
      {"pad offset past L - 8", BuildVert(0, kPadLength - 7, 0, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
      {"pad offset huge", BuildVert(0, UINT64_MAX, 0, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
      {"master offset at its end", BuildVert(0, 0, kMasterLength, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
      {"master offset huge", BuildVert(0, 0, UINT64_C(1) << 63, Body(20, msg, s5)), TOL_ERR_PAD_OFFSET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result dec = Decipher(c.vert);
    EXPECT_EQ(dec.rc, c.expected);
    EXPECT_TRUE(dec.bytes.empty());
  }
  // The valid neighbours of the cases above are read back.
  EXPECT_EQ(Decipher(BuildVert(kKeyAreaLength - 32, kPadLength - 8, kMasterLength - 1, Body(20, msg, s5))).bytes,
            msg);
}

TEST_F(MessageCipherTest, KeyNamesFromAMessageAreCheckedBeforeAnyFileIsUsed) {
  const Result enc = Encipher(Bytes("text"));
  ASSERT_EQ(enc.rc, TOL_OK);
  // With a real copy in the subfolder, the name "sub/user42.218" can be refused for its form and
  // not because the file is missing.
  std::filesystem::create_directory(dir_.file("sub"));
  std::filesystem::copy_file(dir_.file("user42.218"), dir_.file("sub/user42.218"));
  struct Case {
    const char* keyName;
    int expected;
  };
  // A name may have up to 44 characters including its suffix. There is no user42.219 either, yet
  // the expected code is the one for an absent master pad, so that pad is looked for before the
  // key file is opened.
  const std::vector<Case> cases = {
      {"user42.218", TOL_OK},
      {"user42.118", TOL_ERR_BAD_KEY_SUFFIX},
      {"218", TOL_ERR_NAME},
      {"", TOL_ERR_NAME},
      {"sub/user42.218", TOL_ERR_NAME},
      {"../user42.218", TOL_ERR_NAME},
      {".user42.218", TOL_ERR_NAME},
      {"a\\user42.218", TOL_ERR_NAME},
      {"nobody.218", TOL_ERR_OPEN_FAILED},
      {"user42.219", TOL_ERR_FILE_ABSENT},  // no Master.219
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmno.218", TOL_ERR_NAME},  // 45 characters
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn.218", TOL_ERR_OPEN_FAILED},  // 44: a name, no file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyName);
    EXPECT_EQ(Decipher(enc.bytes, c.keyName).rc, c.expected);
  }
  EXPECT_EQ(Decipher(enc.bytes, nullptr).rc, TOL_ERR_NAME);
}

TEST_F(MessageCipherTest, WrongPasswordFailsBeforeAnyPadByteIsRead) {
  const Result enc = Encipher(Bytes("text"));
  ASSERT_EQ(enc.rc, TOL_OK);
  // Without its pad bytes the master pad would give a short read if it were drawn from.
  std::filesystem::resize_file(dir_.file("Master.218"), 4608);
  EXPECT_EQ(Decipher(enc.bytes, "user42.218", TestPassword(6)).rc, TOL_ERR_KEY_CHECK);
  // The right password does reach the shortened pad, which proves that the check above stopped
  // earlier.
  EXPECT_EQ(Decipher(enc.bytes).rc, TOL_ERR_SHORT_READ);
}

TEST_F(MessageCipherTest, AbsentArgumentsAreRefused) {
  const unsigned char data[40] = {};
  unsigned char* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(cipher_->Low_crypter(nullptr, 4, &out, &length), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(cipher_->Low_crypter(data, 4, nullptr, &length), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(cipher_->Low_crypter(data, 4, &out, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(cipher_->Low_decrypter(nullptr, 40, "user42.218", password_.c_str(), &out, &length),
            TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(cipher_->Low_decrypter(data, 40, "user42.218", nullptr, &out, &length), TOL_ERR_PASSWORD);
  EXPECT_EQ(cipher_->Low_decrypter(data, 40, "user42.218", password_.c_str(), nullptr, &length),
            TOL_ERR_NO_BUFFER_PLACE);
  // None of the refused calls may leave a buffer behind.
  EXPECT_EQ(out, nullptr);
}

TEST_F(MessageCipherTest, NoPasswordNoEncipherment) {
  const auto masterBefore = ReadFile(dir_.file("Master.218"));
  TolHolder<TypTolvenarV2> reader(factory_.newTypTolvenarV2());
  // An empty password is accepted at set-up; it is enciphering that needs one. ZeroPassword brings
  // the object back to that state after SetPassword.
  ASSERT_EQ(reader.InitCreate(&factory_, "user42", dir_.path().c_str(), ""), TOL_OK);
  const unsigned char data[4] = {1, 2, 3, 4};
  unsigned char* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(reader->Low_crypter(data, 4, &out, &length), TOL_ERR_PASSWORD);
  ASSERT_EQ(reader->SetPassword(password_.c_str()), TOL_OK);
  ASSERT_EQ(reader->ZeroPassword(), TOL_OK);
  EXPECT_EQ(reader->Low_crypter(data, 4, &out, &length), TOL_ERR_PASSWORD);
  EXPECT_EQ(out, nullptr);
  // The refusal has to come before the master pad is drawn from, or pad bytes would be spent
  // without a message.
  EXPECT_EQ(ReadFile(dir_.file("Master.218")), masterBefore);
}

TEST_F(MessageCipherTest, SetUpChecksNameFolderAndPassword) {
  const std::string folder = dir_.path();
  // The cases keep raw pointers into these strings, so the strings must outlive the table.
  const std::string name39(39, 'u');
  const std::string name40(40, 'u');
  const std::string folder2047 = folder + std::string(2047 - folder.size(), 'f');
  const std::string folder2048 = folder2047 + "f";
  struct Case {
    const char* what;
    const char* name;
    const char* folder;
    std::string password;
    int expected;
  };
  // Set-up checks lengths and not existence: the 2047-character folder was never created and still
  // passes. With both name and folder missing the folder's code is returned, so the folder is
  // checked first. A password is either empty or exactly 64 characters.
  const std::vector<Case> cases = {
      {"all good", "user42", folder.c_str(), password_, TOL_OK},
      {"name of 39", name39.c_str(), folder.c_str(), password_, TOL_OK},
      {"name of 40", name40.c_str(), folder.c_str(), password_, TOL_ERR_NAME},
      {"no name", nullptr, folder.c_str(), password_, TOL_ERR_NAME},
      {"folder of 2047", "user42", folder2047.c_str(), password_, TOL_OK},
      {"folder of 2048", "user42", folder2048.c_str(), password_, TOL_ERR_FOLDER},
      {"no folder", "user42", nullptr, password_, TOL_ERR_FOLDER},
      {"no name and no folder", nullptr, nullptr, password_, TOL_ERR_FOLDER},
      {"password of 63", "user42", folder.c_str(), password_.substr(1), TOL_ERR_PASSWORD},
      {"password of 65", "user42", folder.c_str(), password_ + "A", TOL_ERR_PASSWORD},
      {"empty password", "user42", folder.c_str(), "", TOL_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TolHolder<TypTolvenarV2> cipher(factory_.newTypTolvenarV2());
    EXPECT_EQ(cipher.InitCreate(&factory_, c.name, c.folder, c.password.c_str()), c.expected);
  }
}

TEST_F(MessageCipherTest, MasterPadAdvancesEvenWhenTheKeyFileThenFails) {
  // Enciphering draws from the master pad before it opens the key file, so the bytes stay spent
  // when the second step fails. They are not given back, which keeps pad bytes from being used
  // twice.
  std::filesystem::remove(dir_.file("user42.218"));
  const Result enc = Encipher(Bytes("0123456789"));
  EXPECT_EQ(enc.rc, TOL_ERR_OPEN_FAILED);
  EXPECT_TRUE(enc.bytes.empty());
  // n + 10 + s bytes were drawn: 15 + 10 + 39 at least, 58 + 10 + 48 at most.
  const uint64_t moved = HeaderField64(dir_.file("Master.218"), kOffPadOffset);
  EXPECT_GE(moved, 64u);
  EXPECT_LE(moved, 116u);
  EXPECT_EQ((16 + moved) % 16, 0u);
}

TEST_F(MessageCipherTest, WrongPasswordForEnciphermentLeavesTheKeyFileAlone) {
  const auto keyBefore = ReadFile(dir_.file("user42.218"));
  // SetPassword accepts this one because its form is right; the mismatch appears when the key file
  // is checked during enciphering.
  ASSERT_EQ(cipher_->SetPassword(TestPassword(9).c_str()), TOL_OK);
  EXPECT_EQ(Encipher(Bytes("text")).rc, TOL_ERR_KEY_CHECK);
  EXPECT_EQ(ReadFile(dir_.file("user42.218")), keyBefore);
}

TEST_F(MessageCipherTest, LoadLinearKeyReadsTheCertificateYearKeyOfTheWorkingFolder) {
  // The current folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(cipher_->LoadLinearKey(nullptr, nullptr, 0), TOL_ERR_OPEN_FAILED);  // no user42.118
  WriteFile("user42.118", std::vector<uint8_t>(100, 0));
  EXPECT_EQ(cipher_->LoadLinearKey(nullptr, nullptr, 0), TOL_ERR_SHORT_READ);
  // The copy must overwrite, since the 100-byte file from the previous step is still there.
  std::filesystem::copy_file("user42.218", "user42.118", std::filesystem::copy_options::overwrite_existing);
  const auto file = ReadFile("user42.118");
  EXPECT_EQ(cipher_->LoadLinearKey(nullptr, nullptr, 0), TOL_OK);
  EXPECT_EQ(ReadFile("user42.118"), file);
  std::filesystem::current_path(before);
}

// The noise comes from the secure generator, not from the time-seeded one:
// two ciphers set up in the same second do not share it.
TEST_F(MessageCipherTest, NoiseDiffersBetweenCiphersSetUpInTheSameSecond) {
  TolHolder<TypTolvenarV2> first(factory_.newTypTolvenarV2());
  TolHolder<TypTolvenarV2> second(factory_.newTypTolvenarV2());
  ASSERT_EQ(first.InitCreate(&factory_, "user42", dir_.path().c_str(), password_.c_str()), TOL_OK);
  ASSERT_EQ(second.InitCreate(&factory_, "user42", dir_.path().c_str(), password_.c_str()), TOL_OK);
  // Encipher works on cipher_, so each new cipher is moved into it in turn.
  cipher_ = std::move(first);
  const Result one = Encipher(Bytes("same text"));
  cipher_ = std::move(second);
  const Result two = Encipher(Bytes("same text"));
  ASSERT_EQ(one.rc, TOL_OK);
  ASSERT_EQ(two.rc, TOL_OK);
  // The second message starts at later offsets, so the raw verts would differ even with equal
  // noise. Comparing the opened prefixes tests the noise itself.
  EXPECT_NE(Open(one.bytes).prefix, Open(two.bytes).prefix);
}

// Setting up a cipher leaves the C library's generator alone: nothing of the
// library draws from it, and reseeding it with the time would make every
// other user of it predictable.
TEST_F(MessageCipherTest, SetUpDoesNotReseedTheCLibrarysGenerator) {
  // The same seed gives the same sequence, so the first value after the second seeding must match
  // the recorded one unless set-up drew a number or reseeded in between.
  std::srand(12345);
  const int expected = std::rand();
  std::srand(12345);
  TolHolder<TypTolvenarV2> other(factory_.newTypTolvenarV2());
  ASSERT_EQ(other.InitCreate(&factory_, "user42", dir_.path().c_str(), password_.c_str()), TOL_OK);
  EXPECT_EQ(std::rand(), expected);
}

}  // namespace

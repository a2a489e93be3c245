/*
 * Checks the opening of key files and the drawing of pad bytes and one-time keys against files
 * built by the maker, whose clear bytes serve as the expected results. A typical test writes a
 * file into its own temporary folder, opens it under a clock pinned to 2018, draws or sets
 * offsets, and compares status codes, drawn bytes and the header in memory. Where persistence
 * matters, the key is released with Reset before the file is read back, so that whatever closing
 * writes is seen too. Mode 0 opens read-only, mode 1 for update.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KeyFileMaker.h"
#include "TolClock.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypV2InstanceCreator.h"
#include "TypV2TolvenarKey.h"

using namespace keyfile_test;

namespace {

class KeyFileTest : public ::testing::Test {
 protected:
  // Year 2018 gives the code 218, so the default file name user42.218 fits the pinned clock.
  void SetUp() override { TolClockFix(2018, 5, 23, 14, 3, 7); }
  void TearDown() override { TolClockRelease(); }

  MadeKeyFile Make(KeyFileParams params, const std::string& name = "user42.218") {
    params.password = password_;
    return WriteKeyFile(dir_.file(name), params);
  }

  // The status comes back through rc, and the holder is returned even on failure. An empty
  // password stands for the fixture's own, so this helper cannot try an empty one. The 0L takes
  // the name as it is, without a year code.
  TolHolder<TypV2TolvenarKey> Open(uint64_t mode, int* rc, const std::string& name = "user42.218",
                                   const std::string& password = "") {
    TolHolder<TypV2TolvenarKey> key(factory_.newTypV2TolvenarKey());
    *rc = key.InitCreate(&factory_, name.c_str(), 0L, dir_.path().c_str(),
                         (password.empty() ? password_ : password).c_str(), mode);
    return key;
  }

  TempFolder dir_;
  TypV2InstanceCreatorUnix factory_;
  std::string password_ = TestPassword(1);
};

struct Draw {
  std::vector<uint8_t> bytes;
  int rc;
  uint64_t offsetUsed;
};

Draw DrawPad(TypV2TolvenarKey& key, uint64_t length) {
  unsigned char* out = nullptr;
  Draw d{{}, 0, 0};
  d.rc = key.GetLineaKey(&out, length, &d.offsetUsed);
  // A refused draw is expected to leave out null, which shows up as empty bytes. Otherwise the
  // buffer belongs to the caller, who copies, wipes and frees it.
  if (out != nullptr) {
    d.bytes.assign(out, out + length);
    std::memset(out, 0, length);
    std::free(out);
  }
  return d;
}

std::vector<uint8_t> RingBytes(const std::vector<uint8_t>& pad, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> out(length);
  // The modulo lets a draw go round more than once: with a 4096-byte pad, offset 10 and length
  // 10000, the last byte comes from 10009 % 4096 = 1817.
  for (uint64_t i = 0; i < length; ++i) out[i] = pad[(offset + i) % pad.size()];
  return out;
}

TEST_F(KeyFileTest, OpensWithYearCodeAddedToTheName) {
  Make({});
  TolHolder<TypV2TolvenarKey> key(factory_.newTypV2TolvenarKey());
  EXPECT_EQ(key.InitCreate(&factory_, "user42", 1L, dir_.path().c_str(), password_.c_str(), uint64_t{0}), TOL_OK);
  EXPECT_EQ(key->Header().OTPLength, 2 * kPage);
  EXPECT_EQ(key->Header().OTPasswordLength, kPage);
}

struct OpenCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;  // applied to the file bytes
  std::string password;                                // empty: the right one
  uint64_t mode;
  int expected;
};

TEST_F(KeyFileTest, OpeningRefusesBadFilesPasswordsAndModes) {
  const auto none = [](std::vector<uint8_t>&) {};
  // Byte 20 and both length fields lie in the 112 header bytes under the check value, and byte 600
  // is byte 88 of the IV table, so these edits break the check. Pad lengths of 0 and 2^62 break it
  // as well, but are expected to be reported with their own codes.
  const std::vector<OpenCase> cases = {
      {"read only", none, "", 0, TOL_OK},
      {"update", none, "", 1, TOL_OK},
      {"wrong password", none, TestPassword(2), 0, TOL_ERR_KEY_CHECK},
      {"password of 63 digits", none, TestPassword(1).substr(1), 0, TOL_ERR_PASSWORD},
      {"password of 65 digits", none, TestPassword(1) + "0", 0, TOL_ERR_PASSWORD},
      {"password not hexadecimal", none, "G" + TestPassword(1).substr(1), 0, TOL_ERR_PASSWORD},
      {"mode 2 would empty the file", none, "", 2, TOL_ERR_OPEN_MODE},
      {"mode 3", none, "", 3, TOL_ERR_OPEN_MODE},
      {"header field changed", [](std::vector<uint8_t>& f) { f[20] ^= 1; }, "", 0, TOL_ERR_KEY_CHECK},
      {"IV table changed", [](std::vector<uint8_t>& f) { f[600] ^= 1; }, "", 0, TOL_ERR_KEY_CHECK},
      {"pad length 0", [](std::vector<uint8_t>& f) { PutBE64(f.data() + kOffPadLength, 0); }, "", 0,
       TOL_ERR_PAD_OFFSET},
      {"pad length not whole pages", [](std::vector<uint8_t>& f) { PutBE64(f.data() + kOffPadLength, 5000); },
       "", 0, TOL_ERR_KEY_CHECK},
      {"key area not whole keys", [](std::vector<uint8_t>& f) { PutBE64(f.data() + kOffKeyAreaLength, 4000); },
       "", 0, TOL_ERR_KEY_CHECK},
      {"pad length beyond the file",
       [](std::vector<uint8_t>& f) { PutBE64(f.data() + kOffPadLength, UINT64_C(1) << 62); }, "", 0,
       TOL_ERR_SHORT_READ},
      {"last page cut off", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }, "", 0, TOL_ERR_SHORT_READ},
      {"header cut short", [](std::vector<uint8_t>& f) { f.resize(300); }, "", 0, TOL_ERR_SHORT_READ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MadeKeyFile made = BuildKeyFile({.password = password_});
    c.damage(made.bytes);
    WriteFile(dir_.file("user42.218"), made.bytes);
    int rc = 0;
    auto key = Open(c.mode, &rc, "user42.218", c.password);
    EXPECT_EQ(rc, c.expected);
    key.Reset();
    // made.bytes already holds the damage, so this shows that neither a failed open nor an update
    // open without a draw alters the file.
    EXPECT_EQ(ReadFile(dir_.file("user42.218")), made.bytes) << "opening changed the file";
  }
}

TEST_F(KeyFileTest, AbsentFileDoesNotOpen) {
  int rc = 0;
  auto key = Open(0, &rc, "nobody.218");
  EXPECT_EQ(rc, TOL_ERR_OPEN_FAILED);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("nobody.218")));
}

TEST_F(KeyFileTest, CheckValueOverBigEndianFieldsDoesNotMatch) {
  // A reader that hashed the header fields without turning them to little-endian would accept this
  // file.
  Make({.checkOverBigEndian = true});
  int rc = 0;
  auto key = Open(0, &rc);
  EXPECT_EQ(rc, TOL_ERR_KEY_CHECK);
}

struct RingCase {
  uint64_t padLength;
  uint64_t offset;
  uint64_t length;
  uint64_t nextOffset;
  uint64_t wraps;
};

// The wrap count follows the page walk: it grows each time the walk reaches
// the pad's end, also when the drawn bytes themselves do not cross it.
TEST_F(KeyFileTest, PadDrawsReadThePadAsARing) {
  // nextOffset is (offset + length) % L: 10 + 10000 = 10010, less 2 * 4096, gives 1818. That case
  // expects 4 wraps, one for each read of the single page, although the bytes themselves pass the
  // end only twice.
  const std::vector<RingCase> cases = {
      {1048576, 1048500, 100, 24, 1},  // last 76 bytes then first 24
      {16384, 100, 100, 200, 0},       // two pages, end not reached
      {16384, 0, 100, 100, 0},         // one page
      {8192, 100, 100, 200, 1},        // two pages: the walk reaches the end
      {4096, 100, 100, 200, 2},        // page 0 read twice, the end reached twice
      {8192, 0, 8192, 0, 1},           // the whole pad
      {8192, 4000, 8192, 4000, 1},     // the whole pad from inside a page
      {4096, 10, 10000, 1818, 4},      // more than the pad
      {8192, 8191, 1, 0, 1},           // the last byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.padLength << " offset=" << c.offset << " length=" << c.length);
    // The counters start at different non-zero values, so a draw that sets them instead of adding
    // to them, or mixes them up, is caught.
    MadeKeyFile made = Make({.padLength = c.padLength, .padOffset = c.offset, .wrapCount = 5, .useCount = 7,
                             .bytesUsed = 1000});
    int rc = 0;
    auto key = Open(1, &rc);
    ASSERT_EQ(rc, TOL_OK);
    Draw d = DrawPad(*key, c.length);
    ASSERT_EQ(d.rc, TOL_OK);
    EXPECT_EQ(d.offsetUsed, c.offset);
    EXPECT_EQ(d.bytes, RingBytes(made.pad, c.offset, c.length));
    EXPECT_EQ(key->Header().OffsetOTPChiffrement, c.nextOffset);
    EXPECT_EQ(key->Header().OTPWrapCount, 5 + c.wraps);
    EXPECT_EQ(key->Header().OTPUseCount, 8u);
    EXPECT_EQ(key->Header().OTPBytesUsed, 1000 + c.length);
    key.Reset();
    const std::vector<uint8_t> file = ReadFile(dir_.file("user42.218"));
    EXPECT_EQ(HeaderField64(file, kOffPadOffset), c.nextOffset);
    EXPECT_EQ(HeaderField64(file, kOffWrapCount), 5 + c.wraps);
    EXPECT_EQ(HeaderField64(file, kOffUseCount), 8u);
    EXPECT_EQ(HeaderField64(file, kOffBytesUsed), 1000 + c.length);
    // Everything but the counters goes back as it was loaded.
    std::vector<uint8_t> expected = made.bytes;
    // These four fields sit at offset 112 or later, outside the bytes under the check value, so
    // that value is expected to stay the same along with the table and pages.
    PutBE64(expected.data() + kOffPadOffset, c.nextOffset);
    PutBE64(expected.data() + kOffWrapCount, 5 + c.wraps);
    PutBE64(expected.data() + kOffUseCount, 8);
    PutBE64(expected.data() + kOffBytesUsed, 1000 + c.length);
    EXPECT_EQ(file, expected);
  }
}

TEST_F(KeyFileTest, PadDrawOfNothingIsRefused) {
  Make({});
  int rc = 0;
  auto key = Open(0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  EXPECT_EQ(DrawPad(*key, 0).rc, TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(key->Header().OTPUseCount, 0u);
}

struct KeyCase {
  uint64_t keyAreaLength;
  uint64_t offset;
  uint64_t next;
};

TEST_F(KeyFileTest, OneTimeKeysComeInTurnAndWrapToTheFirst) {
  // The next offset is (offset + 32) % P: 4064 + 32 = 4096 gives 0 in a 4096-byte area, but in an
  // 8192-byte area it leads on to the first key of the second page.
  const std::vector<KeyCase> cases = {
      {4096, 0, 32}, {4096, 4064, 0}, {8192, 4096, 4128}, {8192, 4064, 4096}, {8192, 8160, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "P=" << c.keyAreaLength << " offset=" << c.offset);
    MadeKeyFile made = Make({.keyAreaLength = c.keyAreaLength, .keyOffset = c.offset});
    int rc = 0;
    auto key = Open(1, &rc);
    ASSERT_EQ(rc, TOL_OK);
    unsigned char out[32];
    // 99 is no multiple of 32, so it cannot pass for a key offset if the call fails to store one.
    uint64_t used = 99;
    ASSERT_EQ(key->GetOTPassword(out, &used), TOL_OK);
    EXPECT_EQ(used, c.offset);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 32),
              std::vector<uint8_t>(made.keys.begin() + c.offset, made.keys.begin() + c.offset + 32));
    EXPECT_EQ(key->Header().OffsetOTPassword, c.next);
    key.Reset();
    EXPECT_EQ(HeaderField64(dir_.file("user42.218"), kOffKeyOffset), c.next);
  }
}

TEST_F(KeyFileTest, OffsetsFromOutsideAreChecked) {
  Make({.padLength = 8192, .keyAreaLength = 4096, .padOffset = 16, .keyOffset = 64});
  int rc = 0;
  auto key = Open(0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  struct SetCase {
    bool pad;
    uint64_t offset;
    int expected;
  };
  // The setter takes pad offsets up to L - 8 = 8184, stricter than a draw, which the ring cases
  // start at 8191 of 8192 from the offset in the file. Key offsets must be multiples of 32 up to P
  // - 32 = 4064. UINT64_MAX - 31 is a multiple of 32 that becomes 0 when 32 is added, so a bound
  // check by addition would let it through.
  const std::vector<SetCase> cases = {
      {true, 8192 - 8, TOL_OK},           {true, 8192 - 7, TOL_ERR_PAD_OFFSET},
      {true, 8192, TOL_ERR_PAD_OFFSET},   {true, UINT64_MAX, TOL_ERR_PAD_OFFSET},
      {true, 0, TOL_OK},                  {false, 4096 - 32, TOL_OK},
      {false, 4096, TOL_ERR_PAD_OFFSET},  {false, 33, TOL_ERR_PAD_OFFSET},
      {false, UINT64_MAX - 31, TOL_ERR_PAD_OFFSET}, {false, 0, TOL_OK},
  };
  // These follow the last accepted offsets: a refused call must leave both as they were, and
  // setting one must not move the other.
  uint64_t padOffset = 16;
  uint64_t keyOffset = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pad ? "pad " : "key ") << c.offset);
    if (c.pad) {
      EXPECT_EQ(key->SetOffsetOTPChiffrement(c.offset), c.expected);
      if (c.expected == TOL_OK) padOffset = c.offset;
    } else {
      EXPECT_EQ(key->SetOffsetOTPassword(c.offset), c.expected);
      if (c.expected == TOL_OK) keyOffset = c.offset;
    }
    EXPECT_EQ(key->Header().OffsetOTPChiffrement, padOffset);
    EXPECT_EQ(key->Header().OffsetOTPassword, keyOffset);
  }
}

TEST_F(KeyFileTest, OffsetsOutsideTheFileAreasAreRefusedAtTheDraw) {
  struct DamageCase {
    const char* what;
    KeyFileParams params;
    bool padDraw;
  };
  // The offsets are not under the check value, so these files open with TOL_OK and are refused
  // only at the draw. 4080 is below P, but it is no multiple of 32 and 4080 + 32 passes 4096.
  const std::vector<DamageCase> cases = {
      {"pad offset at L", {.padLength = 8192, .padOffset = 8192}, true},
      {"pad offset far beyond L", {.padLength = 8192, .padOffset = UINT64_C(1) << 40}, true},
      {"key offset at P", {.keyAreaLength = 4096, .keyOffset = 4096}, false},
      {"key offset across a key", {.keyAreaLength = 4096, .keyOffset = 4080}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.params);
    const std::vector<uint8_t> before = ReadFile(dir_.file("user42.218"));
    int rc = 0;
    auto key = Open(1, &rc);
    ASSERT_EQ(rc, TOL_OK);
    if (c.padDraw) {
      EXPECT_EQ(DrawPad(*key, 10).rc, TOL_ERR_PAD_OFFSET);
    } else {
      unsigned char out[32];
      uint64_t used = 0;
      EXPECT_EQ(key->GetOTPassword(out, &used), TOL_ERR_PAD_OFFSET);
    }
    key.Reset();
    EXPECT_EQ(ReadFile(dir_.file("user42.218")), before);
  }
}

TEST_F(KeyFileTest, ReadOnlyDrawsAdvanceInMemoryOnlyAndUpdateDrawsPersist) {
  for (uint64_t mode : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    MadeKeyFile made = Make({.padLength = 8192, .padOffset = 50, .keyOffset = 96});
    int rc = 0;
    auto key = Open(mode, &rc);
    ASSERT_EQ(rc, TOL_OK);
    EXPECT_EQ(DrawPad(*key, 30).bytes, RingBytes(made.pad, 50, 30));
    EXPECT_EQ(DrawPad(*key, 30).bytes, RingBytes(made.pad, 80, 30));
    unsigned char k[32];
    uint64_t used = 0;
    ASSERT_EQ(key->GetOTPassword(k, &used), TOL_OK);
    key.Reset();

    auto again = Open(mode, &rc);
    ASSERT_EQ(rc, TOL_OK);
    // Two draws of 30 from 50 leave the pad at 110, and one key moves 96 to 128. After reopening,
    // mode 1 goes on from there, while mode 0 starts again at 50 and 96 and hands out the same
    // bytes.
    const uint64_t expectedStart = mode == 0 ? 50 : 110;
    EXPECT_EQ(DrawPad(*again, 30).bytes, RingBytes(made.pad, expectedStart, 30));
    ASSERT_EQ(again->GetOTPassword(k, &used), TOL_OK);
    EXPECT_EQ(used, mode == 0 ? 96u : 128u);
  }
}

TEST_F(KeyFileTest, ShortReadReturnsAnErrorAndCommitsNothing) {
  MadeKeyFile made = Make({.padLength = 8192, .padOffset = 10});
  int rc = 0;
  auto key = Open(1, &rc);
  ASSERT_EQ(rc, TOL_OK);
  // The file loses its second pad page while it is open.
  std::filesystem::resize_file(dir_.file("user42.218"), 512 + made.ivTableSize + kPage);
  // Offsets 10 to 5009 need both pad pages, and only the first is still there. The draw must
  // return no buffer and leave offset and counts alone, even though part of its data can be read.
  const Draw d = DrawPad(*key, 5000);
  EXPECT_EQ(d.rc, TOL_ERR_SHORT_READ);
  EXPECT_TRUE(d.bytes.empty());
  EXPECT_EQ(key->Header().OffsetOTPChiffrement, 10u);
  EXPECT_EQ(key->Header().OTPUseCount, 0u);
  EXPECT_EQ(key->Header().OTPWrapCount, 0u);
  key.Reset();
  EXPECT_EQ(HeaderField64(dir_.file("user42.218"), kOffPadOffset), 10u);
}

TEST_F(KeyFileTest, AbsentOutputPlacesAreRefused) {
  Make({});
  int rc = 0;
  auto key = Open(0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  unsigned char* out = nullptr;
  uint64_t used = 0;
  unsigned char k[32];
  EXPECT_EQ(key->GetLineaKey(nullptr, 10, &used), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(key->GetLineaKey(&out, 10, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(key->GetOTPassword(nullptr, &used), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(key->GetOTPassword(k, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  // The second call had a place for the buffer but none for the offset; its refusal must not leave
  // behind a buffer that nobody frees.
  EXPECT_EQ(out, nullptr);
}

}  // namespace

/*
 * Draws bytes from one-time pad files and checks both what comes back and what the file holds
 * afterwards. A typical test writes a pad with chosen header fields into a temporary folder, opens
 * it through the fixture while the clock is held in 2018, and draws through a helper that copies,
 * wipes and frees the returned buffer. Where persistence matters, the holder is emptied first and
 * the file is then compared with a copy taken before the pad was opened. The failure cases check
 * the returned code and, in several tests, that the file kept its bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KeyFileMaker.h"
#include "TolClock.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypV2InstanceCreator.h"
#include "TypV2MasterKey.h"

using namespace keyfile_test;

namespace {

// A buffer from GetLineaKey must hold at least length + 10000 bytes, since DrawMaster reads that
// far to check the tail.
constexpr uint64_t kSlack = 10000;

class MasterKeyTest : public ::testing::Test {
 protected:
  // The pad opened without a name depends on the clock, so a held date in 2018 keeps Master.218
  // the current file whenever the tests run.
  void SetUp() override { TolClockFix(2018, 5, 23, 14, 3, 7); }
  void TearDown() override { TolClockRelease(); }

  // The code goes out through rc, so a test can check a failed opening and still release the
  // holder itself.
  TolHolder<TypV2MasterKey> Open(const char* name, uint64_t mode, int* rc) {
    TolHolder<TypV2MasterKey> master(factory_.newTypV2MasterKey());
    *rc = master.InitCreate(&factory_, dir_.path().c_str(), name, mode);
    return master;
  }

  TempFolder dir_;
  TypV2InstanceCreatorUnix factory_;
};

struct Drawn {
  int rc;
  uint64_t offsetUsed;
  std::vector<uint8_t> bytes;  // the drawn bytes
  bool zeroTail;               // the 10000 bytes after them are zero
};

// Copies the result before freeing it, so callers own plain vectors. When no buffer comes back,
// bytes stays empty and zeroTail stays false, which makes a failed draw visible in both.
Drawn DrawMaster(TypV2MasterKey& master, uint64_t length) {
  unsigned char* out = nullptr;
  Drawn d{0, 0, {}, false};
  d.rc = master.GetLineaKey(&out, length, &d.offsetUsed);
  if (out != nullptr) {
    d.bytes.assign(out, out + length);
    d.zeroTail = std::all_of(out + length, out + length + kSlack, [](unsigned char b) { return b == 0; });
    std::memset(out, 0, length);
    std::free(out);
  }
  return d;
}

TEST_F(MasterKeyTest, NoNameOpensTheCurrentYearsPadAndANameOpensThatFile) {
  // The two pads differ in seed, so the drawn bytes show which file was opened.
  const auto pad218 = WriteMasterPad(dir_.file("Master.218"), {.padLength = 4096, .seed = 1});
  const auto pad219 = WriteMasterPad(dir_.file("Master.219"), {.padLength = 4096, .seed = 2});
  int rc = 0;
  auto current = Open(nullptr, 0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  EXPECT_EQ(DrawMaster(*current, 16).bytes, std::vector<uint8_t>(pad218.begin(), pad218.begin() + 16));
  auto named = Open("Master.219", 0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  EXPECT_EQ(DrawMaster(*named, 16).bytes, std::vector<uint8_t>(pad219.begin(), pad219.begin() + 16));
}

// The expected values satisfy offset + length = next + wraps * padLength: 100 + 20000 = 20100 = 2
// * 8192 + 3716. Ending exactly on the pad's end counts as a wrap, so 0 + 8192 gives next 0 and
// wraps 1.
struct MasterRing {
  uint64_t padLength;
  uint64_t offset;
  uint64_t length;
  uint64_t next;
  uint64_t wraps;
};

TEST_F(MasterKeyTest, DrawsReadThePadAsARing) {
  const std::vector<MasterRing> cases = {
      {8192, 8182, 30, 20, 1},        // last 10 bytes then first 20
      {8192, 0, 8192, 0, 1},          // the whole pad
      {8192, 0, 100, 100, 0},
      {8192, 100, 20000, 3716, 2},    // more than the pad
      {5000, 4990, 20, 10, 1},        // a pad of no whole number of pages
      {8192, 300, 0, 300, 0},         // nothing drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.padLength << " offset=" << c.offset << " length=" << c.length);
    const std::string path = dir_.file("Master.218");
    // The counters start at nonzero values, so a counter that was reset instead of added to would
    // show.
    const auto pad = WriteMasterPad(path, {.padLength = c.padLength, .padOffset = c.offset, .wrapCount = 3,
                                           .useCount = 9, .bytesUsed = 500});
    const std::vector<uint8_t> before = ReadFile(path);
    int rc = 0;
    auto master = Open(nullptr, 1, &rc);
    ASSERT_EQ(rc, TOL_OK);
    const Drawn d = DrawMaster(*master, c.length);
    ASSERT_EQ(d.rc, TOL_OK);
    EXPECT_EQ(d.offsetUsed, c.offset);
    std::vector<uint8_t> expected(c.length);
    // From offset 8182 of 8192, i = 9 reads the last pad byte and i = 10 reads pad[0].
    for (uint64_t i = 0; i < c.length; ++i) expected[i] = pad[(c.offset + i) % c.padLength];
    EXPECT_EQ(d.bytes, expected);
    EXPECT_TRUE(d.zeroTail);
    // The holder is emptied before the file is read, so anything written on release is part of the
    // comparison.
    master.Reset();
    // Offset, wrap count and bytes used are written back; the use count and
    // every other byte stay as loaded.
    std::vector<uint8_t> after = before;
    PutBE64(after.data() + kOffPadOffset, c.next);
    PutBE64(after.data() + kOffWrapCount, 3 + c.wraps);
    PutBE64(after.data() + kOffBytesUsed, 500 + c.length);
    EXPECT_EQ(ReadFile(path), after);
  }
}

TEST_F(MasterKeyTest, AbsentPadIsReportedBeforeAnyOpenInEveryMode) {
  // Mode 2 is refused with TOL_ERR_OPEN_MODE when the file exists, so getting the absence code
  // here shows that absence is tested first.
  for (uint64_t mode : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(mode);
    int rc = 0;
    auto master = Open(nullptr, mode, &rc);
    EXPECT_EQ(rc, TOL_ERR_FILE_ABSENT);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Master.218")));
  }
}

TEST_F(MasterKeyTest, ModesOtherThanReadAndUpdateAreRefusedWithoutTouchingTheFile) {
  const std::string path = dir_.file("Master.218");
  WriteMasterPad(path, {});
  const std::vector<uint8_t> before = ReadFile(path);
  for (uint64_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    int rc = 0;
    auto master = Open(nullptr, mode, &rc);
    EXPECT_EQ(rc, TOL_ERR_OPEN_MODE);
    master.Reset();
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST_F(MasterKeyTest, EmptyPadAndShortHeaderAreRefused) {
  const std::string path = dir_.file("Master.218");
  // An empty pad has no valid offset, not even 0, and is already refused on opening.
  WriteMasterPad(path, {.padLength = 0});
  int rc = 0;
  auto empty = Open(nullptr, 0, &rc);
  EXPECT_EQ(rc, TOL_ERR_PAD_OFFSET);
  empty.Reset();
  WriteFile(path, std::vector<uint8_t>(100, 1));
  auto shortHeader = Open(nullptr, 0, &rc);
  EXPECT_EQ(rc, TOL_ERR_SHORT_READ);
}

TEST_F(MasterKeyTest, OffsetFromOutsideMustLieInsideThePad) {
  WriteMasterPad(dir_.file("Master.218"), {.padLength = 8192, .padOffset = 5});
  int rc = 0;
  auto master = Open(nullptr, 0, &rc);
  ASSERT_EQ(rc, TOL_OK);
  // Valid offsets run from 0 to padLength - 1: 8192 is the first one refused and 8191 the last one
  // accepted. A refused value leaves the old offset of 5 in place.
  EXPECT_EQ(master->SetOffsetOTPChiffrement(8192), TOL_ERR_PAD_OFFSET);
  EXPECT_EQ(master->SetOffsetOTPChiffrement(UINT64_MAX), TOL_ERR_PAD_OFFSET);
  EXPECT_EQ(master->Header().OffsetOTPChiffrement, 5u);
  EXPECT_EQ(master->SetOffsetOTPChiffrement(8191), TOL_OK);
  EXPECT_EQ(master->Header().OffsetOTPChiffrement, 8191u);
}

TEST_F(MasterKeyTest, OffsetBeyondThePadInTheFileIsRefusedAtTheDraw) {
  const std::string path = dir_.file("Master.218");
  // Opening accepts this header although 9000 lies past 8192; the draw is what refuses it.
  WriteMasterPad(path, {.padLength = 8192, .padOffset = 9000});
  const std::vector<uint8_t> before = ReadFile(path);
  int rc = 0;
  auto master = Open(nullptr, 1, &rc);
  ASSERT_EQ(rc, TOL_OK);
  EXPECT_EQ(DrawMaster(*master, 10).rc, TOL_ERR_PAD_OFFSET);
  master.Reset();
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(MasterKeyTest, ReadOnlyDrawsAdvanceInMemoryOnlyAndUpdateDrawsPersist) {
  for (uint64_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    const auto pad = WriteMasterPad(dir_.file("Master.218"), {.padLength = 8192, .padOffset = 40});
    int rc = 0;
    auto master = Open(nullptr, mode, &rc);
    ASSERT_EQ(rc, TOL_OK);
    EXPECT_EQ(DrawMaster(*master, 10).bytes, std::vector<uint8_t>(pad.begin() + 40, pad.begin() + 50));
    EXPECT_EQ(DrawMaster(*master, 10).bytes, std::vector<uint8_t>(pad.begin() + 50, pad.begin() + 60));
    master.Reset();
    auto again = Open(nullptr, mode, &rc);
    ASSERT_EQ(rc, TOL_OK);
    // Both draws moved the offset by 10. Reopened in mode 0 the file still says 40; in mode 1 it
    // says 40 + 20 = 60.
    const uint64_t start = mode == 0 ? 40 : 60;
    EXPECT_EQ(DrawMaster(*again, 10).offsetUsed, start);
  }
}

TEST_F(MasterKeyTest, ShortReadReturnsAnErrorAndCommitsNothing) {
  const std::string path = dir_.file("Master.218");
  WriteMasterPad(path, {.padLength = 8192, .padOffset = 8000});
  // The pad is shorter in the file than its header says.
  std::filesystem::resize_file(path, 4608 + 4096);
  const std::vector<uint8_t> before = ReadFile(path);
  int rc = 0;
  auto master = Open(nullptr, 1, &rc);
  ASSERT_EQ(rc, TOL_OK);
  // The file keeps just the first 4096 pad bytes after its 4608-byte header, so a draw starting at
  // 8000 finds nothing to read.
  const Drawn d = DrawMaster(*master, 300);
  EXPECT_EQ(d.rc, TOL_ERR_SHORT_READ);
  EXPECT_TRUE(d.bytes.empty());
  EXPECT_EQ(master->Header().OffsetOTPChiffrement, 8000u);
  EXPECT_EQ(master->Header().OTPBytesUsed, 0u);
  master.Reset();
  EXPECT_EQ(ReadFile(path), before);
}

}  // namespace

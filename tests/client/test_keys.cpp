/*
 * Covers the key folder scan, the signature password lookup and the log file, each on a FakeWindow
 * whose clock and key chain are replaced by fakes. The scan takes identities from file names and
 * compares the year code in them with the clock, so a test sets the clock before it scans. Results
 * gather in favailablekeys, which later scans extend without clearing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "FakeWindow.h"

namespace {

void touch(const std::filesystem::path& p) { std::ofstream(p) << "k"; }

class Keys : public ::testing::Test {
 protected:
  void use(int year) { w.fclock = std::make_unique<FakeClock>(year); }
  void files(const std::vector<std::string>& names) {
    for (const auto& n : names) touch(dir.path() / n);
  }
  TempDir dir;
  FakeWindow w;
  void SetUp() override { w.fkeyfolder = dir.path(); }
};

TEST_F(Keys, OneIdentityPerCurrentYearKey) {
  use(2018);
  // The year code is the year minus 1900, so 2018 gives 118. The two dupont files yield one
  // identity, martin belongs to 2017, and the upper-case ending is not accepted.
  files({"dupont.z.118.key", "dupont.a.118.key", "martin.a.117.key", "durand.b.118.KEY"});
  w.loadavailablekeys();
  EXPECT_EQ(w.favailablekeys, std::vector<std::string>{"dupont"});
}

struct NameCase {
  const char* label;
  std::string file;
  bool counts;
  std::string identity;
};

// Takes its folder, window and helpers from Keys and adds the parameter, so each case scans a
// folder that holds a single file.
class KeyNames : public Keys, public ::testing::WithParamInterface<NameCase> {};

TEST_P(KeyNames, ScanRule) {
  use(2026);
  files({GetParam().file});
  w.loadavailablekeys();
  if (GetParam().counts) {
    EXPECT_EQ(w.favailablekeys, std::vector<std::string>{GetParam().identity});
  } else {
    EXPECT_TRUE(w.favailablekeys.empty());
  }
}

// A counted name gives up its last 10 characters: separator, letter, dot, three digits and .key.
// Hence x.a.126.key with 11 characters leaves x, while a name of 10 would leave nothing and is
// skipped. The separator and the letter may be anything, as bob-7 shows, and the accented letter
// counts as one character although it takes two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNames,
    ::testing::Values(NameCase{"plain", "martin.c.126.key", true, "martin"},
                      NameCase{"dot_first", ".martin.c.126.key", false, ""},
                      NameCase{"ten_chars", ".a.126.key", false, ""},
                      NameCase{"ten_chars_no_dot", "xa.126.key", false, ""},
                      NameCase{"eleven_chars", "x.a.126.key", true, "x"},
                      NameCase{"letter_not_examined", "bob-7.126.key", true, "bob"},
                      NameCase{"other_year", "martin.c.125.key", false, ""},
                      NameCase{"accented", "h\xC3\xA9l\xC3\xA8ne.a.126.key", true, "h\xC3\xA9l\xC3\xA8ne"},
                      NameCase{"accent_at_letter", "anne.\xC3\xA9.126.key", true, "anne"},
                      NameCase{"backslash", "a\\b.a.126.key", false, ""},
                      NameCase{"case_of_ending", "martin.c.126.Key", false, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST_F(Keys, YearCodeOfFourDigitsMatchesNothing) {
  // 2900 minus 1900 is 1000, four digits where a file name has room for three. Neither the full
  // code nor a shortened form such as 000 or 100 may match.
  use(2900);
  files({"martin.a.1000.key", "martin.a.000.key", "martin.a.100.key"});
  w.loadavailablekeys();
  EXPECT_TRUE(w.favailablekeys.empty());
}

TEST_F(Keys, SecondScanAddsNothingAlreadyListed) {
  use(2026);
  files({"a1.z.126.key", "b2.z.126.key"});
  // b2 is already listed, so it keeps the first place and a1 is appended after it. The second scan
  // finds both and adds neither.
  w.favailablekeys = {"b2"};
  w.loadavailablekeys();
  w.loadavailablekeys();
  ASSERT_EQ(w.favailablekeys.size(), 2u);
  EXPECT_EQ(w.favailablekeys[0], "b2");
  EXPECT_EQ(w.favailablekeys[1], "a1");
}

TEST_F(Keys, AbsentFolderLeavesTheList) {
  use(2026);
  w.fkeyfolder = dir.path() / "absent";
  // A folder that cannot be read must not wipe identities found earlier.
  w.favailablekeys = {"kept"};
  w.loadavailablekeys();
  EXPECT_EQ(w.favailablekeys, std::vector<std::string>{"kept"});
}

TEST_F(Keys, MembershipIsExactAndCaseSensitive) {
  w.favailablekeys = {"Dupont", "martin"};
  EXPECT_TRUE(w.keyisinavailablekeys("martin"));
  EXPECT_FALSE(w.keyisinavailablekeys("dupont"));
  EXPECT_FALSE(w.keyisinavailablekeys("mart"));
  EXPECT_FALSE(w.keyisinavailablekeys(""));
  w.favailablekeys.push_back("");
  EXPECT_TRUE(w.keyisinavailablekeys(""));
}

TEST(KeyChain, LooksUpTheServiceNameOfTheIdentity) {
  FakeWindow w;
  auto chain = std::make_unique<FakeKeyChain>();
  // The raw pointer is taken before the move, since chain is empty afterwards. It stays valid as
  // long as w keeps this key chain.
  FakeKeyChain* kc = chain.get();
  kc->items["Vesk2 - signature - dupont"] = "pw_1";
  kc->items["Vesk2 - signature - "] = "blank";
  w.fkeychain = std::move(chain);
  EXPECT_EQ(w.trytogetsignaturepassword("dupont"), "pw_1");
  EXPECT_EQ(w.trytogetsignaturepassword("Dupont"), "");
  EXPECT_EQ(w.trytogetsignaturepassword("martin"), "");
  // An empty identity is looked up like any other, under the prefix alone, and not refused
  // beforehand.
  EXPECT_EQ(w.trytogetsignaturepassword(""), "blank");
  EXPECT_EQ(kc->lookups.back(), "Vesk2 - signature - ");
  // A failing key chain looks the same to the caller as a missing entry: an empty password and no
  // alert.
  kc->failing = true;
  EXPECT_EQ(w.trytogetsignaturepassword("dupont"), "");
  EXPECT_TRUE(w.alerts.empty());
}

TEST(LogFile, AppendsDatedLinesInCallOrder) {
  TempDir dir;
  FakeWindow w;
  w.fdocumentsfolder = dir.path();
  w.fclock = std::make_unique<FakeClock>(2026, 3, 4, 5, 6, 7);
  w.AppendLogFile2("premier \xC3\xA9v\xC3\xA9nement", "a");
  // Moves the year on between two lines, which shows that the clock is read at each call. tm_year
  // counts from 1900, and the cast holds because a FakeClock was stored just above.
  static_cast<FakeClock*>(w.fclock.get())->when.tm_year = 2027 - 1900;
  w.AppendLogFile2("second", "");
  std::ifstream in(dir.path() / "vesk2.log", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each line is date, tab, first text, tab, second text. The last tab stays even when the second
  // text is empty.
  EXPECT_EQ(content,
            "2026-03-04 05:06:07\tpremier \xC3\xA9v\xC3\xA9nement\ta\n"
            "2027-03-04 05:06:07\tsecond\t\n");
}

TEST(LogFile, NoDocumentsFolderWritesNothing) {
  TempDir dir;
  FakeWindow w;
  w.fdocumentsfolder = dir.path() / "absent";
  w.AppendLogFile2("a", "b");
  // Logging must not create the missing folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

}  // namespace

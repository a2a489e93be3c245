/*
 * Tests how TypKeyUtils derives year codes, builds and searches key file names, sizes the IV table
 * and makes time stamps. Each test gets a fresh temporary folder and a clock fixed in 2018, so the
 * expected year codes do not depend on the day of the run. The search tests create small files and
 * check both the status and the name written to the caller's buffer, which must be empty after a
 * failed search.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TolClock.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypV2InstanceCreator.h"

namespace {

class KeyUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    keys_ = TolHold(factory_.newTypKeyUtils());
    ASSERT_EQ(keys_.InitCreate(&factory_), TOL_OK);
    // mkdtemp writes the final name over the Xs, so this must be a writable array.
    char tmpl[] = "/tmp/vesk-keys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The search joins folder and file name without adding a separator, so the slash has to be
    // part of dir_.
    dir_ = std::string(tmpl) + "/";
    TolClockFix(2018, 5, 23, 10, 0, 0);
  }
  void TearDown() override {
    // The fixed clock is shared state; left in place it would reach later tests.
    TolClockRelease();
    std::filesystem::remove_all(dir_);
  }
  void Touch(const std::string& name) const { std::ofstream(dir_ + name) << "key"; }
  int Find(const char* user, char* out) { return keys_->GetSignPrivateKey(user, dir_.c_str(), out); }

  // Declared before keys_, which was given its address, and so destroyed after it.
  TypV2InstanceCreatorUnix factory_;
  TolHolder<TypKeyUtils> keys_;
  std::string dir_;
};

TEST_F(KeyUtilsTest, YearCodesForFixedDates) {
  struct Case {
    int year;
    const char* cert;
    const char* key;
  };
  // The certificate code is the year less 1900, with 100 added when that is below 90; the key code
  // is 100 more. So 1995 gives 95 and 195, 1989 gives 189 and 289, and 1900 shares its codes with
  // 2000. With 2799 the key code reaches 999, the last that fits three digits.
  const Case cases[] = {{2018, "118", "218"}, {2024, "124", "224"}, {1989, "189", "289"}, {1995, "95", "195"},
                        {1990, "90", "190"},  {2000, "100", "200"}, {1900, "100", "200"}, {2799, "899", "999"}};
  for (const Case& c : cases) {
    // The last second of the year: a slip forward of one second would give the next year's code.
    TolClockFix(c.year, 12, 31, 23, 59, 59);
    char cert[4] = "xxx";
    char key[4] = "xxx";
    EXPECT_EQ(keys_->GetYearCert(cert), static_cast<int>(std::strlen(c.cert))) << c.year;
    EXPECT_EQ(keys_->GetYearTolvenarKey(key), static_cast<int>(std::strlen(c.key))) << c.year;
    EXPECT_STREQ(cert, c.cert) << c.year;
    EXPECT_STREQ(key, c.key) << c.year;
    EXPECT_EQ(TypKeyUtils::YearCertText(), c.cert);
    EXPECT_EQ(TypKeyUtils::YearTolvenarKeyText(), c.key);
  }
}

TEST_F(KeyUtilsTest, KeyName) {
  char out[kTolKeyNameMax + 1];
  EXPECT_EQ(keys_->GetTolvenarKeyName("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.118");
  TolClockFix(1995, 3, 1, 0, 0, 0);
  EXPECT_EQ(keys_->GetTolvenarKeyName("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.95");

  const std::string longest(kTolKeyNameMax - 3, 'u');  // with ".95": exactly the limit
  EXPECT_EQ(keys_->GetTolvenarKeyName(longest.c_str(), out), TOL_OK);
  EXPECT_EQ(std::strlen(out), kTolKeyNameMax);
  TolClockFix(2018, 3, 1, 0, 0, 0);
  // The code 118 is one digit longer than 95, so the same user name now goes one character over
  // the limit.
  EXPECT_EQ(keys_->GetTolvenarKeyName(longest.c_str(), out), TOL_ERR_NAME);
  EXPECT_STREQ(out, "");
  for (const char* bad : {"", "../x", "a/b", ".hidden", "a\\b"}) {
    // Refilled on each pass, so the empty text shows that this very call cleared the buffer.
    std::strcpy(out, "junk");
    EXPECT_EQ(keys_->GetTolvenarKeyName(bad, out), TOL_ERR_NAME) << bad;
    EXPECT_STREQ(out, "");
  }
  EXPECT_EQ(keys_->GetTolvenarKeyName(nullptr, out), TOL_ERR_NAME);
  EXPECT_EQ(keys_->GetTolvenarKeyName("user42", nullptr), TOL_ERR_NAME);
}

TEST_F(KeyUtilsTest, SearchTakesTheLastLetterFirst) {
  // The files are created in neither rising nor falling order of letter, so the result cannot
  // follow from creation order. Removing each winner then exposes the next letter down.
  Touch("user42.c.118.key");
  Touch("user42.z.118.key");
  Touch("user42.m.118.key");
  char out[kTolKeyNameMax + 1] = "junk";
  EXPECT_EQ(Find("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.z.118.key");
  std::filesystem::remove(dir_ + "user42.z.118.key");
  EXPECT_EQ(Find("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.m.118.key");
  std::filesystem::remove(dir_ + "user42.m.118.key");
  EXPECT_EQ(Find("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.c.118.key");
}

TEST_F(KeyUtilsTest, SearchIgnoresOtherYearsUsersAndForms) {
  // None of these fits user42 in 2018: another year, the form without a letter, another user, a
  // capital letter and a double letter.
  Touch("user42.a.117.key");
  Touch("user42.218");
  Touch("user4.z.118.key");
  Touch("user42.Z.118.key");
  Touch("user42.zz.118.key");
  char out[kTolKeyNameMax + 1] = "junk";
  EXPECT_EQ(Find("user42", out), TOL_ERR_NO_PRIVATE_KEY_FILE);
  EXPECT_STREQ(out, "");
  // Moving the clock back a year makes the first file match, which shows that only its year had
  // excluded it.
  TolClockFix(2017, 7, 1, 0, 0, 0);
  EXPECT_EQ(Find("user42", out), TOL_OK);
  EXPECT_STREQ(out, "user42.a.117.key");
}

TEST_F(KeyUtilsTest, FolderIsUsedAsGiven) {
  // Without its trailing separator the folder runs into the file name.
  std::filesystem::create_directory(dir_ + "keys");
  Touch("keysuser42.q.118.key");
  char out[kTolKeyNameMax + 1];
  EXPECT_EQ(keys_->GetSignPrivateKey("user42", (dir_ + "keys").c_str(), out), TOL_OK);
  // The name comes back without any folder part, although it was found through the joined path.
  EXPECT_STREQ(out, "user42.q.118.key");
  EXPECT_EQ(keys_->GetSignPrivateKey("user42", (dir_ + "keys/").c_str(), out), TOL_ERR_NO_PRIVATE_KEY_FILE);
}

TEST_F(KeyUtilsTest, IdentityNeverSteersTheSearch) {
  std::filesystem::create_directory(dir_ + "sub");
  Touch("sub/user42.z.118.key");
  // This file and the next are what an empty identity and "." would lead to, so those two are
  // refused for their form and not for want of a file.
  Touch(".z.118.key");
  Touch("..z.118.key");
  char out[kTolKeyNameMax + 1] = "junk";
  for (const char* user : {"sub/user42", "../x", "", ".", "..", "a\\b"}) {
    EXPECT_EQ(Find(user, out), TOL_ERR_NO_PRIVATE_KEY_FILE) << user;
    EXPECT_STREQ(out, "") << user;
  }
  EXPECT_EQ(Find(nullptr, out), TOL_ERR_NO_PRIVATE_KEY_FILE);
  EXPECT_EQ(keys_->GetSignPrivateKey("user42", nullptr, out), TOL_ERR_NO_PRIVATE_KEY_FILE);
  EXPECT_EQ(Find("user42", nullptr), TOL_ERR_NO_PRIVATE_KEY_FILE);
}

TEST_F(KeyUtilsTest, NamesTooLongAreNotFound) {
  const std::string fits(kTolKeyNameMax - 10, 'u');  // candidate of exactly 44 characters
  const std::string tooLong(kTolKeyNameMax - 9, 'u');
  Touch(fits + ".z.118.key");
  Touch(tooLong + ".z.118.key");
  // One byte larger than the longest name with its terminator; that last byte must still hold its
  // mark at the end.
  char area[kTolKeyNameMax + 2];
  std::memset(area, '!', sizeof area);
  EXPECT_EQ(Find(fits.c_str(), area), TOL_OK);
  EXPECT_EQ(std::string(area), fits + ".z.118.key");
  std::memset(area, '!', sizeof area);
  // The file exists, so its name of 45 characters is the reason it is not found.
  EXPECT_EQ(Find(tooLong.c_str(), area), TOL_ERR_NO_PRIVATE_KEY_FILE);
  EXPECT_STREQ(area, "");
  EXPECT_EQ(area[kTolKeyNameMax + 1], '!');
}

TEST_F(KeyUtilsTest, PathsTheFileObjectRefusesAreNotFound) {
  // 255 characters of path are accepted, 256 are not.
  std::string folder = dir_;
  const std::string candidate = "user42.z.118.key";
  while (folder.size() + candidate.size() < 256) folder += "d";
  // The folder has 240 characters here; the slash and the 16 of the file name bring the path to
  // 257.
  folder += "/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + candidate) << "key";
  char out[kTolKeyNameMax + 1];
  EXPECT_EQ(keys_->GetSignPrivateKey("user42", folder.c_str(), out), TOL_ERR_NO_PRIVATE_KEY_FILE);
}

TEST_F(KeyUtilsTest, IvTableSize) {
  struct Case {
    uint64_t pad, keys, size;
  };
  // The table has 4096 bytes for each full 1048576 in the sum of both arguments, plus 4096 more.
  // 1040384 + 4096 stays below one such unit and gives 4096; 1044480 + 4096 reaches it exactly and
  // gives 8192.
  const Case cases[] = {{1040384, 4096, 4096}, {1044480, 4096, 8192}, {0, 0, 4096},
                        {4096, 0, 4096},       {2093056, 4096, 12288}, {2097152, 0, 12288}};
  for (const Case& c : cases) EXPECT_EQ(keys_->GetTailleIV(c.pad, c.keys), c.size) << c.pad;
}

TEST_F(KeyUtilsTest, TimeStamp) {
  TolClockFix(2018, 2, 10, 14, 30, 3);
  char out[32];
  const int n = keys_->GetTimeStamp(out);
  EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
  // 10 February is day 40 counted from zero, and 14:30:03 is 50400 + 1800 + 3 = 52203 seconds into
  // the day.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(40\.52203\.[0-9]+)"))) << out;
  TolClockFix(2024, 1, 1, 0, 0, 0);
  keys_->GetTimeStamp(out);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(0\.0\.[0-9]+)"))) << out;
  TolClockFix(2024, 12, 31, 23, 59, 59);
  keys_->GetTimeStamp(out);
  // 2024 is a leap year, so its last day has the index 365.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(365\.86399\.[0-9]+)"))) << out;
}

// The time stamp's number comes from the secure generator: reseeding the C
// library's generator does not repeat it.
TEST_F(KeyUtilsTest, TimeStampNumberIsNotTheCLibrarysGenerator) {
  // The clock stands still, so day and seconds are equal in both stamps and only the number can
  // tell them apart.
  char first[32];
  char second[32];
  std::srand(7);
  keys_->GetTimeStamp(first);
  std::srand(7);
  keys_->GetTimeStamp(second);
  EXPECT_STRNE(first, second);
}

}  // namespace

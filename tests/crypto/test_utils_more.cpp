/*
 * Checks the parts of TypV2Utils that handle binary headers, lists, addresses, MIME attachments,
 * key names, dates and passwords, along with two flat functions that must give matching results.
 * Each test builds its own TypV2Utils and mostly walks a table whose rows sit on either side of a
 * limit. Results allocated by the code under test belong to the caller: list elements go back
 * through FreeElementsListContent and a decoded attachment through std::free. The date tests
 * replace the clock that the helpers read, so their fixture releases it after each test.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "TolClock.h"
#include "TolDomains.h"
#include "TolStatus.h"
#include "TolUtilsEntry.h"
#include "TypV2Utils.h"

namespace {

// --- byte order ---

TEST(ByteOrder, SwapsReverseTheBytes) {
  TypV2Utils u;
  // The expected values below are all reversed ones, so the test stops here on a host where
  // ShouldSwapBytes does not answer 1.
  ASSERT_EQ(u.ShouldSwapBytes(), 1);

  unsigned char b32[4] = {0x01, 0x02, 0x03, 0x04};
  int32_t s32;
  // Going through memcpy checks the order of the bytes in memory itself, where the later cases
  // compare numbers.
  std::memcpy(&s32, b32, 4);
  u.swaptollong(&s32);
  std::memcpy(b32, &s32, 4);
  EXPECT_EQ(std::vector<unsigned char>(b32, b32 + 4), (std::vector<unsigned char>{4, 3, 2, 1}));

  uint32_t u32 = 0x11223344;
  u.swapUnsignedtollong(&u32);
  EXPECT_EQ(u32, 0x44332211u);

  int16_t s16 = 0x0102;
  u.swapshort(&s16);
  EXPECT_EQ(s16, 0x0201);

  uint64_t u64 = 0x0102030405060708ull;
  u.swapUnsignedtollong64(&u64);
  EXPECT_EQ(u64, 0x0807060504030201ull);

  int64_t s64 = 0x0102030405060708ll;
  u.swaptollong64(&s64);
  EXPECT_EQ(s64, 0x0807060504030201ll);
  u.swaptollong(nullptr);
  u.swaptollong64(nullptr);
}

TEST(ByteOrder, Ulong64ToCharsGivesBigEndianAfterSwap) {
  TypV2Utils u;
  int64_t v = 0x0102030405060708ll;
  u.swaptollong64(&v);
  unsigned char out[8] = {};
  // After the swap the lowest byte of v is 0x01, and it comes out first. Swap and copy therefore
  // belong together: without the swap the bytes would come out as 8 down to 1.
  u.tolulong64tochars(static_cast<uint64_t>(v), out);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SwapHeader, ConvertsOnlyTheIntegerFieldsAndTwiceIsIdentity) {
  TypV2Utils u;
  std::array<unsigned char, 512> original{};
  // Were two neighbouring bytes equal, a field left unswapped could pass unnoticed.
  std::iota(original.begin(), original.end(), 0);  // every byte differs from its neighbours
  std::array<unsigned char, 512> header = original;
  auto* h = reinterpret_cast<TypV2KeyHeader*>(header.data());

  u.SwapHeader(h);
  struct Field {
    size_t offset, width;
  };
  // Four fields of 4 bytes and nine of 8 bytes, the latter filling offsets 88 to 159 without a
  // gap. A change to the header's integer fields has to be followed in this table.
  const Field fields[] = {{0, 4},   {4, 4},   {8, 4},   {44, 4},  {88, 8},  {96, 8}, {104, 8},
                          {112, 8}, {120, 8}, {128, 8}, {136, 8}, {144, 8}, {152, 8}};
  std::array<bool, 512> converted{};
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.width; ++i) {
      // For the field at 44 this expects old byte 47 at 44, 46 at 45, and so on. Marking the bytes
      // as converted lets the next loop demand that all the others stayed as they were.
      EXPECT_EQ(header[f.offset + i], original[f.offset + f.width - 1 - i]) << "byte " << f.offset + i;
      converted[f.offset + i] = true;
    }
  }
  for (size_t i = 0; i < 512; ++i) {
    if (!converted[i]) {
      EXPECT_EQ(header[i], original[i]) << "byte " << i;
    }
  }

  // Swapping is its own inverse, so one function serves both directions. Calling it twice by
  // mistake leaves the header in its original order.
  u.SwapHeader(h);
  EXPECT_EQ(header, original);
  u.SwapHeader(nullptr);
}

// --- lists ---

struct ListCase {
  std::string text;
  long capacity;
  int status;
  std::vector<std::string> elements;
};

TEST(GetElementsFromList, SplitsAsDocumented) {
  // The capacity must exceed the number of elements by one: three elements need 4, and with 3 they
  // are all stored but the call still reports too many. An empty element in front or in the middle
  // is kept, while a separator at the very end stays part of the last element, so a| gives the
  // single element a|.
  const std::vector<ListCase> cases = {
      {"a|b", 100, TOL_OK, {"a", "b"}},
      {"a||b", 100, TOL_OK, {"a", "", "b"}},
      {"a|", 100, TOL_OK, {"a|"}},
      {"|", 100, TOL_OK, {"|"}},
      {"", 100, TOL_OK, {}},
      {"|a", 100, TOL_OK, {"", "a"}},
      {"one", 100, TOL_OK, {"one"}},
      {"a|b|c", 3, TOL_ERR_TOO_MANY_ELEMENTS, {"a", "b", "c"}},
      {"a|b|c", 4, TOL_OK, {"a", "b", "c"}},
      {"a|b|c", 2, TOL_ERR_TOO_MANY_ELEMENTS, {"a", "b"}},
      {"a", 1, TOL_ERR_TOO_MANY_ELEMENTS, {"a"}},
      {"", 0, TOL_ERR_TOO_MANY_ELEMENTS, {}},
      {"a|b", 0, TOL_ERR_TOO_MANY_ELEMENTS, {}},
      {"a|b", -5, TOL_ERR_TOO_MANY_ELEMENTS, {}},
  };
  TypV2Utils u;
  for (const ListCase& c : cases) {
    std::vector<char*> list(8, nullptr);
    // count goes in as the capacity and comes back as the number of elements stored, so it has to
    // be set again before each call. A negative capacity comes back as 0.
    long count = c.capacity;
    EXPECT_EQ(u.GetElementsFromList(c.text.c_str(), '|', list.data(), &count), c.status) << c.text;
    ASSERT_EQ(count, static_cast<long>(c.elements.size())) << c.text;
    for (size_t i = 0; i < c.elements.size(); ++i) EXPECT_STREQ(list[i], c.elements[i].c_str()) << c.text;
    EXPECT_EQ(list[c.elements.size()], nullptr) << "wrote past the elements for " << c.text;
    // Elements stored before a refusal are still allocated, so the list is released after a
    // failure as well.
    EXPECT_EQ(u.FreeElementsListContent(list.data(), count), TOL_OK);
  }
}

TEST(GetElementsFromList, NinetyNineOfAHundredFitAHundredDoNot) {
  TypV2Utils u;
  for (int names : {99, 100}) {
    std::string text;
    for (int i = 0; i < names; ++i) text += (i ? "|" : "") + std::string("name") + std::to_string(i);
    std::vector<char*> list(100, nullptr);
    long count = 100;
    const int rc = u.GetElementsFromList(text.c_str(), '|', list.data(), &count);
    // With 100 names the status is an error although all 100 are in the list, down to name99.
    // Callers must look at the status and not just at the count.
    EXPECT_EQ(rc, names == 99 ? TOL_OK : TOL_ERR_TOO_MANY_ELEMENTS);
    EXPECT_EQ(count, names);
    EXPECT_STREQ(list[count - 1], ("name" + std::to_string(names - 1)).c_str());
    u.FreeElementsListContent(list.data(), count);
  }
}

TEST(GetElementsFromList, AbsentArguments) {
  TypV2Utils u;
  char* list[4] = {};
  long count = 4;
  // With both places absent the list is reported first, so the order of these checks is part of
  // the expected behaviour.
  EXPECT_EQ(u.GetElementsFromList("a", '|', nullptr, nullptr), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(u.GetElementsFromList("a", '|', list, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(u.GetElementsFromList(nullptr, '|', list, &count), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(u.FreeElementsListContent(nullptr, 3), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(u.FreeElementsListContent(list, 4), TOL_OK);  // absent entries are passed over
}

// --- addresses and texts ---

TEST(EmailParts, SplitAtFirstAtSign) {
  struct Case {
    const char* address;
    const char* prefix;
    const char* domain;
  };
  // Everything after the first at sign is the domain, so a@b@c gives b@c. This differs from
  // splitat, which ends its second part at the next at sign.
  const Case cases[] = {
      {"jean@example.org", "jean", "example.org"},
      {"nobody", "nobody", ""},
      {"a@b@c", "a", "b@c"},
      {"@dom", "", "dom"},
      {"local@", "local", ""},
      {"", "", ""},
  };
  TypV2Utils u;
  for (const Case& c : cases) {
    char out[300] = "junk";
    EXPECT_EQ(u.extractprefixemail(c.address, out), TOL_OK);
    EXPECT_STREQ(out, c.prefix) << c.address;
    // The area is refilled so that an empty domain, as for nobody, can only come from the call
    // itself and not from what was there before.
    std::strcpy(out, "junk");
    EXPECT_EQ(u.extractdomainemail(c.address, out), TOL_OK);
    EXPECT_STREQ(out, c.domain) << c.address;
  }
}

TEST(EmailParts, RefusesAbsentAndLongAddresses) {
  TypV2Utils u;
  char out[300] = "junk";
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  using Fn = int (TypV2Utils::*)(const char*, char*);
  // Both methods share the same argument rules, so one loop runs them through member pointers. 255
  // characters are accepted and 256 refused, and the refusal also empties the output.
  for (Fn fn : {&TypV2Utils::extractprefixemail, &TypV2Utils::extractdomainemail}) {
    EXPECT_EQ((u.*fn)(nullptr, out), TOL_ERR_INPUT_ABSENT);
    EXPECT_EQ((u.*fn)("a@b", nullptr), TOL_ERR_NO_BUFFER_PLACE);
    EXPECT_EQ((u.*fn)(longest.c_str(), out), TOL_OK);
    std::strcpy(out, "junk");
    EXPECT_EQ((u.*fn)(tooLong.c_str(), out), TOL_ERR_ADDRESS_TOO_LONG);
    EXPECT_STREQ(out, "");
  }
}

TEST(TextTests, EndwithAndIsNumeric) {
  TypV2Utils u;
  EXPECT_EQ(u.endwith("photo.JPG", ".JPG"), 1);
  EXPECT_EQ(u.endwith("photo.JPG", ".jpg"), 0);
  // An empty ending fits any text, even an empty one, but an ending longer than the text does not
  // fit.
  EXPECT_EQ(u.endwith("abc", ""), 1);
  EXPECT_EQ(u.endwith("", ""), 1);
  EXPECT_EQ(u.endwith("bc", "abc"), 0);
  EXPECT_EQ(u.endwith(nullptr, "a"), 0);
  EXPECT_EQ(u.endwith("a", nullptr), 0);

  // At least one character is needed and all must be digits, so a sign or a blank already makes
  // the answer 0.
  EXPECT_EQ(u.isnumericsstring(""), 0);
  EXPECT_EQ(u.isnumericsstring("0042"), 1);
  EXPECT_EQ(u.isnumericsstring("4 2"), 0);
  EXPECT_EQ(u.isnumericsstring("-1"), 0);
  EXPECT_EQ(u.isnumericsstring("12a"), 0);
  EXPECT_EQ(u.isnumericsstring(nullptr), 0);
}

TEST(IsTolvenarDomain, Table) {
  TypV2Utils u;
  const std::string medicalService = std::string(kTolMedicalPrefix) + "42" + kTolServiceDomainSuffix;
  const std::string medicalPartner = std::string("MEDICAL-x") + kTolPartnerDomainSuffix;
  const std::string medicalOther = std::string(kTolMedicalPrefix) + ".other.example";
  const std::string crypto = std::string(kTolCryptoServerHost) + ".x";
  const std::string cryptoInside = std::string("x.") + kTolCryptoServerHost;
  const std::string maker = std::string("mail.") + kTolMakerDomain;
  const std::string proxy = std::string("a.") + kTolProxyHost + ".b";
  const std::string medicalHost = std::string("x") + kTolMedicalHost;
  std::string upperMaker = kTolMakerDomain;
  for (char& c : upperMaker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The filling brings the length to exactly 256. The name ends in an accepted domain, so its
  // length is the one reason left to refuse it.
  const std::string tooLong = std::string(256 - std::strlen(kTolMakerDomain), 'a') + kTolMakerDomain;
  struct Case {
    const char* domain;
    bool accepted;
  };
  // An absent or empty domain is accepted. The place of a name matters: the crypto host counts at
  // the beginning but not after x., while the proxy host also counts in the middle. The medical
  // prefix alone is not enough, as medicalOther shows. The table keeps bare pointers, so the
  // strings above have to outlive it.
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {maker.c_str(), true},
      {upperMaker.c_str(), true},
      {medicalHost.c_str(), true},
      {crypto.c_str(), true},
      {cryptoInside.c_str(), false},
      {proxy.c_str(), true},
      {medicalService.c_str(), true},
      {medicalPartner.c_str(), true},
      {medicalOther.c_str(), false},
      {"example.org", false},
      {tooLong.c_str(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u.isTolvenarDomain(c.domain), c.accepted) << (c.domain ? c.domain : "(absent)");
  }
}

TEST(Convert0Ato0D, ReplacesLineFeedsWithinLength) {
  TypV2Utils u;
  char text[] = "a\nb\nc\n";
  // Length 4 covers the line feeds at offsets 1 and 3. The one at offset 5 lies beyond it and
  // stays.
  u.Convert0Ato0D(text, 4);
  EXPECT_STREQ(text, "a\rb\rc\n");
  u.Convert0Ato0D(text, 0);
  u.Convert0Ato0D(nullptr, 5);
  EXPECT_STREQ(text, "a\rb\rc\n");
}

TEST(Concatenate, LimitsAndFailures) {
  TypV2Utils u;
  char buffer[16] = "hello";
  long length = 5;
  // The new length must stay below the limit, which leaves a byte for the closing zero: 5 and 5
  // reach 10 and are refused, 5 and 4 make 9 and pass. A refusal changes neither the text nor the
  // length.
  EXPECT_EQ(u.Concatenate(buffer, "abcde", 5, &length, 10), TOL_ERR_BUFFER_LIMIT);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(u.Concatenate(buffer, "abcd", 4, &length, 10), TOL_OK);
  EXPECT_STREQ(buffer, "helloabcd");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(u.Concatenate(buffer, "x", 0, &length, 10), TOL_OK);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(u.Concatenate(buffer, "x", 1, &length, 10), TOL_ERR_BUFFER_LIMIT);

  long zero = 0;
  long negative = -1;
  EXPECT_EQ(u.Concatenate(nullptr, "x", 1, &zero, 10), TOL_ERR_OUTPUT_ABSENT);
  EXPECT_EQ(u.Concatenate(buffer, nullptr, 1, &zero, 10), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(u.Concatenate(buffer, "x", 1, nullptr, 10), TOL_ERR_INPUT_ABSENT);
  // A negative length or count gets its own status, distinct from that of an absent pointer.
  EXPECT_EQ(u.Concatenate(buffer, "x", 1, &negative, 10), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(u.Concatenate(buffer, "x", -1, &zero, 10), TOL_ERR_DATA_ABSENT);
  // A count so large that length + count would wrap is still refused.
  long five = 5;
  EXPECT_EQ(u.Concatenate(buffer, "x", LONG_MAX, &five, 10), TOL_ERR_BUFFER_LIMIT);
  EXPECT_EQ(five, 5);
}

// --- MIME ---

TEST(ExtractFirstPJFromMime, DecodesTheFirstAttachment) {
  const std::string mime =
      "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: text/plain\n\nhello\n"
      "--XX\ncOnTeNt-DiSpOsItIoN: ATTACHMENT; filename=\"a.txt\"\n\nSGVs\r\nbG8gd29y\nbGQ= --XX--\n"
      "--XX\nContent-Disposition: attachment\n\nU0VDT05E --XX--\n";
  TypV2Utils u;
  unsigned char* buffer = nullptr;
  long length = -1;
  // The plain text part is passed over, and the header is recognised whatever its case. The data
  // begins after the empty line and ends before the next --XX, with the line ends inside the
  // Base64 skipped. The second attachment, which would decode to SECOND, must not appear.
  ASSERT_EQ(u.ExtractFirstPJFromMime(mime.c_str(), static_cast<long>(mime.size()), &buffer, &length), TOL_OK);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)), "Hello world");
  std::free(buffer);
}

TEST(ExtractFirstPJFromMime, Failures) {
  TypV2Utils u;
  struct Case {
    std::string mime;
    int status;
  };
  const std::vector<Case> cases = {
      {"Content-Type: text/plain\n\nhello --X", TOL_ERR_MIME_NO_ATTACHMENT},
      {"Content-Disposition: attachment\nno empty line --X", TOL_ERR_MIME_NO_ATTACHMENT},
      {"Content-Disposition: attachment\n\nSGVsbG8=", TOL_ERR_MIME_NO_ATTACHMENT},
      {"Content-Disposition: attachment\n\n --X", TOL_ERR_MIME_EMPTY_ATTACHMENT},
      {"Content-Disposition: attachment\n\nSG!sbG8= --X", TOL_ERR_BASE64},
  };
  for (const Case& c : cases) {
    // Both results start with values that are plainly not real, so the check after a Base64 error
    // proves that they were reset. The pointer is never followed.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(0x1);
    long length = 7;
    const int rc = u.ExtractFirstPJFromMime(c.mime.c_str(), static_cast<long>(c.mime.size()), &buffer, &length);
    EXPECT_EQ(rc, c.status) << c.mime;
    if (rc == TOL_ERR_BASE64) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(length, 0);
    }
  }
  // The length bounds the search: the attachment lies beyond it.
  const std::string mime = "Content-Disposition: attachment\n\nSGVsbG8= --X";
  unsigned char* buffer = nullptr;
  long length = 0;
  // The first 20 characters end at the colon of the header name, so the word attachment is out of
  // reach and nothing is found.
  EXPECT_EQ(u.ExtractFirstPJFromMime(mime.c_str(), 20, &buffer, &length), TOL_ERR_MIME_NO_ATTACHMENT);
  EXPECT_EQ(u.ExtractFirstPJFromMime(mime.c_str(), 5, nullptr, &length), TOL_ERR_RESULT_ABSENT);
  EXPECT_EQ(u.ExtractFirstPJFromMime(mime.c_str(), 5, &buffer, nullptr), TOL_ERR_RESULT_ABSENT);
}

// --- key names ---

TEST(ExtractFileSuffix, Table) {
  struct Case {
    std::string name;
    int status;
    const char* suffix;
  };
  // The suffix is simply the last three characters and no dot is needed, as a218 shows. A suffix
  // refused for its content is still handed back. Something must stand before it, so 218 alone
  // fails, and a name may have 44 characters but not 45.
  const std::vector<Case> cases = {
      {"user42.218", TOL_OK, "218"},
      {"user42.118", TOL_ERR_BAD_KEY_SUFFIX, "118"},
      {"user42.2x8", TOL_ERR_BAD_KEY_SUFFIX, "2x8"},
      {"a218", TOL_OK, "218"},
      {"218", TOL_ERR_NAME, ""},
      {"", TOL_ERR_NAME, ""},
      {std::string(41, 'u') + ".224", TOL_ERR_NAME, ""},
      {std::string(40, 'u') + ".224", TOL_OK, "224"},
  };
  TypV2Utils u;
  for (const Case& c : cases) {
    char suffix[8] = "";
    EXPECT_EQ(u.ExtractFileSuffix(c.name.c_str(), suffix), c.status) << c.name;
    EXPECT_STREQ(suffix, c.suffix) << c.name;
  }
  char suffix[8];
  EXPECT_EQ(u.ExtractFileSuffix(nullptr, suffix), TOL_ERR_NAME);
  EXPECT_EQ(u.ExtractFileSuffix("user42.218", nullptr), TOL_ERR_NO_BUFFER_PLACE);
}

// --- dates and year codes ---

class FixedClock : public ::testing::Test {
 protected:
  // A fixed clock left in place would give its date to whatever test runs next.
  void TearDown() override { TolClockRelease(); }
};

TEST_F(FixedClock, DatesAndYearCodes) {
  struct Case {
    int year;
    const char* v2;
    const char* v1;
  };
  // The expected codes equal the year less 1800 for V2 and less 1900 for V1: 2018 gives 218 and
  // 118. 1995 gives only two digits in V1, without a leading zero.
  const Case cases[] = {{2018, "218", "118"}, {2024, "224", "124"}, {1995, "195", "95"}, {2000, "200", "100"}};
  TypV2Utils u;
  for (const Case& c : cases) {
    TolClockFix(c.year, 5, 23, 14, 3, 7);
    char v2[4] = "xx";
    char v1[4] = "xx";
    u.GetKeyFilenameExtensionV2(v2);
    u.GetKeyFilenameExtensionV1(v1);
    EXPECT_STREQ(v2, c.v2);
    EXPECT_STREQ(v1, c.v1);
    EXPECT_EQ(u.GetCurrentYear(), c.year);
  }
  TolClockFix(2018, 5, 23, 14, 3, 7);
  // The text has 19 characters and a closing zero, with month, hour and the rest padded to two
  // digits.
  char date[20];
  u.GetSQLDateTime(date);
  EXPECT_STREQ(date, "2018-05-23 14:03:07");
  u.GetSQLDateTime(nullptr);
  u.GetKeyFilenameExtensionV2(nullptr);
}

TEST_F(FixedClock, YearCodesNeverPassTheirArea) {
  TypV2Utils u;
  // 2950 less 1800 is 1150, one digit more than the area of three digits and a zero can take. The
  // test asks that the fourth byte ends the text and the fifth stays untouched, not which digits
  // are kept.
  TolClockFix(2950, 1, 1, 0, 0, 0);
  char area[5] = {'x', 'x', 'x', 'x', '!'};
  u.GetKeyFilenameExtensionV2(area);
  EXPECT_EQ(area[3], '\0');
  EXPECT_EQ(area[4], '!');
}

// --- passwords ---

struct PasswordCase {
  std::string password;
  const char* keyText;  // first 32 bytes of SHA-512, computed independently
};

TEST(BuildHexPassword, Vectors) {
  const char* secret = "BD2A4CF97091386AE93BED9F89C22D1E3A74D05301D38B5E6188D4A077498755";
  const char* replaced = "92C8DD45326AD9C6D86EB3DC22BFA4F91A43E014058B6C8ABB24B7CE56D64BE3";
  const char* first32 = "DFD9DFAFFA7964D134B05F1F1DF7D0749B401DCDC54485A9423DADBEABE0B36E";
  const std::string thirtyTwo = "0123456789abcdef0123456789ABCDEF";
  // The signs - @ = # $ * and & each give the same key as an underscore in their place. Only the
  // first 32 characters count, so whatever follows them, even 3000 more, leaves the key unchanged.
  const std::vector<PasswordCase> cases = {
      {"secret", secret},
      {"pass_word_x", replaced},
      {"pass-word@x", replaced},
      {"pass=word#x", replaced},
      {"pass$word*x", replaced},
      {"pass&word_x", replaced},
      {thirtyTwo, first32},
      {thirtyTwo + "-and some more!", first32},
      {thirtyTwo + std::string(3000, 'z'), first32},
  };
  TypV2Utils u;
  for (const PasswordCase& c : cases) {
    char key[65];
    // Filling the area first makes a missing closing zero after the 64 digits show up in the
    // comparison. It is filled again so that the flat function has to produce the key itself.
    std::memset(key, 'x', sizeof key);
    EXPECT_EQ(u.BuildHexPassword(c.password.c_str(), key), TOL_OK);
    EXPECT_STREQ(key, c.keyText) << c.password.substr(0, 40);
    std::memset(key, 'x', sizeof key);
    EXPECT_EQ(BuildHexPassword(c.password.c_str(), key), TOL_OK);
    EXPECT_STREQ(key, c.keyText);
  }
}

TEST(BuildHexPassword, LeavesTheCallersPasswordAndRefusesBadArguments) {
  TypV2Utils u;
  // The password sits in a writable array and holds two of the replaced signs, so a replacement
  // made in place would be seen.
  char password[] = "a-b@c";
  char key[65];
  EXPECT_EQ(u.BuildHexPassword(password, key), TOL_OK);
  EXPECT_STREQ(password, "a-b@c");
  EXPECT_EQ(std::strlen(key), 64u);
  EXPECT_EQ(u.BuildHexPassword(nullptr, key), TOL_ERR_INPUT_ABSENT);
  // An empty password has its own status, apart from an absent one, and yields no key.
  EXPECT_EQ(u.BuildHexPassword("", key), TOL_ERR_EMPTY_INPUT);
  EXPECT_EQ(u.BuildHexPassword("x", nullptr), TOL_ERR_RESULT_ABSENT);
  EXPECT_EQ(BuildHexPassword(nullptr, key), TOL_ERR_INPUT_ABSENT);
}

TEST(FlatEntry, ExtractSmallValueFromXMLLight) {
  char value[8];
  // The limit of 7 leaves one byte of value for the closing zero.
  EXPECT_EQ(tol2ExtractSmallValueFromXMLLight("<A>x</A><A>y</A>", "A", 2, value, 0, 7), TOL_OK);
  EXPECT_STREQ(value, "y");
  EXPECT_EQ(tol2ExtractSmallValueFromXMLLight("<A>x</A>", "B", 1, value, 0, 7), TOL_ERR_TAG_NOT_FOUND);
}

}  // namespace

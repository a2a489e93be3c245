// Encodings, acceptance and settings: the parts of the request conventions without a network.
#include <gtest/gtest.h>

#include "VeskRequest.h"
#include "VeskSettings.h"

using namespace veskrequest;

// Escaping works byte by byte, so a two-byte UTF-8 letter gives two escapes. The explicit length 3
// keeps the NUL in its case; without it the string would end after "a".
TEST(UrlComponent, KeepsUnreservedAndEscapesEveryOtherByteInUpperCase) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"+/=", "%2B%2F%3D"},
      {"%", "%25"},
      {"\r\n", "%0D%0A"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xFF", "%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlcomponent(c.in), c.out) << c.in;
}

// The order matters: if blanks became "+" first, the escaping would turn them into "%2B". This way
// a "+" in the result can only stand for a blank. A value already passed through urlcomponent ends
// up encoded twice: a blank gives "%20", then "%2520".
TEST(FormEncode, EscapesTheTwentyFiveCharactersAndCrLfThenBlanksBecomePlus) {
  EXPECT_EQ(formencode("%&=,/\\][{}`~-_()*^$#!+;<>\r\n"),
            "%25%26%3D%2C%2F%5C%5D%5B%7B%7D%60%7E%2D%5F%28%29%2A%5E%24%23%21%2B%3B%3C%3E%0D%0A");
  // Everything else stays as it is, non-ASCII and tab included.
  EXPECT_EQ(formencode("aZ9.:?@'\"|\t\xC3\xA9"), "aZ9.:?@'\"|\t\xC3\xA9");
  EXPECT_EQ(formencode("a b  c"), "a+b++c");
  // The escapes of a first encoding get their "%" escaped once more.
  EXPECT_EQ(formencode("a%2Bb%20c"), "a%252Bb%2520c");
}

// A plain text replacement that leaves existing escapes alone: "%2B", an escaped plus, must not
// turn into a blank.
TEST(PlusTo20, ReplacesEveryPlusAndNothingElse) {
  EXPECT_EQ(plusto20("a+b++c"), "a%20b%20%20c");
  EXPECT_EQ(plusto20("%2B %20"), "%2B %20");
  EXPECT_EQ(plusto20(""), "");
}

// The first ERR element decides alone, whatever follows it, and its text is compared without
// trimming or reading it as a number, so "00" and " 0" are refused. The tag is case-sensitive,
// must be closed, and is not matched by the longer ERRH.
TEST(Accepted, OnlyAFirstErrElementOfExactlyZero) {
  const struct {
    std::string reply;
    bool ok;
  } cases[] = {
      {"<ERR>0</ERR>", true},
      {"<IV>00</IV><ERR>0</ERR><ERRH></ERRH>", true},
      {"<ERR>0</ERR><ERR>1</ERR>", true},
      {"<ERR>1</ERR><ERR>0</ERR>", false},
      {"<ERR>00</ERR>", false},
      {"<ERR> 0</ERR>", false},
      {"<ERR>0 </ERR>", false},
      {"<ERR></ERR>", false},
      {"<err>0</err>", false},
      {"<ERRH>0</ERRH>", false},
      {"<ERR>0", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted(c.reply), c.ok) << c.reply;
}

// The two URLs are replaced together or not at all: a single valid URL does not override the first
// built-in one.
TEST(Settings, DiscoveryUrlsAreTwoUrlsSeparatedByOneBlank) {
  using vesksettings::fromenvironment;
  const std::string one = vesksettings::kDiscoveryUrl1, two = vesksettings::kDiscoveryUrl2;
  const struct {
    const char* value;
    std::string first, second;
  } cases[] = {
      {nullptr, one, two},
      {"https://a/getvesk2.php https://b/getvesk2.php", "https://a/getvesk2.php",
       "https://b/getvesk2.php"},
      // Anything else leaves the built-in URLs.
      {"https://a/getvesk2.php", one, two},
      {"https://a/x  https://b/x", one, two},
      {" https://a/x https://b/x", one, two},
      {"https://a/x https://b/x ", one, two},
      {"https://a/x https://b/x https://c/x", one, two},
      {"", one, two},
  };
  for (const auto& c : cases) {
    const auto s = fromenvironment(c.value, nullptr);
    // Null and "" both expect the built-in URLs, so the label tells the two cases apart in a
    // failure message.
    EXPECT_EQ(s.discovery1, c.first) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(s.discovery2, c.second) << (c.value ? c.value : "(unset)");
  }
  // The CA file is taken even when the URLs fall back, and a null one becomes an empty string.
  EXPECT_EQ(fromenvironment(nullptr, "/tmp/ca.pem").cafile, "/tmp/ca.pem");
  EXPECT_EQ(fromenvironment(nullptr, nullptr).cafile, "");
}

// The values are written out again so that changing a constant fails here.
TEST(Settings, TheServiceValuesAreThoseTheServiceKnows) {
  EXPECT_STREQ(vesksettings::kShortVersion, "2.0.7");
  EXPECT_STREQ(vesksettings::kSign, "vksg");
  EXPECT_STREQ(vesksettings::kTestSiteMarker, "vesk-plateforme-de-test");
  EXPECT_EQ(kTimeout, std::chrono::seconds(10));
  EXPECT_EQ(kAckTimeout, std::chrono::seconds(5));
}

// The text pieces of discovery and login, on their own.
#include <gtest/gtest.h>

#include "threadveskconnexion.h"

using namespace veskconnexion;

// Base64 turns 3 bytes into 4 characters, so 57 bytes fill one line of 76. The separator goes only
// between lines: 114 bytes give two full lines with no CR LF after the last, and a 115th byte
// opens a third line, "/w==".
TEST(ConnexionTexts, HostNameBase64IsCutIntoLinesOf76WithCrLfBetween) {
  const std::string full(76, '/');  // the Base64 of 57 bytes 0xFF
  const struct {
    std::string bytes, expected;
  } cases[] = {
      {"", ""},
      {"poste-test", "cG9zdGUtdGVzdA=="},
      {std::string(57, '\xff'), full},
      {std::string(58, '\xff'), full + "\r\n/w=="},
      {std::string(114, '\xff'), full + "\r\n" + full},
      {std::string(115, '\xff'), full + "\r\n" + full + "\r\n/w=="},
      {"poste-de-consultation-du-cabinet-medical-des-tilleuls.sante.example.org",
       "cG9zdGUtZGUtY29uc3VsdGF0aW9uLWR1LWNhYmluZXQtbWVkaWNhbC1kZXMtdGlsbGV1bHMuc2Fu\r\n"
       "dGUuZXhhbXBsZS5vcmc="},
  };
  // The failure message gives the length, which differs in every case, because the 0xFF bytes
  // would not be readable.
  for (const auto& c : cases) EXPECT_EQ(base64lines(c.bytes), c.expected) << c.bytes.size();
}

// The last input is built with an explicit length of 3; made from the bare literal, the string
// would stop at the zero byte and hold only "a".
TEST(ConnexionTexts, Md5IsWrittenAs32UpperCaseHexDigits) {
  EXPECT_EQ(md5hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // Every byte counts, a zero byte too.
  EXPECT_EQ(md5hex(std::string("a\0b", 3)), "70350F6027BCE3713F6B76473084309B");
}

// Only the character set and the number of blanks are tested, not the shape of a date: "1-2 3" and
// even a lone blank pass, while a full date without a time fails for want of the blank.
TEST(ConnexionTexts, ServerTimeMustBeDigitsDashesColonsAndOneBlank) {
  const struct {
    const char* value;
    bool ok;
  } cases[] = {
      {"2030-01-02 03:04:05", true},
      {"1-2 3", true},
      {" ", true},
      {"", false},
      {"2030-01-02T03:04:05", false},
      {"2030-01-02  03:04:05", false},
      {"2030-01-02 03:04:05 ", false},
      {"2030-01-02", false},
      {"2030-01-02 03:04:05</SERVDATETIME><PW>", false},
      {"2030-01-02\t03:04:05", false},
      {"2030-01-02 03:04:05\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isservertime(c.value), c.ok) << c.value;
}

TEST(ConnexionTexts, ConnectionIdMustBePrintableAsciiWithoutMarkup) {
  const struct {
    // A std::string, since one case holds a zero byte: "\000" takes three octal digits, so
    // "1\0002" is '1', zero, '2'.
    std::string value;
    bool ok;
  } cases[] = {
      {"123456789012", true},
      {"a b-c_d.e~f!", true},
      {"~", true},
      {"", false},
      {"12<3", false},
      {"12>3", false},
      {"a&b", false},
      {"12\n", false},
      {std::string("1\0002", 3), false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isconnectionid(c.value), c.ok) << c.value;
}

TEST(ConnexionTexts, BaseUrlRefusesWhatCannotStandInARequestLineOrAPage) {
  const struct {
    std::string value;
    bool ok;
  } cases[] = {
      {"https://m1.vesk.example/serveur/", true},
      {"https://127.0.0.1:4430/", true},
      {"https://m1.vesk.example", true},  // no "/" added: the endpoint is glued on as it is
      {"", false},
      {"https://m1/<script>/", false},
      {"https://m1/a>b/", false},
      {"https://m1/\"x/", false},
      {"https://m1/ a/", false},
      {"https://m1/\r\nHost: x/", false},
      {std::string("https://m1/\0/", 13), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isbaseurl(c.value), c.ok) << c.value;
}

TEST(ConnexionTexts, SqlTimeHasFourDigitYearAndTwoDigitFields) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 130 and 0 must come out as "2030" and "01".
  t.tm_year = 2030 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(sqltime(t), "2030-01-02 03:04:05");
}

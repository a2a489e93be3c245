/*
 * Checks the vesktext helpers on plain strings: Base64 recognition and conversion, number parsing,
 * text shown to the user, file name endings, attachment names and file URLs. Most tests walk a
 * table of inputs with their expected results, and most stream the input into the assertion so
 * that a failure names its row. Nothing is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "StoreText.h"

namespace {

TEST(StoreText, Base64Forms) {
  struct Case {
    std::string text;
    bool valid;
    std::string decoded;
  } cases[] = {
      {"", true, ""},
      {"U2FsdXQ=", true, "Salut"},
      {"QUJD", true, "ABC"},
      {"QQ==", true, "A"},
      {"QUJD\nREVG", true, "ABCDEF"},
      {"QUJD\r\nREVG", true, "ABCDEF"},
      {"QUJD\rREVG", true, "ABCDEF"},
      {"QUJ", false, ""},
      {"QQ=A", false, ""},
      {"Q===", false, ""},
      {"QU JD", false, ""},
      {"<A>1</A>", false, ""},
      {"hi", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesktext::isbase64(c.text), c.valid) << c.text;
    // Recognition and decoding must agree on each row. The empty text is valid and decodes to an
    // empty string, so has_value() tells success from failure, not emptiness.
    const auto d = vesktext::base64decode(c.text);
    EXPECT_EQ(d.has_value(), c.valid) << c.text;
    if (d) {
      EXPECT_EQ(*d, c.decoded) << c.text;
    }
    // asbase64 always yields Base64, and leaves Base64 alone.
    const std::string stored = vesktext::asbase64(c.text);
    EXPECT_TRUE(vesktext::isbase64(stored)) << c.text;
    if (c.valid) {
      EXPECT_EQ(stored, c.text);
    } else {
      // Text that is not Base64 gets encoded: "hi" is stored as "aGk=" and decodes to "hi" again.
      // The "?" matches no row, so a failed decode cannot pass.
      EXPECT_EQ(vesktext::base64decode(stored).value_or("?"), c.text);
    }
  }
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  const std::string bytes("\x00\xFF\x10 a<b>", 8);
  EXPECT_EQ(vesktext::base64decode(vesktext::base64encode(bytes)).value_or(""), bytes);
}

TEST(StoreText, Numbers) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},          {"x", 0},          {"12", 12},        {"12abc", 12},
      {"-3", -3},       {"+4", 4},         {"-", 0},          {" 5", 0},
      {"1e9", 1},       {"3.99", 3},       {"007", 7},
      {"9223372036854775807", INT64_MAX},  {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"-99999999999999999999", INT64_MIN},
      {"9007199254740993", 9007199254740993LL},
  };
  // Reading stops at the first character that does not fit ("3.99" gives 3), and out-of-range
  // values stick to the nearest limit. 9007199254740993 is 2^53+1, which a double cannot hold.
  for (const auto& c : cases) EXPECT_EQ(vesktext::leadingnumber(c.text), c.value) << c.text;

  for (const char* good : {"0", "12345", "9223372036854775807", "000000000000000000001"}) {
    // Length counts as well as value: the last row is worth 1 but has over 19 digits, so it is
    // refused.
    EXPECT_EQ(vesktext::isdecimalid(good), std::string(good).size() <= 19) << good;
  }
  for (const char* bad : {"", "-1", "+1", "1 ", "1a", "9223372036854775808", "12/../x"}) {
    EXPECT_FALSE(vesktext::isdecimalid(bad)) << bad;
  }
}

// What the user is told of a value from outside: one line, cut to whole characters.
TEST(StoreText, OneLineForTheUser) {
  const struct {
    std::string text;
    // Counted in characters, not bytes: 3 keeps five bytes of the accented name.
    size_t count;
    std::string told;
  } cases[] = {
      {"bob", 100, "bob"},
      {"a\nb\tc\r\x7F" "d", 100, "a b c  d"},
      {"\xC3\xA9l\xC3\xA9onore", 3, "\xC3\xA9l\xC3\xA9"},
      {std::string(5000, 'x'), 100, std::string(100, 'x')},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vesktext::oneline(c.text, c.count), c.told) << c.text.substr(0, 20);
}

TEST(StoreText, FileTypeEndingsIgnoreCase) {
  struct Case {
    const char *name, *ending;
    bool has;
  } cases[] = {
      {"000000001.vesk", ".vesk", true}, {"000000001.VESK", ".vesk", true}, {"a.VeSk", ".vesk", true},
      {".vesk", ".vesk", true},          {"vesk", ".vesk", false},          {"a.vesk.bak", ".vesk", false},
      {"a.vesc", ".vesk", false},        {"", ".vesk", false},              {"x", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vesktext::hasending(c.name, c.ending), c.has) << c.name;
}

TEST(StoreText, AttachmentFileNamesAndUrls) {
  for (const char* good : {"000000005.PNG", "000012345.jpeg", "1234567890.JPEG"}) {
    EXPECT_TRUE(vesktext::isattachmentfilename(good)) << good;
  }
  for (const char* bad : {"5.PNG", "000000005.", "000000005.GIF", "00000000a.PNG", "000000005.PNG.x",
                          "../000000005.PNG", "000000005.PNG'"}) {
    EXPECT_FALSE(vesktext::isattachmentfilename(bad)) << bad;
  }
  // Slashes stay, while other reserved bytes and each byte of a UTF-8 character are escaped.
  EXPECT_EQ(vesktext::fileurl("/a b/c'd/\xC3\xA9%#?.PNG"), "file:///a%20b/c%27d/%C3%A9%25%23%3F.PNG");
}

}  // namespace

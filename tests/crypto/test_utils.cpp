/*
 * Checks hex conversion, substring search, tag extraction and dumps of TypV2Utils, and the free
 * text helpers for copying, splitting and freeing. Most tests run a small table of inputs and
 * expected results through one function, with boundary and refused inputs beside the plain ones.
 * Output areas are often filled with a known pattern first, so that a write past the result, or a
 * write on failure, becomes visible. Functions that print are run through Capture, which returns
 * what went to standard output. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TolStatus.h"
#include "TolV2Text.h"
#include "TypV2Utils.h"

namespace {

TEST(Hexadecimalise, WritesUpperCaseHighHalfFirst) {
  TypV2Utils u;
  const unsigned char bytes[] = {0x00, 0xAB, 0x10};
  char text[16];
  EXPECT_STREQ(u.Hexadecimalise(bytes, 3, text), "00AB10");
  // The area still holds 00AB10 from the call before, so an empty result shows that the closing
  // zero is written even for no bytes.
  EXPECT_STREQ(u.Hexadecimalise(bytes, 0, text), "");
}

struct DehexCase {
  const char* text;
  std::vector<unsigned char> bytes;
};

TEST(DeHexadecimalise, Table) {
  // An odd last digit becomes the high half of a byte, so abC gives AB and C0. Characters that are
  // not hex digits count as zero: ZZ is one zero byte, not an error.
  const DehexCase cases[] = {
      {"abC", {0xAB, 0xC0}},
      {"ZZ", {0x00}},
      {"", {}},
      {"00ff7F", {0x00, 0xFF, 0x7F}},
  };
  TypV2Utils u;
  for (const auto& c : cases) {
    unsigned char out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    size_t count = 99;
    // The return value counts characters read and count gives the bytes written: for abC they are
    // 3 and 2. The 0xEE filling, a value absent from the expected bytes, shows where writing
    // stopped.
    EXPECT_EQ(u.DeHexadecimalise(c.text, out, &count), std::string(c.text).size()) << c.text;
    ASSERT_EQ(count, c.bytes.size()) << c.text;
    EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.bytes) << c.text;
    EXPECT_EQ(out[count], 0xEE) << "wrote past the decoded bytes for " << c.text;
  }
}

TEST(Hex, AbsentAreasAreLeftAlone) {
  TypV2Utils u;
  size_t count = 9;
  EXPECT_EQ(u.DeHexadecimalise(nullptr, nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(u.Hexadecimalise(nullptr, 4, nullptr), nullptr);
  char text[4] = "zz";
  // With absent bytes the length of 4 is disregarded and the text is emptied, while an absent text
  // area is simply returned as null.
  EXPECT_STREQ(u.Hexadecimalise(nullptr, 4, text), "");
}

TEST(Hex, RoundTripAllBytes) {
  TypV2Utils u;
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  // Two digits for each of the 256 bytes and the closing zero make 513.
  char text[513];
  u.Hexadecimalise(bytes, 256, text);
  unsigned char back[256];
  size_t count = 0;
  u.DeHexadecimalise(text, back, &count);
  ASSERT_EQ(count, 256u);
  EXPECT_EQ(0, memcmp(bytes, back, 256));
  EXPECT_EQ(u.hextodec('g'), 0);
  EXPECT_EQ(u.hextodec('f'), 15);
  EXPECT_EQ(u.hextodec('F'), 15);
}

TEST(Possubstring, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    long expected;
  };
  // The search respects case and gives the first place found, so ab in xxabcab is at 2 and not at
  // 5. An empty pattern is found at 0, even in an empty text.
  const Case cases[] = {
      {"abc", "", 0}, {"ab", "abc", -1}, {"xxabcab", "ab", 2}, {"abc", "C", -1}, {"", "", 0},
  };
  TypV2Utils u;
  for (const auto& c : cases) EXPECT_EQ(u.possubstring(c.text, c.pattern), c.expected) << c.text << "/" << c.pattern;
}

TEST(PossubstringSimpleNoCase, Table) {
  struct Case {
    std::string data;
    long start;
    const char* pattern;
    long expected;
  };
  // Two characters match when they are equal or differ by 32 in the direction shown, which also
  // pairs some that are not letters. Results count from the beginning of data, not from start: ABC
  // sought from 1 in abcabc is at 3.
  const Case cases[] = {
      {"Hello Big World", 0, "big world", 6},
      {"a\rb", 0, "a-b", 0},         // 0x0D + 32 is "-"
      {"x@y", 0, "x`y", 0},          // "@" + 32 is "`"
      {"0", 0, "P", 0},              // "0" + 32 is "P"
      {"abcabc", 1, "ABC", 3},
      {"abc", 1, "abc", -1},         // start past the last place it fits
      {"ab", 0, "abc", -1},
      {"abc", 0, "abd", -1},
  };
  TypV2Utils u;
  for (const auto& c : cases) {
    EXPECT_EQ(u.possubstringsimplenocase(c.data.data(), static_cast<long>(c.data.size()), c.start, c.pattern),
              c.expected)
        << c.data << "/" << c.pattern;
  }
  // Only the first length bytes count: data need not be zero-terminated.
  const char data[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(u.possubstringsimplenocase(data, 3, 0, "cd"), -1);
  EXPECT_EQ(u.possubstringsimplenocase(data, 4, 0, "cd"), 2);
}

TEST(ExtractSmallValueFromXMLLight, Table) {
  struct Case {
    const char* text;
    const char* tag;
    long occurrence;
    long start;
    long limit;
    int status;
    const char* value;
  };
  const char* two = "<A>x</A><A>y</A>";
  // Occurrences count from 1, beginning at start: the first element is 8 characters long, so the
  // first occurrence from offset 8 is y. A limit of 0 means none, and a value exactly as long as
  // the limit still passes.
  const Case cases[] = {
      {two, "A", 1, 0, 0, TOL_OK, "x"},
      {two, "A", 2, 0, 0, TOL_OK, "y"},
      {two, "A", 3, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {two, "A", 0, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {two, "A", 1, 8, 0, TOL_OK, "y"},
      {two, "a", 1, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {"<A></A>", "A", 1, 0, 0, TOL_OK, ""},
      {"<A>xy</A>", "A", 1, 0, 1, TOL_ERR_VALUE_TOO_LONG, ""},
      {"<A>xy</A>", "A", 1, 0, 2, TOL_OK, "xy"},
      {"<A>xy", "A", 1, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {"<A x>v</A>", "A", 1, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {"", "A", 1, 0, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {two, "A", 1, 16, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {two, "A", 1, -1, 0, TOL_ERR_TAG_NOT_FOUND, ""},
      {"pre<B>1</B>mid<A>q</A>", "A", 1, 0, 0, TOL_OK, "q"},
  };
  TypV2Utils u;
  for (const auto& c : cases) {
    char value[32] = "untouched";
    EXPECT_EQ(u.ExtractSmallValueFromXMLLight(c.text, c.tag, c.occurrence, value, c.start, c.limit), c.status)
        << c.text << " occ " << c.occurrence;
    // On failure the caller's area must keep its old content, so a caller cannot rely on an empty
    // value there.
    EXPECT_STREQ(value, c.status == TOL_OK ? c.value : "untouched") << c.text;
  }
}

TEST(ExtractSmallValueFromXMLLight, StopsAfterThousandElements) {
  std::string text;
  for (int i = 0; i < 1001; ++i) text += "<A>" + std::to_string(i) + "</A>";
  TypV2Utils u;
  char value[16];
  // Values are numbered from 0, so the thousandth element holds 999. The next one is present in
  // the text but lies beyond the search's bound and is reported as not found.
  EXPECT_EQ(u.ExtractSmallValueFromXMLLight(text.c_str(), "A", 1000, value, 0, 0), TOL_OK);
  EXPECT_STREQ(value, "999");
  EXPECT_EQ(u.ExtractSmallValueFromXMLLight(text.c_str(), "A", 1001, value, 0, 0), TOL_ERR_TAG_NOT_FOUND);
}

std::string Capture(const std::function<void()>& f) {
  // Flushing first keeps earlier buffered output out of the capture. The second flush brings in
  // what f printed before the capture is read.
  fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Hexdump, TwoRowsForThirtyThreeBytes) {
  unsigned char data[33];
  for (int i = 0; i < 33; ++i) data[i] = static_cast<unsigned char>('A' + (i % 26));
  data[1] = 0x05;
  TypV2Utils u;
  std::string out = Capture([&] { u.hexdump2(data, 33, 1); });
  // Level 1 indents by seven blanks, and bytes below 16 are printed as a single digit, hence 5 and
  // not 05. A row holds 32 bytes, so byte 32, the letter G, begins a second row at offset 0x20.
  // Byte 5 is not printable and shows as a dot.
  std::string expected = "       dump 33 Byte(s)\n\n       00000000 00000000 41 5 43 ";
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_NE(out.find("\n       0X000020 00000032 47 \n       " + std::string(18, ' ') + "G  \n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string(18, ' ') + "A  .  C  "), std::string::npos) << out;
}

TEST(Indent, SevenBlanksPerLevel) {
  TypV2Utils u;
  EXPECT_EQ(Capture([&] { u.indent(2); }), std::string(14, ' '));
}

TEST(TextHelpers, Strpush) {
  char buffer[10] = "abcde";
  long length = 5;
  // Five and four characters make 9, which with a closing zero would just fill the 10 bytes, yet
  // the addition is refused whole. Three more make 8 and are accepted.
  TolV2Mystrpush(buffer, 10, &length, "wxyz", 4);
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(buffer, "abcde");
  TolV2Mystrpush(buffer, 10, &length, "wxy", 3);
  EXPECT_EQ(length, 8);
  EXPECT_STREQ(buffer, "abcdewxy");
}

TEST(TextHelpers, Splits) {
  struct Case {
    const char* text;
    bool at;
    const char* first;
    const char* second;
  };
  // Only the first two parts are kept: c is dropped from a,b,c, and x from me@host@x. Without a
  // separator the whole text goes first and the second part is empty.
  const Case cases[] = {
      {"a,b,c", false, "a", "b"}, {"a,b", false, "a", "b"}, {"abc", false, "abc", ""},
      {"", false, "", ""},        {",x", false, "", "x"},   {"me@host@x", true, "me", "host"},
      {"nobody", true, "nobody", ""},
  };
  for (const auto& c : cases) {
    char first[32], second[32];
    if (c.at) {
      splitat(c.text, first, second);
    } else {
      splitvirgule(c.text, first, second);
    }
    EXPECT_STREQ(first, c.first) << c.text;
    EXPECT_STREQ(second, c.second) << c.text;
  }
}

TEST(TextHelpers, CopiesNeverPassTheSize) {
  char area[6] = "zzzzz";
  TolV2Mystrcpy(area, "abc", sizeof area);
  EXPECT_STREQ(area, "abc");
  // The size covers the closing zero, so 6 bytes leave room for five characters and defgh is cut
  // after de.
  TolV2Mystrcat(area, "defgh", sizeof area);
  EXPECT_STREQ(area, "abcde");
  TolV2Mystrcpy(area, "0123456789", sizeof area);
  EXPECT_STREQ(area, "01234");
  char old[16] = "ab";
  // The copy returns its destination, which lets the append take it directly. Neither call is
  // given a size, so the caller must provide the room.
  TolV2Myoldstrcat(TolV2Myoldstrcpy(old, "xy"), "z");
  EXPECT_STREQ(old, "xyz");
}

TEST(TextHelpers, LowercaseStopsAtMaximum) {
  char text[] = "ABCDEF";
  lowercasecharstring(text, 3);
  EXPECT_STREQ(text, "abcDEF");
  lowercasecharstring(nullptr, 3);
}

TEST(TextHelpers, InitCcharstringAndFreeClear) {
  char* copy = nullptr;
  // The count returned includes the closing zero, 6 for hello, and is the one handed to
  // TolV2MyFreeClear with the copy. A count of 0 means no copy was made.
  EXPECT_EQ(TolV2InitCcharstringWithConst(&copy, "hello"), 6u);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  TolV2MyFreeClear(copy, 6);
  EXPECT_EQ(TolV2InitCcharstringWithConst(nullptr, "x"), 0u);
  char* none = nullptr;
  EXPECT_EQ(TolV2InitCcharstringWithConst(&none, nullptr), 0u);
  TolV2MyFreeClear(nullptr, 3);
}

}  // namespace

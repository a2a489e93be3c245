/*
 * Checks the conversions between Mac OS Roman, Windows-1252, UTF-8 and zero-terminated arrays of
 * 64-bit code points. Helpers size and prefill the output, call the converter and return its
 * result as a vector or string, so that tests compare whole values. The Mac and Windows tables are
 * also held against iconv byte by byte. Fixed vectors add control bytes, malformed UTF-8, values
 * out of range, length limits and null pointers.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TolEncodings.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Three UTF-8 bytes per input byte are the most a Mac OS Roman character needs, and the extra byte
// is for the closing zero. The 0xEE fill makes a zero that was not written show up.
Bytes macToUtf8(const Bytes& in) {
  Bytes out(3 * in.size() + 1, 0xEE);
  int64_t len = -1;
  const int64_t ret = convertirmacromantoutf8(in.data(), static_cast<int64_t>(in.size()), out.data(), &len);
  EXPECT_EQ(ret, len);
  EXPECT_EQ(out[static_cast<size_t>(len)], 0);
  out.resize(static_cast<size_t>(len));
  return out;
}

// UTF-8 of one byte of a glibc character set, or empty when iconv refuses it.
Bytes iconvToUtf8(const char* charset, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv lacks " << charset;
    return {};
  }
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1;
  size_t ol = sizeof out;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // iconv answers (size_t)-1 for a byte the set does not define. Otherwise op has moved past the
  // bytes written, so the range from out to op is the character.
  if (r == static_cast<size_t>(-1)) {
    return {};
  }
  return Bytes(out, op);
}

Bytes utf8(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

struct MacCase {
  Bytes mac;
  Bytes utf8;
};

TEST(MacRomanToUtf8, ByteVectors) {
  // Length, not a zero byte, ends the input: {0x00, 0x41} gives two bytes. Control bytes and 0x7F
  // become spaces, except tab, line feed and carriage return, which pass.
  const std::vector<MacCase> cases = {
      {{0x8E, 0x41}, {0xC3, 0xA9, 0x41}},
      {{0xF0}, {0xEF, 0xA3, 0xBF}},
      {{0xDB}, {0xE2, 0x82, 0xAC}},
      {{0xFF}, {0xCB, 0x87}},
      {{0x7F}, {0x20}},
      {{0x01}, {0x20}},
      {{0x00, 0x41}, {0x20, 0x41}},
      {{0x0B, 0x0C, 0x1F}, {0x20, 0x20, 0x20}},
      {{0x09, 0x0A, 0x0D}, {0x09, 0x0A, 0x0D}},
      {{0x20, 0x7E}, {0x20, 0x7E}},
      {{}, {}},
  };
  for (const MacCase& c : cases) {
    EXPECT_EQ(macToUtf8(c.mac), c.utf8) << "first byte " << (c.mac.empty() ? -1 : c.mac[0]);
  }
}

// The table agrees with glibc's MACINTOSH set except where glibc keeps the
// older mapping (0xC6 U+0394, 0xF0 a private code of its own).
TEST(MacRomanToUtf8, TableMatchesIndependentMapping) {
  // Only the upper half is compared, because below 0x80 the converter turns control bytes into
  // spaces and iconv does not.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const Bytes ours = macToUtf8({static_cast<unsigned char>(b)});
    if (b == 0xC6) {
      EXPECT_EQ(ours, utf8("\xE2\x88\x86"));
    } else if (b == 0xF0) {
      EXPECT_EQ(ours, utf8("\xEF\xA3\xBF"));
    } else {
      EXPECT_EQ(ours, iconvToUtf8("MACINTOSH", static_cast<unsigned char>(b))) << "byte " << b;
    }
  }
}

TEST(MacCharToUnicode, OnlyHighBytesChange) {
  // Values outside 0x80 to 0xFF stay as they are: 0x7F is not made a space here, and 256 and -3
  // are not cut down to a byte.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0x8E, 0xE9}, {0xDB, 0x20AC}, {0x80, 0xC4}, {0xFF, 0x2C7},
      {0x41, 0x41}, {0x7F, 0x7F},   {256, 256},   {-3, -3},
  };
  for (auto [in, want] : cases) {
    int64_t v = in;
    convertMacCharToUnicode(&v);
    EXPECT_EQ(v, want) << in;
  }
  // A null pointer must be accepted and do nothing.
  convertMacCharToUnicode(nullptr);
}

TEST(WinToMacRoman, ByteVectors) {
  // Line feed becomes carriage return, both curly single quotes become the plain apostrophe 0x27,
  // and bytes without a conversion keep their value.
  const std::vector<std::pair<unsigned char, unsigned char>> cases = {
      {0xE9, 0x8E}, {0x80, 0xDB}, {0x92, 0x27}, {0x91, 0x27}, {0x82, 0x82},
      {0x0A, 0x0D}, {0x0D, 0x0D}, {0x41, 0x41}, {0xA2, 0xA2}, {0xA9, 0xA9},
      {0x8A, 0x8A}, {0x81, 0x81}, {0xB4, 0xB4}, {0xFF, 0xD8}, {0xA0, 0xCA},
  };
  for (auto [in, want] : cases) {
    unsigned char b = in;
    EXPECT_EQ(convertisolatinversmacroman(&b, 1), 1);
    EXPECT_EQ(b, want) << "byte " << int(in);
  }
}

// Every Windows-1252 byte either reads back as the same character through the
// Mac OS Roman side, or is one of the bytes the conversion keeps on purpose.
TEST(WinToMacRoman, EveryByteKeepsItsCharacterOrStays) {
  // These have a counterpart in Mac OS Roman and are left alone all the same, unlike the next
  // list, whose characters that set lacks, and the last, which Windows-1252 leaves unassigned.
  const std::vector<unsigned char> kept = {0x82, 0x84, 0x95, 0x98, 0xAA, 0xAF, 0xB4, 0xB7, 0xB8, 0xBA};
  const std::vector<unsigned char> lacking = {0x8A, 0x8E, 0x9A, 0x9E, 0xA4, 0xA6, 0xAD, 0xB2, 0xB3, 0xB9,
                                              0xBC, 0xBD, 0xBE, 0xD0, 0xD7, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
  const std::vector<unsigned char> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  auto in = [](const std::vector<unsigned char>& v, int b) {
    for (unsigned char x : v) {
      if (x == b) {
        return true;
      }
    }
    return false;
  };
  int rewritten = 0;
  for (int b = 0; b <= 0xFF; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    convertisolatinversmacroman(&c, 1);
    if (b == 0x0A) {
      EXPECT_EQ(c, 0x0D);
    } else if (b < 0x80 || in(kept, b) || in(lacking, b) || in(undefined, b)) {
      EXPECT_EQ(c, b) << "byte " << b;
    } else if (b == 0x91 || b == 0x92) {
      EXPECT_EQ(c, 0x27);
      ++rewritten;
    } else {
      // Compares characters rather than byte values: the result is read as Mac OS Roman, the input
      // as Windows-1252, and both must give the same UTF-8.
      EXPECT_EQ(macToUtf8({c}), iconvToUtf8("CP1252", static_cast<unsigned char>(b))) << "byte " << b;
      ++rewritten;
    }
  }
  // 128 high bytes less 10 kept, 20 lacking and 5 undefined leave 93. The two quotes are among
  // them, and so are bytes such as 0xA9 whose value is the same in both sets.
  EXPECT_EQ(rewritten, 93);
}

TEST(WinToMacRoman, LengthBoundsTheWork) {
  unsigned char text[] = {0xE9, 0x0A, 0xE9};
  // The return value is the number of bytes handled. The third byte lies past the length and must
  // survive; a zero or negative length handles nothing.
  EXPECT_EQ(convertisolatinversmacroman(text, 2), 2);
  EXPECT_EQ(text[0], 0x8E);
  EXPECT_EQ(text[1], 0x0D);
  EXPECT_EQ(text[2], 0xE9);
  EXPECT_EQ(convertisolatinversmacroman(text, 0), 0);
  EXPECT_EQ(convertisolatinversmacroman(text, -4), 0);
  EXPECT_EQ(text[2], 0xE9);
}

// Room for maximum entries plus the closing 0. The -7 fill means that a missing terminator is
// reported instead of being taken for the end of the text.
std::vector<int64_t> longStr(const char* s, int64_t maximum) {
  std::vector<int64_t> out(static_cast<size_t>(maximum) + 1, -7);
  copyTextUtf8ToLongStr(out.data(), s, maximum);
  std::vector<int64_t> result;
  for (int64_t v : out) {
    if (v == 0) {
      return result;
    }
    result.push_back(v);
  }
  ADD_FAILURE() << "no entry 0";
  return result;
}

TEST(Utf8ToLongStr, DecodesAndRefuses) {
  struct Case {
    const char* text;
    int64_t maximum;
    std::vector<int64_t> want;
  };
  // The maximum counts code points, not bytes. One malformed sequence empties the whole result,
  // even after valid text such as "ab". F0 9F 98 80 gives 0x1F << 12 | 0x18 << 6 = 0x1F600.
  const std::vector<Case> cases = {
      {"\xC3\xA9", 10, {0xE9}},
      {"\xA9", 10, {}},
      {"\xF0\x9F\x98\x80", 10, {0x1F600}},
      {"abc", 1, {'a'}},
      {"a\xE2\x82\xAC", 10, {'a', 0x20AC}},
      {"\xC3", 10, {}},                    // cut short by the zero byte
      {"ab\xF8\x80\x80\x80\x80", 10, {}},  // 0xF8 lead
      {"\xE2\x28\xA1", 10, {}},            // bad continuation
      {"\xC0\x80", 10, {0}},               // overlong zero decodes as it stands
      {"", 10, {}},
      {"abc", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> got = longStr(c.text, c.maximum);
    if (c.want.size() == 1 && c.want[0] == 0) {
      EXPECT_TRUE(got.empty()) << c.text;  // code point 0 reads as the end
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(Utf8ToLongStr, InvalidTailEmptiesEvenWhenMaximumIsSmall) {
  // The whole text is checked before anything is decoded.
  EXPECT_TRUE(longStr("abc\xFF", 1).empty());
}

// Takes a copy because the conversion writes the UTF-8 over the array itself and returns its
// start. An entry is 8 bytes wide and yields at most 4, so the output fits.
std::string longToUtf8(std::vector<int64_t> cps) {
  cps.push_back(0);
  const char* s = convertLongStrToUtf8(cps.data());
  EXPECT_EQ(static_cast<const void*>(s), static_cast<const void*>(cps.data()));
  return std::string(s);
}

TEST(LongStrToUtf8, ByteVectors) {
  // Negative values and those above 0x1FFFFF turn into the byte 0x01. The others sit at the edges
  // where the length changes: 0x7FF takes two bytes, 0x800 three and 0x10000 four.
  const std::vector<std::pair<std::vector<int64_t>, std::string>> cases = {
      {{0xE9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {{0x200000}, "\x01"},
      {{-5}, "\x01"},
      {{'a', 0x7FF, 0x800, 0xFFFF}, "a\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {{0x10000, 0x1FFFFF}, "\xF0\x90\x80\x80\xF7\xBF\xBF\xBF"},
      {{}, ""},
  };
  for (const auto& [cps, want] : cases) {
    EXPECT_EQ(longToUtf8(cps), want);
  }
}

TEST(LongStrToUtf8, RoundTripWithDecoder) {
  const char* text = "Ren\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 fin";
  std::vector<int64_t> cps(64);
  // 63 leaves the last of the 64 entries for the closing 0.
  copyTextUtf8ToLongStr(cps.data(), text, 63);
  EXPECT_STREQ(convertLongStrToUtf8(cps.data()), text);
}

TEST(MacStrToLongStr, CodePointsUpToZeroOrMaximum) {
  // The zero at index 5 stops the copy before the last 0x8E, and the two remaining -1 entries show
  // that nothing is written after the terminator. Control bytes keep their value here.
  const unsigned char text[] = {0x8E, 0x41, 0x7F, 0x01, 0xDB, 0x00, 0x8E};
  std::vector<int64_t> out(8, -1);
  EXPECT_EQ(convertMacStrToUnicodeLongStr(out.data(), text, 7), out.data());
  EXPECT_EQ(out, (std::vector<int64_t>{0xE9, 0x41, 0x7F, 0x01, 0x20AC, 0, -1, -1}));

  // With a maximum of 2 the terminator goes into the third entry, so the output needs one entry
  // more than the maximum.
  std::vector<int64_t> shorter(3, -1);
  convertMacStrToUnicodeLongStr(shorter.data(), text, 2);
  EXPECT_EQ(shorter, (std::vector<int64_t>{0xE9, 0x41, 0}));
}

TEST(CopyTextLong, CopiesBoundedAndHandlesAbsentInput) {
  const int64_t in[] = {1, 2, 3, 0};
  std::vector<int64_t> out(5, -1);
  copyTextLong(out.data(), in, 10);
  EXPECT_EQ(out, (std::vector<int64_t>{1, 2, 3, 0, -1}));
  std::fill(out.begin(), out.end(), -1);
  copyTextLong(out.data(), in, 2);
  EXPECT_EQ(out, (std::vector<int64_t>{1, 2, 0, -1, -1}));
  // An absent source gives an empty text, and an absent destination is ignored.
  copyTextLong(out.data(), nullptr, 2);
  EXPECT_EQ(out[0], 0);
  copyTextLong(nullptr, in, 2);
}

// Equal texts lie in separate arrays, so comparing pointers would not pass. A prefix is unequal in
// either order, and null equals null but not an empty text.
TEST(LongStrEqual, Table) {
  const int64_t empty1[] = {0};
  const int64_t empty2[] = {0};
  const int64_t abc[] = {'a', 'b', 'c', 0};
  const int64_t abc2[] = {'a', 'b', 'c', 0};
  const int64_t ab[] = {'a', 'b', 0};
  const int64_t abd[] = {'a', 'b', 'd', 0};
  EXPECT_EQ(longStrEqual(empty1, empty2), 1);
  EXPECT_EQ(longStrEqual(abc, abc2), 1);
  EXPECT_EQ(longStrEqual(abc, ab), 0);
  EXPECT_EQ(longStrEqual(ab, abc), 0);
  EXPECT_EQ(longStrEqual(abc, abd), 0);
  EXPECT_EQ(longStrEqual(nullptr, nullptr), 1);
  EXPECT_EQ(longStrEqual(abc, nullptr), 0);
  EXPECT_EQ(longStrEqual(nullptr, empty1), 0);
}

}  // namespace

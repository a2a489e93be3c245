// E-mail text helpers and header lines as tolvenaraes builds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EmlTestSupport.h"
#include "TolDomains.h"
#include "TolEml.h"
#include "TolStatus.h"

namespace {

// Calls the text helpers directly, then the header builder that turns routing XML into a header
// block, and compares mostly whole strings, so a change of one blank or line end shows. Qp and
// Headers wrap the calls that hand back an allocated C string: they check the return code, copy
// the text and free it. Fixed tables pin down single rules, while the random tests use constant
// seeds and so repeat the same inputs on each run. This constant is the domain expected wherever
// an address is rewritten.
const std::string kGw = kTolMailGatewayDomain;

// Encodes and returns the text. The reported length leaves out the terminating NUL, and its match
// with strlen shows that a NUL byte in the input comes out as "=00", not raw.
std::string Qp(const std::string& in) {
  char* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(tol2encodeQuotedPrintable(in.data(), in.size(), &out, &length), 0);
  std::string s(out, length);
  EXPECT_EQ(std::strlen(out), length);
  std::free(out);
  return s;
}

// --- quoted-printable ---

struct QpCase {
  // A std::string rather than a char pointer, so that a case can hold a NUL byte; such a case
  // gives its length explicitly.
  std::string in;
  std::string out;
};

// Only the pair CR LF passes as a line break; a CR or LF standing alone is data and becomes =0D or
// =0A. A blank or tab is escaped just before a line break or at the end of the text, and stays as
// it is inside a line.
TEST(QuotedPrintable, Table) {
  const QpCase cases[] = {
      {std::string("caf\xE9\r\n", 6), "caf=E9\r\n"},
      {"a \r\nb", "a=20\r\nb"},
      {"a\t\r\nb", "a=09\r\nb"},
      {"a b\tc", "a b\tc"},
      {"x=y", "x=3Dy"},
      {"Bonjour\nMerci", "Bonjour=0AMerci"},
      {"a\rb", "a=0Db"},
      {"end ", "end=20"},
      {std::string("\0\x7F~!", 4), "=00=7F~!"},
      {"", ""},
  };
  for (const QpCase& c : cases) EXPECT_EQ(Qp(c.in), c.out) << c.in;
}

// 200 characters give 75 + 75 + 50; the soft break's "=" brings the first two lines to 76, the
// longest that quoted-printable allows.
TEST(QuotedPrintable, LongLineBecomesLinesOf75WithSoftBreaks) {
  const std::string out = Qp(std::string(200, 'a'));
  const auto lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(75, 'a') + "=");
  EXPECT_EQ(lines[1], std::string(75, 'a') + "=");
  EXPECT_EQ(lines[2], std::string(50, 'a'));
}

// After 74 letters, "=3D" would end at column 77, so the three characters move together and the
// first line closes early, at 75 with its "=".
TEST(QuotedPrintable, EscapeIsNeverSplitAcrossASoftBreak) {
  const auto lines = SplitLines(Qp(std::string(74, 'a') + "="));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(74, 'a') + "=");
  EXPECT_EQ(lines[1], "=3D");
}

// Two lines of 70 fit on their own. A count carried over the CR LF would put a soft break after
// the fifth letter of the second line.
TEST(QuotedPrintable, HardLineBreakRestartsTheCount) {
  const std::string line(70, 'b');
  EXPECT_EQ(Qp(line + "\r\n" + line), line + "\r\n" + line);
}

TEST(QuotedPrintable, RandomBytesRoundTripWithinLineLimit) {
  std::mt19937 gen(7);
  // Mostly bytes with special handling, so that blanks, lone line ends and escapes often meet near
  // a line's end.
  const char pool[] = {'a', ' ', '\t', '\r', '\n', '=', '\0', '\xE9', 'Z', '.'};
  for (int round = 0; round < 200; ++round) {
    std::string in;
    const int n = static_cast<int>(gen() % 400);
    for (int i = 0; i < n; ++i) in += pool[gen() % sizeof pool];
    const std::string out = Qp(in);
    EXPECT_EQ(UnQuotedPrintable(out), in);
    for (const std::string& line : SplitLines(out)) {
      EXPECT_LE(line.size(), 76u);
      // Splitting removes whole CR LF pairs; a CR or LF still present would be one that was left
      // unescaped.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
      if (!line.empty()) {
        // Mail transport may strip blanks at the end of a line, so none may stand there unescaped.
        EXPECT_NE(line.back(), ' ');
        EXPECT_NE(line.back(), '\t');
      }
    }
  }
}

TEST(QuotedPrintable, AbsentArguments) {
  char* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(tol2encodeQuotedPrintable(nullptr, 3, &out, &length), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(tol2encodeQuotedPrintable("abc", 3, nullptr, &length), TOL_ERR_NO_BUFFER_PLACE);
}

TEST(QuotedPrintable, HexOfAByte) {
  // Exactly "=", two hexadecimal digits and the NUL.
  char out[4];
  tol2chartoquotedhex(0xE9, out);
  EXPECT_STREQ(out, "=E9");
  tol2chartoquotedhex(0x0A, out);
  EXPECT_STREQ(out, "=0A");
}

// --- dates ---

struct DateCase {
  const char* in;
  int rc;
  const char* out;
};

// Without a zone the result gets +0200. The day loses its leading zero while the time keeps it:
// "2018-01-07 03:04:05" gives "7 Jan 2018 03:04:05". Month 13 is no error here: its name is left
// empty, hence the two blanks in "1  2018". The header builder is stricter and drops the Date line
// for that same value.
TEST(EmailDate, Table) {
  const DateCase cases[] = {
      {"2018-05-23 10:20:30", 0, "23 May 2018 10:20:30 +0200"},
      {"2018-01-07 03:04:05", 0, "7 Jan 2018 03:04:05 +0200"},
      {"2018-05-23 10:20:30 +002", 0, "23 May 2018 10:20:30 +0200"},
      {"2018-05-23 10:20:30 +200", 0, "23 May 2018 10:20:30 +0200"},
      {"2018-05-23 10:20:30 -530", 0, "23 May 2018 10:20:30 -0530"},
      {"2018-05-23 10:20:30 0000", 0, "23 May 2018 10:20:30 +0000"},
      {"2018-13-01 00:00:00", 0, "1  2018 00:00:00 +0200"},
      {"1969-12-31 23:59:59", 0, "31 Dec 1969 23:59:59 +0200"},
      {"2018-05-23 10:20:30Z", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"2018-05-23 10:20", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"2018-05-23 10:20:3x", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"2018-05-23 10:20:30 +99x", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"2018-05-23 10:20:30 +999", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"999999999-1-1 1:1:1", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"999999999999-1-1 1:1:1 1", TOL_ERR_DATE_TEXT_LENGTH, ""},
      {"2018-5-23 1:2:3 +2      ", TOL_ERR_DATE_TEXT_LENGTH, ""},
  };
  for (const DateCase& c : cases) {
    char out[TOL_EML_DATE_AREA];
    // Filled beforehand, so that the failing cases prove the area is emptied and not merely left
    // alone.
    std::strcpy(out, "junk");
    EXPECT_EQ(converttolvenarsqldatetoemldate(c.in, out), c.rc) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(EmailDate, AbsentArguments) {
  // An absent date still empties the area, just as a malformed one does.
  char out[TOL_EML_DATE_AREA] = "junk";
  EXPECT_EQ(converttolvenarsqldatetoemldate(nullptr, out), TOL_ERR_INPUT_ABSENT);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(converttolvenarsqldatetoemldate("2018-05-23 10:20:30", nullptr), TOL_ERR_NO_BUFFER_PLACE);
}

// --- addresses ---

struct AddressCase {
  std::string in;
  std::string out;
};

// Addresses are split at commas, stripped of blanks and joined again with ", "; empty entries
// vanish, so "," gives an empty list. An entry without "@" gets the gateway domain, and one at an
// own host has its domain replaced by it. In "a@x@host" the part after the first "@" is not an own
// host, so the entry stays unchanged.
TEST(AddressRewriting, Table) {
  const std::string medical = std::string("@") + kTolMedicalHost;
  const AddressCase cases[] = {
      {"alice" + medical + ", bob@other.org", "alice@" + kGw + ", bob@other.org"},
      {"bob@other.org, carol@" + std::string(kTolMakerDomain) + " ", "bob@other.org, carol@" + kGw},
      {"dave", "dave@" + kGw},
      {" e v e @ other.org", "eve@other.org"},
      {"a@x@" + std::string(kTolMedicalHost), "a@x@" + std::string(kTolMedicalHost)},
      {"a,,b@other.org", "a@" + kGw + ", b@other.org"},
      {",", ""},
      {"", ""},
      {"f@" + std::string(kTolCryptoServerHost) + ".x", "f@" + kGw},
      {"g@medicalz" + std::string(kTolPartnerDomainSuffix), "g@" + kGw},
      {"h@medicalz.other.org", "h@medicalz.other.org"},
  };
  for (const AddressCase& c : cases) {
    std::string out = "junk";
    convertaddressestomss(c.in.c_str(), out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(AddressRewriting, InPlace) {
  // The input pointer is the output string's own buffer, and the result is longer than the input.
  // The function must therefore be done with its input before it stores the result.
  std::string list = "x@other.org,y";
  convertaddressestomss(list.c_str(), list);
  EXPECT_EQ(list, "x@other.org, y@" + kGw);
}

// --- folding and line helpers ---

TEST(Folding, Limite78FoldsOnlyBeforeBlanksOfTheValue) {
  // Worked lengths for the cases below: "From: " with 68 letters and " bb" makes 77, and " cc"
  // would make 80, so the fold comes before "cc". With 70 letters " bb" already reaches 79 and the
  // fold moves before "bb". The blank after the header name is no place to fold, so the identifier
  // line stays whole at 83.
  const std::string a70(70, 'a');
  const std::string a90(90, 'a');
  const std::string id(60, 'i');
  struct {
    std::string in, out;
  } cases[] = {
      // No blank in the value: the line stays whole, however long.
      {std::string(79, 'a'), std::string(79, 'a')},
      {"Subject: " + a90, "Subject: " + a90},
      {"X-TolvenarV2MessageID: " + id, "X-TolvenarV2MessageID: " + id},
      // The last blank that keeps the piece within 78, else the first after.
      {"From: " + std::string(68, 'a') + " bb cc", "From: " + std::string(68, 'a') + " bb\r\n cc"},
      {"From: " + a70 + " bb cc", "From: " + a70 + "\r\n bb cc"},
      {"X: " + a90 + " b c", "X: " + a90 + "\r\n b c"},
      // A run of blanks moves whole; trailing blanks are no place to fold.
      {"X: " + a70 + "   bbbbbbbbbb", "X: " + a70 + "\r\n   bbbbbbbbbb"},
      {"X: " + a90 + "   ", "X: " + a90 + "   "},
      // Each line of a block on its own; continuation lines too.
      {"To: a,\r\n " + a90 + "\r\nCc: " + a70 + " b",
       "To: a,\r\n " + a90 + "\r\nCc: " + a70 + " b"},
      {"To: a,\r\n " + a70 + " " + a70, "To: a,\r\n " + a70 + "\r\n " + a70},
      {"", ""},
  };
  for (auto& c : cases) {
    std::string t = c.in;
    limite78(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(Folding, Limite78UnfoldsToTheSameText) {
  std::mt19937 gen(11);
  for (int round = 0; round < 200; ++round) {
    std::string line = "Subject:";
    // May be 0, which leaves "Subject:" alone. Otherwise a word and its blanks take at most 33
    // characters, far below the limit of 78.
    const int words = static_cast<int>(gen() % 40);
    for (int w = 0; w < words; ++w) {
      line += std::string(1 + gen() % 3, ' ');
      // Neighbouring words use different letters, so a lost or swapped word shows in the
      // comparison.
      line += std::string(1 + gen() % 30, static_cast<char>('a' + w % 26));
    }
    std::string folded = line;
    limite78(folded);
    std::string unfolded = folded;
    // Unfolding removes only the CR LF. The blanks after it belong to the original text, so
    // folding must neither add nor drop one.
    for (size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, line);
    for (const std::string& piece : SplitLines(folded)) {
      // Longer only when no blank within reach; never a blank-only piece.
      if (piece.size() > 78) {
        // The search starts after the first non-blank character, because a continuation's leading
        // blanks offer no further place to fold.
        EXPECT_EQ(piece.find(' ', 1 + piece.find_first_not_of(' ')), std::string::npos) << piece;
      }
      EXPECT_NE(piece.find_first_not_of(' '), std::string::npos);
    }
  }
}

// This variant cuts by length alone, with no blank needed. 156 is exactly twice 78, which shows
// that no break follows the last full piece.
TEST(Folding, Limite78Simple) {
  std::string t(156, 'a');
  limite78simple(t);
  EXPECT_EQ(t, std::string(78, 'a') + "\r\n" + std::string(78, 'a'));
}

TEST(LineHelpers, BreakAfterCommasRemoveAndConvertLineEnds) {
  // A blank already present after a comma is not doubled, and the final comma gets a break and a
  // blank like the others.
  std::string t = "a,b, c,";
  limiteemails(t);
  EXPECT_EQ(t, "a,\r\n b,\r\n c,\r\n ");
  t = "a\r\nb\nc\rd";
  enleverlf(t);
  EXPECT_EQ(t, "abcd");
  t = "a\nb\n";
  convertlftocrlf(t);
  EXPECT_EQ(t, "a\r\nb\r\n");
}

TEST(Base64Lines, SixtyFourCharactersPerLine) {
  const std::vector<unsigned char> data(100, 0x5A);
  std::string out;
  ASSERT_EQ(TolEmlBase64Lines(data.data(), data.size(), "\r\n", out), 0);
  const auto lines = SplitLines(out);
  // 100 bytes make 136 characters, 64 + 64 + 8. The last line is terminated as well, hence the
  // empty fourth element.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 64u);
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 8u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(UnB64(lines[0] + lines[1] + lines[2]), std::string(100, 0x5A));
  out.clear();
  // 48 bytes fill one line of 64 exactly; the 65th character is its line end, and no empty line
  // follows.
  ASSERT_EQ(TolEmlBase64Lines(data.data(), 48, "\n", out), 0);
  EXPECT_EQ(out.size(), 65u);
  EXPECT_EQ(out.back(), '\n');
}

// --- encoded words ---

TEST(EncodedWords, LongTextIsSplitIntoWholeWordsOfWholeCharacters) {
  // Characters of 2, 3, 4 and 1 bytes, so that the limit of a word falls at different places
  // within a character. Even the shortest text needs two words: 60 bytes make 80 Base64
  // characters.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a"};
  for (const std::string& piece : pieces) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += piece;
    for (size_t used : {size_t(9), size_t(45)}) {
      const std::string words = TolEmlEncodedWords(text, used, 1);
      const auto lines = SplitLines(words);
      ASSERT_GT(lines.size(), 1u);
      // The columns already used before the first word, and the 1 passed as last argument, count
      // toward the limit of 76.
      EXPECT_LE(lines[0].size() + used + 1, 76u);
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
          // The leading blank makes each further word a continuation of the same header; mail
          // readers do not display it between two encoded words.
          ASSERT_EQ(lines[i].rfind(" =?utf-8?B?", 0), 0u) << lines[i];
        }
        EXPECT_LE(lines[i].size(), 76u);
        EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "?=");
      }
      for (const std::string& w : EncodedWords(words)) {
        // Words are decoded one by one: a character divided between two of them would give invalid
        // UTF-8 here, although the joined bytes would still match.
        EXPECT_TRUE(ValidUtf8(w)) << piece;
        joined += w;
      }
      EXPECT_EQ(joined, text);
    }
  }
}

TEST(EncodedWords, FromBase64) {
  EXPECT_EQ(TolEmlEncodedWordsFromBase64(B64("Bonjour"), 9, 0), "=?utf-8?B?Qm9uam91cg==?=");
  EXPECT_EQ(TolEmlEncodedWordsFromBase64("Qm9u\r\nam91cg==", 9, 0), "=?utf-8?B?Qm9uam91cg==?=");
  // The literal is written in two parts because "?" "?=" in one piece would form a trigraph.
  EXPECT_EQ(TolEmlEncodedWordsFromBase64("", 9, 0), "=?utf-8?B?" "?=");
  // Not Base64: nothing but Base64 characters stays inside the word.
  const std::string odd = TolEmlEncodedWordsFromBase64("ab?=\r\nTo: x\"y", 9, 0);
  // "?", ":", the quote, the blank and the line end are dropped while "=" stays, so the only "?="
  // left is the one that closes the word.
  EXPECT_EQ(odd, "=?utf-8?B?ab=Toxy?=");
}

TEST(Quoting, ControlsDroppedQuotesEscaped) {
  EXPECT_EQ(TolEmlQuoted("a\"b\\c\r\nd\te"), "\"a\\\"b\\\\cde\"");
}

// --- header lines ---

std::string Routing(const std::string& inner) { return "<M>" + inner + "</M>"; }

// Builds the header block and checks the return code. A failing call must leave no text behind,
// and the result is then an empty string.
std::string Headers(const std::string& xml, int expectRc = 0) {
  // A non-null start value, so that the null check after a failure proves that the function itself
  // cleared the pointer.
  char* h = reinterpret_cast<char*>(1);
  const int rc = getHeaderMimeFromRoutXML(xml.c_str(), &h);
  EXPECT_EQ(rc, expectRc);
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return {};
  }
  std::string s = h;
  std::free(h);
  return s;
}

TEST(HeaderLines, AllLinesInOrder) {
  const std::string xml = Routing("<C>alice.218</C><F>alice</F><R>r@other.org</R><I>id1</I>"
                                  "<TE>2018-05-23 10:20:30</TE><D>bob@" +
                                  std::string(kTolMedicalHost) + ", x@other.org</D><CC>cc@other.org</CC><S>" +
                                  B64("Bonjour") + "</S>");
  EXPECT_EQ(Headers(xml), "From: alice@" + kGw + "\r\n" + "To: bob@" + kGw + ",\r\n x@other.org\r\n" +
                              "Cc: cc@other.org\r\n" + "Date: 23 May 2018 10:20:30 +0200\r\n" +
                              "Subject: =?utf-8?B?Qm9uam91cg==?=\r\n" + "Reply-To: r@other.org\r\n" +
                              "X-TolvenarV2MessageID: id1\r\n");
}

TEST(HeaderLines, OptionalLinesLeftOut) {
  // Empty CC and R, a date that is not whole, one that is not a calendar day.
  for (const char* date : {"2018-05-23 10:20:30 ", "2018-02-30 10:20:30", "2018-13-01 00:00:00",
                           "2018-05-23 24:00:00", ""}) {
    const std::string h =
        Headers(Routing(std::string("<F>a</F><I>i</I><D>d@other.org</D><CC></CC><R></R><TE>") + date + "</TE>"));
    // Subject is written with an empty word although the routing has no S, whereas Cc, Reply-To
    // and Date disappear entirely.
    EXPECT_EQ(h, "From: a@" + kGw + "\r\nTo: d@other.org\r\nSubject: =?utf-8?B?" "?=\r\nX-TolvenarV2MessageID: i\r\n")
        << date;
  }
}

TEST(HeaderLines, IdentifierAndMRequired) {
  Headers(Routing("<F>a</F><D>b</D>"), TOL_ERR_TAG_NOT_FOUND);
  Headers("<F>a</F><I>x</I>", TOL_ERR_TAG_NOT_FOUND);
  // Two limits apply to the identifier: a value of 1024 characters is refused outright, and a
  // shorter one is refused when its line cannot be folded to fit.
  Headers(Routing("<I>" + std::string(1024, 'i') + "</I>"), TOL_ERR_VALUE_TOO_LONG);
  // Without a blank the identifier's line holds it whole: 998 characters at most.
  const std::string name = "X-TolvenarV2MessageID: ";
  // 998 less the 23 characters of the name leaves 975; one more is refused below.
  const std::string longest(998 - name.size(), 'i');
  EXPECT_NE(Headers(Routing("<I>" + longest + "</I>")).find(name + longest + "\r\n"), std::string::npos);
  Headers(Routing("<I>" + longest + "i</I>"), TOL_ERR_VALUE_TOO_LONG);
  std::string wordy;
  while (wordy.size() < 1023) wordy += "mot ";
  // 1023 characters pass because the blanks allow folding; the cut also removes the final blank.
  wordy.resize(1023);
  EXPECT_NE(Headers(Routing("<I>" + wordy + "</I>")), "");
  char* h = nullptr;
  EXPECT_EQ(getHeaderMimeFromRoutXML(nullptr, &h), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(getHeaderMimeFromRoutXML("<M><I>x</I></M>", nullptr), TOL_ERR_NO_BUFFER_PLACE);
}

// Unlike the identifier, an overlong sender does not fail the call; an empty quoted name takes its
// place.
TEST(HeaderLines, OverlongValueCountsAsAbsent) {
  const std::string h = Headers(Routing("<F>" + std::string(1024, 'f') + "</F><I>i</I>"));
  EXPECT_EQ(h.rfind("From: \"\"@" + kGw + "\r\n", 0), 0u);
}

TEST(HeaderLines, ValueThatCannotFitItsLineCountsAsAbsent) {
  // Within the routing's limit, but with no blank to fold before and more
  // than the 998 characters a line of mail may hold.
  const std::string big(990, 'x');
  const std::string h = Headers(Routing("<F>" + big + "</F><D>" + big + "@other.org</D><CC>" + big +
                                        "</CC><R>" + big + "</R><I>i</I>"));
  // From and To remain with empty values, while Cc and Reply-To are left out.
  EXPECT_EQ(h, "From: \"\"@" + kGw + "\r\nTo: \r\nSubject: =?utf-8?B?" "?=\r\nX-TolvenarV2MessageID: i\r\n");
  // The same length with blanks folds.
  std::string words;
  while (words.size() < 990) words += "Dr House ";
  const std::string folded = Headers(Routing("<F>" + words + "</F><I>i</I>"));
  // The first 60 characters fit on the From line after the opening quote, so they must appear
  // unbroken.
  EXPECT_NE(folded.find(words.substr(0, 60)), std::string::npos);
  for (const std::string& line : SplitLines(folded)) EXPECT_LE(line.size(), 78u);
}

TEST(HeaderLines, AddressesQuotedWhereNotPlain) {
  const std::string medical = std::string("@") + kTolMedicalHost;
  // The name before the first "@" is quoted unless it is plain, with quotes and backslashes
  // escaped. A domain that is not plain goes into square brackets, without any brackets or
  // backslashes of its own: "a[b]\c" becomes "[abc]". F is taken as one name, so its commas and
  // "@" stay inside the quotes.
  const struct {
    std::string tag, value, line;
  } cases[] = {
      {"F", "jean.dupont+x", "From: jean.dupont+x@" + kGw},
      {"F", "Dr House", "From: \"Dr House\"@" + kGw},
      {"F", "\"Dr House\" <h@o.org>, x", "From: \"\\\"Dr House\\\" <h@o.org>, x\"@" + kGw},
      {"F", "a\\b", "From: \"a\\\\b\"@" + kGw},
      {"F", "a..b", "From: \"a..b\"@" + kGw},
      {"F", "\xC3\xA9lise", "From: \"\xC3\xA9lise\"@" + kGw},
      {"D", "bob" + medical + ",x.y@other.org", "To: bob@" + kGw + ",\r\n x.y@other.org"},
      {"D", "g:a@b.org;", "To: \"g:a\"@[b.org;]"},
      {"D", "x@[192.0.2.1], y@a[b]\\c", "To: x@[192.0.2.1],\r\n y@[abc]"},
      {"D", "x@a@b.org", "To: x@[a@b.org]"},
      {"CC", "\"a\"@x.org", "Cc: \"\\\"a\\\"\"@x.org"},
      {"R", "<r@x.org>", "Reply-To: \"<r\"@[x.org>]"},
  };
  for (const auto& c : cases) {
    const std::string h = Headers(Routing("<" + c.tag + ">" + c.value + "</" + c.tag + "><I>i</I>"));
    // The CR LF put in front lets the first header match too, so the expected text must begin and
    // end at line limits.
    EXPECT_NE(("\r\n" + h).find("\r\n" + c.line + "\r\n"), std::string::npos) << c.value << "\n" << h;
  }
}

TEST(HeaderLines, LongSubjectFoldsBetweenEncodedWords) {
  std::string subject;
  // 200 bytes make 268 Base64 characters, too many for one word.
  for (int i = 0; i < 100; ++i) subject += "\xC3\xA9";
  const std::string h = Headers(Routing("<I>i</I><S>" + B64(subject) + "</S>"));
  const size_t start = h.find("Subject: ");
  // The next header ends the block, so continuation lines are included and the last CR LF is not.
  const size_t end = h.find("\r\nX-Tolvenar");
  const std::string block = h.substr(start, end - start);
  std::string joined;
  for (const std::string& w : EncodedWords(block)) {
    EXPECT_TRUE(ValidUtf8(w));
    joined += w;
  }
  EXPECT_EQ(joined, subject);
  for (const std::string& line : SplitLines(block)) {
    EXPECT_LE(line.size(), 78u);
    EXPECT_EQ(line.substr(line.size() - 2), "?=");
  }
}

// Every line of a header block is a known header or a continuation of one.
void ExpectOnlyKnownHeaders(const std::string& block) {
  // Protects the subtractions below, which would wrap around on a shorter block.
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), "\r\n");
  const auto lines = SplitLines(block.substr(0, block.size() - 2));
  const char* known[] = {"From: ", "To: ", "Cc: ", "Date: ", "Subject: ", "Reply-To: ", "X-TolvenarV2MessageID: "};
  for (const std::string& line : lines) {
    // With the final CR LF cut off, an empty line can only come from inside the block, where it
    // would end the headers early; it fails here.
    bool ok = !line.empty() && line[0] == ' ';
    for (const char* k : known) ok = ok || line.rfind(k, 0) == 0;
    EXPECT_TRUE(ok) << "unexpected line: " << line;
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 32u) << line;
  }
}

TEST(HeaderInjection, NoValueAddsAHeader) {
  // Line ends as a pair and singly, an empty line that would start the body, and other control
  // characters.
  const std::string evil[] = {"x\r\nBcc: evil@x.org", "x\nBcc: evil@x.org", "x\rBcc: evil@x.org",
                              "x\r\n\r\nbody", "x\x0b\x1b\x7f" "y"};
  const char* tags[] = {"F", "D", "CC", "R", "I", "TE", "S"};
  for (const std::string& value : evil) {
    for (const char* tag : tags) {
      // Holds four of the tags; a value for one of them replaces its content, and CC, R and TE are
      // appended.
      std::string inner = "<F>a</F><D>d@other.org</D><I>i</I><S>" + B64("s") + "</S>";
      const std::string open = std::string("<") + tag + ">";
      const size_t at = inner.find(open);
      if (at != std::string::npos) {
        const size_t close = inner.find("</", at);
        inner.replace(at + open.size(), close - at - open.size(), value);
      } else {
        inner += open + value + "</" + tag + ">";
      }
      const std::string xml = Routing(inner);
      char* h = nullptr;
      // Each value must be accepted, even in the identifier, so the check covers what is written
      // and not a refusal.
      ASSERT_EQ(getHeaderMimeFromRoutXML(xml.c_str(), &h), 0) << tag;
      ExpectOnlyKnownHeaders(h);
      std::free(h);
    }
  }
}

}  // namespace

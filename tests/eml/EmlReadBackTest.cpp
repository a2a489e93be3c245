// Converted messages read back by a mail parser written elsewhere (Python's
// e-mail package, default policy): dates, long values, addresses and text
// lines must come back as the routing and the message hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EmlPythonReader.h"
#include "EmlTreeSupport.h"
#include "TolDomains.h"

namespace {

// Turns routing values into mails and checks what an independent parser makes of them. A test
// fills a Route, Convert builds the mail and checks its header line lengths, and ReadAll hands the
// whole batch to the reader and checks each answer for defects. Answers come back in the order of
// the mails, so the tests pair case, mail and answer by index. The last test builds its trees
// itself, because it varies the text and adds an attachment.
const std::string kGw = kTolMailGatewayDomain;

// The defaults give a routing that converts as it stands, so a case needs to change just the field
// it is about. An empty cc gives no Cc header.
struct Route {
  std::string f = "alice";
  std::string r = "alice";
  std::string i = "id7";
  std::string te = "2018-05-23 10:20:30";
  std::string d = "bob@other.org";
  std::string cc;
  std::string s = "Salut";

  // Values go in unescaped, apart from s, which is put in base64. A quote or an angle bracket in a
  // case thus reaches the converter as written.
  std::string Xml() const {
    return "<M><C>alice.218</C><F>" + f + "</F><R>" + r + "</R><I>" + i + "</I><TE>" + te + "</TE><D>" + d +
           "</D><CC>" + cc + "</CC><S>" + B64(s) + "</S></M>";
  }
};

// The header block's lines: none longer than 998 characters, and one longer
// than 78 only where its value has no blank to fold before in time.
void ExpectHeaderLineLengths(const std::string& eml) {
  for (const std::string& line : SplitLines(eml.substr(0, eml.find("\r\n\r\n")))) {
    EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
    if (line.size() <= 78) continue;
    // A folded line starts with a blank and is searched from there; in other lines the search
    // starts at the blank after the header name.
    size_t value = line[0] == ' ' ? 0 : line.find(' ');
    value = line.find_first_not_of(' ', value);
    // With no further blank, find gives npos and the minimum is the line's length, over 78 here,
    // so the check passes. A blank at 60 would fail it, as the line could have been folded there.
    EXPECT_GE(std::min(line.find(' ', value), line.size()), 78u) << line;
  }
}

std::string Convert(const Route& route) {
  const std::string eml = RedTree().Rout(route.Xml()).Text("Bonjour").Convert();
  ExpectHeaderLineLengths(eml);
  return eml;
}

// Every text read in one run of the reader, each without unexpected defects.
std::vector<MailRead> ReadAll(const std::vector<std::string>& emls) {
  std::vector<MailRead> reads = ReadWithPython(emls);
  for (size_t n = 0; n < reads.size(); ++n) {
    EXPECT_TRUE(reads[n].ran) << reads[n].error;
    EXPECT_EQ(reads[n].UnexpectedDefects(), std::vector<std::string>()) << emls[n];
  }
  return reads;
}

using Values = std::vector<std::string>;

TEST(EmlReadBack, PlainMessage) {
  const MailRead read = ReadAll({Convert(Route())}).front();
  EXPECT_EQ(read.All("header"), (Values{"From", "To", "Date", "Subject", "Reply-To", "X-TolvenarV2MessageID",
                                        "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(read.All("From.username"), Values{"alice"});
  EXPECT_EQ(read.All("From.domain"), Values{kGw});
  EXPECT_EQ(read.All("To.username"), Values{"bob"});
  EXPECT_EQ(read.All("To.domain"), Values{"other.org"});
  EXPECT_EQ(read.All("Reply-To.username"), Values{"alice"});
  EXPECT_EQ(read.One("Date.datetime"), "2018-05-23T10:20:30+02:00");
  EXPECT_EQ(read.One("Subject"), "Salut");
  EXPECT_EQ(read.One("X-TolvenarV2MessageID"), "id7");
  EXPECT_EQ(read.One("text"), "Bonjour\r\n");
}

// --- dates ---

TEST(EmlReadBack, DatesWithZonesAndBefore1970) {
  // A time without a zone gets +02:00, and -530 is read as five hours and thirty minutes. A date
  // before 1900, a 29 February in a common year and a time without seconds leave the Date header
  // out, but the mail is still made.
  const struct {
    std::string te;
    std::string read;  // "" for no Date header
  } cases[] = {
      {"1969-07-20 20:17:40", "1969-07-20T20:17:40+02:00"},
      {"1969-12-31 23:59:59 0000", "1969-12-31T23:59:59+00:00"},
      {"1900-01-01 00:00:00", "1900-01-01T00:00:00+02:00"},
      {"1970-01-01 00:00:00", "1970-01-01T00:00:00+02:00"},
      {"2026-12-14 09:00:00 -530", "2026-12-14T09:00:00-05:30"},
      {"2018-05-23 10:20:30 +200", "2018-05-23T10:20:30+02:00"},
      {"2024-02-29 12:00:00", "2024-02-29T12:00:00+02:00"},
      {"1899-12-31 23:59:59", ""},
      {"2023-02-29 12:00:00", ""},
      {"2018-05-23 10:20", ""},
  };
  std::vector<std::string> emls;
  for (const auto& c : cases) {
    Route route;
    route.te = c.te;
    emls.push_back(Convert(route));
  }
  const std::vector<MailRead> reads = ReadAll(emls);
  for (size_t n = 0; n < reads.size(); ++n) {
    const auto& c = cases[n];
    if (c.read.empty()) {
      EXPECT_EQ(reads[n].One("Date"), "<absent>") << c.te;
    } else {
      EXPECT_EQ(reads[n].One("Date.datetime"), c.read) << c.te;
    }
  }
}

// --- long values ---

TEST(EmlReadBack, LongValuesComeBackWithoutAddedBlanks) {
  std::string sender(30, 's');
  // 56 characters after the 23 of the header name, colon and blank make 79, one over the 78 of a
  // line, and the identifier has no blank to fold at.
  const std::string id = "T" + sender + "[1234567].143.36000.16838";
  const std::string longLocal(90, 'l');
  std::string manyTo;
  Values manyUsers;
  for (int n = 10; n < 22; ++n) {
    manyTo += (manyTo.empty() ? "" : ", ") + std::string("medecin.") + std::to_string(n) + "@hopital.example";
    manyUsers.push_back("medecin." + std::to_string(n));
  }
  const std::string wordyFrom =
      "Docteur Gregory House, service de diagnostic, hopital universitaire Princeton-Plainsboro, New Jersey";
  std::string subject;
  for (int n = 0; n < 12; ++n) subject += "R\xC3\xA9sultats d'analyse " + std::to_string(n) + " ";
  std::string wordyId;
  for (int n = 0; n < 30; ++n) wordyId += (n ? " " : "") + std::string("mot") + std::to_string(n);

  const struct {
    const char* what;
    std::string Route::*field;
    std::string value;
    std::string key;
    Values read;
  } cases[] = {
      {"identifier of 56 characters", &Route::i, id, "X-TolvenarV2MessageID", {id}},
      {"identifier with blanks", &Route::i, wordyId, "X-TolvenarV2MessageID", {wordyId}},
      {"100-character recipient", &Route::d, longLocal + "@other.org", "To.username", {longLocal}},
      {"twelve recipients", &Route::d, manyTo, "To.username", manyUsers},
      {"twelve copies", &Route::cc, manyTo, "Cc.username", manyUsers},
      {"sender with blanks", &Route::f, wordyFrom, "From.username", {wordyFrom}},
      {"long subject", &Route::s, subject, "Subject", {subject}},
  };
  std::vector<std::string> emls;
  for (const auto& c : cases) {
    Route route;
    // field is a pointer to a member, so one loop can set a different field of a fresh Route for
    // each case.
    route.*c.field = c.value;
    emls.push_back(Convert(route));
  }
  const std::vector<MailRead> reads = ReadAll(emls);
  for (size_t n = 0; n < reads.size(); ++n) {
    EXPECT_EQ(reads[n].All(cases[n].key), cases[n].read) << cases[n].what << "\n" << emls[n];
  }
}

// --- addresses ---

TEST(EmlReadBack, EveryRoutingAddressReadsAsOneAddress) {
  const std::string medical = std::string("@") + kTolMedicalHost;
  const struct {
    std::string Route::*field;
    std::string value;
    std::string header;
    Values users;
    Values domains;
  } cases[] = {
      {&Route::f, "\"Dr House\" <house@other.example>, x", "From", {"\"Dr House\" <house@other.example>, x"}, {kGw}},
      {&Route::f, "Dr House", "From", {"Dr House"}, {kGw}},
      {&Route::f, "a\"b\\c", "From", {"a\"b\\c"}, {kGw}},
      {&Route::f, "g: a@b.org;", "From", {"g: a@b.org;"}, {kGw}},
      {&Route::f, "a@b@c.org", "From", {"a@b@c.org"}, {kGw}},
      {&Route::f, ".a..b.", "From", {".a..b."}, {kGw}},
      {&Route::f, "", "From", {""}, {kGw}},
      {&Route::f, "x\r\nBcc: e@x.org", "From", {"xBcc: e@x.org"}, {kGw}},
      {&Route::f, "jean.dupont+vesk", "From", {"jean.dupont+vesk"}, {kGw}},
      {&Route::d, "\"Dr House\" <house@other.example>", "To", {"\"DrHouse\"<house"}, {"[other.example>]"}},
      {&Route::d, "g:a@b.org;, c@d.org", "To", {"g:a", "c"}, {"[b.org;]", "d.org"}},
      {&Route::d, "x@a.org(, y@b.org", "To", {"x", "y"}, {"[a.org(]", "b.org"}},
      {&Route::d, "x@a.org\", y@b.org", "To", {"x", "y"}, {"[a.org\"]", "b.org"}},
      {&Route::d, "x@[192.0.2.1], y@a[b]\\c.org", "To", {"x", "y"}, {"[192.0.2.1]", "[abc.org]"}},
      {&Route::d, "x@a@b.org", "To", {"x"}, {"[a@b.org]"}},
      {&Route::d, "bob" + medical + ", ann", "To", {"bob", "ann"}, {kGw, kGw}},
      {&Route::cc, "\"a b\"@x.org, (c)d@x.org", "Cc", {"\"ab\"", "(c)d"}, {"x.org", "x.org"}},
      {&Route::r, "<evil@x.org>", "Reply-To", {"<evil"}, {"[x.org>]"}},
      {&Route::r, "g:;", "Reply-To", {"g:;"}, {kGw}},
  };
  std::vector<std::string> emls;
  for (const auto& c : cases) {
    Route route;
    route.*c.field = c.value;
    emls.push_back(Convert(route));
  }
  const std::vector<MailRead> reads = ReadAll(emls);
  for (size_t n = 0; n < reads.size(); ++n) {
    const auto& c = cases[n];
    EXPECT_EQ(reads[n].All(c.header + ".username"), c.users) << c.value << "\n" << emls[n];
    EXPECT_EQ(reads[n].All(c.header + ".domain"), c.domains) << c.value;
    EXPECT_EQ(reads[n].All(c.header + ".group"), Values()) << c.value;
    for (const std::string& name : reads[n].All("header")) EXPECT_NE(name, "Bcc") << c.value;
  }
}

// --- text ---

TEST(EmlReadBack, EveryLineBreakOfTheTextSurvives) {
  const std::string texts[] = {
      "ligne \nsuite",
      "a  \n b\n\nfin ",
      "avant \r\napr\xC3\xA8s\r\n",
      "> cit\xC3\xA9 \n>> double \nFrom here\n.\n",
      std::string(100, 'x') + " \n" + std::string(80, 'y') + " ",
  };
  std::vector<std::string> emls;
  for (const std::string& text : texts) {
    // Each text makes two mails, the plain one at an even index and the one with an attachment at
    // the next odd one; below, n = 5 is texts[2] with its attachment.
    for (const bool attached : {false, true}) {
      RedTree tree;
      tree.Rout(Route().Xml()).Text(text);
      if (attached) tree.Pj("\xC3\xA9t\xC3\xA9 1.jpg", std::string("\x00\xFF\r\n", 4));
      emls.push_back(tree.Convert());
    }
  }
  const std::vector<MailRead> reads = ReadAll(emls);
  for (size_t n = 0; n < reads.size(); ++n) {
    const std::string& text = texts[n / 2];
    // The conversion adds one CR LF at the end, even to a text that already ends with a line
    // break.
    EXPECT_EQ(reads[n].One("text"), text + "\r\n") << emls[n];
    EXPECT_EQ(reads[n].One("text.type"), "text/plain");
    // An exact match, so an added parameter such as format=flowed, with which readers may join
    // lines, would fail here.
    EXPECT_EQ(reads[n].One("text.params"), "charset=utf-8") << emls[n];
    if (n % 2 == 1) {
      EXPECT_EQ(reads[n].One("attachment.name"), "\xC3\xA9t\xC3\xA9 1.jpg");
      EXPECT_EQ(reads[n].One("attachment.data"), std::string("\x00\xFF\r\n", 4));
    }
  }
}

}  // namespace

// A RED block tree converted to an e-mail as tolvenaraes does it.
#include <gtest/gtest.h>

#include <string>

#include "EmlTreeSupport.h"
#include "TolDomains.h"
#include "TolStatus.h"

namespace {

// Builds small block trees from a routing, texts and attachments, converts each to an e-mail and
// compares the result with the text expected. The constants here hold the headers that
// SimpleRouting gives and the start of a single part message; the first tests match them exactly.
// The boundary changes from call to call, so the multipart tests read it out of the result first.
// The last tests cover missing elements, null arguments and the boundary generator.
const std::string kHeaders = std::string("From: alice@") + kTolMailGatewayDomain +
                             "\r\nTo: bob@other.org\r\nDate: 23 May 2018 10:20:30 +0200\r\n"
                             "Subject: =?utf-8?B?U2FsdXQ=?=\r\nReply-To: alice@" +
                             kTolMailGatewayDomain + "\r\nX-TolvenarV2MessageID: id7\r\n";
const std::string kSinglePart =
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Looks in both directions, since a line feed with no carriage return before it and a carriage
// return with no line feed after it are separate errors.
void ExpectCrLfOnly(const std::string& eml) {
  for (size_t i = 0; i < eml.size(); ++i) {
    if (eml[i] == '\n') {
      EXPECT_TRUE(i > 0 && eml[i - 1] == '\r') << "bare LF at " << i;
    }
    if (eml[i] == '\r') {
      EXPECT_TRUE(i + 1 < eml.size() && eml[i + 1] == '\n') << "bare CR at " << i;
    }
  }
}

TEST(EmlConvert, OneTextIsSinglePart) {
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("Bonjour").Convert(), kHeaders + kSinglePart + "Bonjour\r\n");
}

TEST(EmlConvert, AttachmentWithoutDataDoesNotCount) {
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("Bonjour").Pj("vide.txt", "").Convert(),
            kHeaders + kSinglePart + "Bonjour\r\n");
}

TEST(EmlConvert, TextsJoinedWithSeparatorAndEncoded) {
  const std::string eml = RedTree().Rout(SimpleRouting()).Text("Bonjour").Text("Merci").Convert();
  // The separator follows the first text directly, and the line feed after it comes out as =0A, so
  // both texts stay on one line of the mail.
  EXPECT_EQ(eml, kHeaders + kSinglePart + "Bonjour------- Autre section texte -----=0AMerci\r\n");
}

TEST(EmlConvert, MultipartWithAttachment) {
  std::string data;
  // 100 bytes, i * 7 cut to eight bits, so that zero, high values and line break bytes are all
  // covered: i = 38 gives 266, hence 10, and i = 75 gives 525, hence 13.
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 7);
  const std::string eml = RedTree().Rout(SimpleRouting()).Text("caf\xC3\xA9").Pj("photo.jpg", data).Convert();
  ExpectCrLfOnly(eml);
  const std::string b = BoundaryOf(eml);
  ASSERT_EQ(b.size(), 35u);
  for (char c : b) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  const std::string expectedStart = kHeaders + "Content-Type: multipart/mixed; boundary=\"" + b +
                                    "\"\r\nMIME-Version: 1.0\r\n\r\n--" + b +
                                    "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n";
  ASSERT_EQ(eml.substr(0, expectedStart.size()), expectedStart);
  const std::string part = eml.substr(expectedStart.size());
  // The text already ends with its own CR LF, so this leading one belongs to the delimiter, and a
  // blank line shows between the two.
  const std::string partHead = "\r\n--" + b + "\r\nContent-Transfer-Encoding: base64\r\n" +
                               "Content-Type: application/octet-stream; name=\"=?utf-8?B?" + B64("photo.jpg") +
                               "?=\"\r\n" + "Content-Disposition: attachment; filename=\"=?utf-8?B?" +
                               B64("photo.jpg") + "?=\"\r\n\r\n";
  ASSERT_EQ(part.substr(0, partHead.size()), partHead);
  const auto body = SplitLines(part.substr(partHead.size()));
  // 100 bytes make 34 groups of four base64 characters, 136 in all, cut into lines of 64, 64 and
  // 8. The closing delimiter and the empty piece after the last line break bring the count to
  // five.
  ASSERT_EQ(body.size(), 5u);
  EXPECT_EQ(body[0].size(), 64u);
  EXPECT_EQ(body[1].size(), 64u);
  EXPECT_EQ(body[2].size(), 8u);
  EXPECT_EQ(UnB64(body[0] + body[1] + body[2]), data);
  EXPECT_EQ(body[3], "--" + b + "--");
  EXPECT_EQ(body[4], "");
}

TEST(EmlConvert, TwoAttachmentsMakeTwoPartsAndNoEmptyOne) {
  const std::string eml =
      RedTree().Rout(SimpleRouting()).Text("t").Pj("a.png", "AAAA").Pj("b.png", "BBBB").Convert();
  const std::string b = BoundaryOf(eml);
  ASSERT_FALSE(b.empty());
  // One delimiter for the text and one for each attachment. The closing one has two hyphens before
  // its line break and does not match here.
  EXPECT_EQ(Count(eml, "--" + b + "\r\n"), 3u);
  EXPECT_EQ(Count(eml, "--" + b + "\r\n--" + b), 0u);
  EXPECT_EQ(Count(eml, "--" + b + "--\r\n"), 1u);
  EXPECT_EQ(eml.substr(eml.size() - b.size() - 6), "--" + b + "--\r\n");
  EXPECT_NE(eml.find(B64("AAAA")), std::string::npos);
  EXPECT_NE(eml.find(B64("BBBB")), std::string::npos);
}

TEST(EmlConvert, LongAttachmentNameFoldsBetweenWords) {
  std::string name;
  // Five bytes a round give 200, and 204 with the extension. Base64 turns them into 272
  // characters, too many for one 78-character line.
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9t\xC3\xA9";
  name += ".jpg";
  const std::string eml = RedTree().Rout(SimpleRouting()).Text("t").Pj(name, "data").Convert();
  ExpectCrLfOnly(eml);
  const size_t from = eml.find("Content-Type: application/octet-stream");
  const size_t to = eml.find("\r\n\r\n", from);
  const std::string head = eml.substr(from, to - from);
  for (const std::string& line : SplitLines(head)) {
    EXPECT_LE(line.size(), 78u) << line;
    const bool known = line.rfind("Content-", 0) == 0 || line.rfind(" =?utf-8?B?", 0) == 0;
    EXPECT_TRUE(known) << line;
  }
  // Both headers carry the name, so the block is cut at the second one and each half must decode
  // to the whole name.
  const size_t disposition = head.find("Content-Disposition");
  std::string typeName;
  std::string dispositionName;
  for (const std::string& w : EncodedWords(head.substr(0, disposition))) typeName += w;
  for (const std::string& w : EncodedWords(head.substr(disposition))) dispositionName += w;
  EXPECT_EQ(typeName, name);
  EXPECT_EQ(dispositionName, name);
}

// The quote and the line breaks in the name may reach the mail only in base64. A header line with
// any other start than the two accepted below would mean the name had broken out.
TEST(EmlConvert, AttachmentNameCannotAddAHeader) {
  const std::string eml =
      RedTree().Rout(SimpleRouting()).Text("t").Pj("a\"\r\nBcc: evil@x.org\r\n\r\n", "data").Convert();
  const size_t from = eml.find("Content-Type: application/octet-stream");
  const std::string head = eml.substr(from, eml.find("\r\n\r\n", from) - from);
  for (const std::string& line : SplitLines(head)) {
    EXPECT_TRUE(line.rfind("Content-", 0) == 0 || line.rfind(" =?utf-8?B?", 0) == 0) << line;
  }
  EXPECT_EQ(eml.find("Bcc"), std::string::npos);
}

TEST(EmlConvert, RoutingWithoutIdentifierIsAnError) {
  const std::string xml = "<M><F>alice</F><D>bob@other.org</D></M>";
  EXPECT_EQ(RedTree().Rout(xml).Text("Bonjour").Convert(TOL_ERR_TAG_NOT_FOUND), "");
  EXPECT_EQ(RedTree().Rout("<X></X>").Text("Bonjour").Convert(TOL_ERR_TAG_NOT_FOUND), "");
}

TEST(EmlConvert, AttachmentWithoutNameElementsIsAnError) {
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("t").PjXml("<Y></Y>", "data").Convert(TOL_ERR_TAG_NOT_FOUND), "");
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("t").PjXml("<AT></AT>", "data").Convert(TOL_ERR_TAG_NOT_FOUND),
            "");
  const std::string longName = "<AT><N>" + std::string(601, 'Q') + "</N></AT>";
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("t").PjXml(longName, "data").Convert(TOL_ERR_VALUE_TOO_LONG), "");
}

TEST(EmlConvert, TreeWithoutRoutingGivesNoText) {
  // A different result from the empty string of the failing cases: no error code is expected here,
  // yet there is no mail either.
  EXPECT_EQ(RedTree().Text("Bonjour").Convert(), "<none>");
}

TEST(EmlConvert, AbsentArguments) {
  char* eml = nullptr;
  EXPECT_EQ(Tol2ConvertRedBlockToEml(nullptr, &eml), TOL_ERR_BLOCK_INPUT_ABSENT);
  EXPECT_EQ(eml, nullptr);
  TypV2InstanceCreatorUnix factory;
  TypV2BlockCell* tree = factory.newTypV2BlockCell();
  tree->InitCreate(&factory);
  EXPECT_EQ(Tol2ConvertRedBlockToEml(tree, nullptr), TOL_ERR_RESULT_ABSENT);
  // Not taken over: still the caller's.
  tree->Kill();
  delete tree;
}

TEST(EmlConvert, BoundaryLetters) {
  char a[TOL_EML_BOUNDARY_AREA];
  char b[TOL_EML_BOUNDARY_AREA];
  ASSERT_EQ(GetMimeSeparator(a), 0);
  ASSERT_EQ(GetMimeSeparator(b), 0);
  EXPECT_EQ(std::string(a).size(), 35u);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(GetMimeSeparator(nullptr), TOL_ERR_INPUT_ABSENT);
}

}  // namespace

// The e-mail form of tolvenaraescryptpub: LF line ends, a "header" line in
// place of the header block, the text unencoded, names written as they are.
#include <gtest/gtest.h>

#include <string>

#include "EmlTreeSupport.h"
#include "TolStatus.h"

namespace {

// Converts small trees and compares the complete e-mail text in this program's form. The boundary
// differs from what a test can know, so it is read back from the result and checked before the
// expected text is built around it. Further tests cover a message without attachment, awkward
// attachment names and the boundary generator itself.
TEST(AesPubProgramEml, MultipartForm) {
  std::string data(100, 'z');
  const std::string eml = RedTree().Rout(SimpleRouting()).Text("Bonjour").Pj("a:b.txt", data).Convert();
  const std::string b = BoundaryOf(eml);
  ASSERT_EQ(b.size(), 40u);
  for (char c : b) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  const std::string b64 = B64(data);
  // The 136 Base64 characters fill lines of 64, 64 and 8. An empty line precedes the delimiter
  // after the text, but none the closing one after the attachment.
  EXPECT_EQ(eml, "header\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\nMIME-Version: 1.0\n\n--" + b +
                     "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nBonjour\n"
                     "\n--" + b + "\nContent-Transfer-Encoding: base64\n"
                     "Content-Type: application/octet-stream; name=\"a:b.txt\"\n"
                     "Content-Disposition: attachment; filename=\"a:b.txt\"\n\n" +
                     b64.substr(0, 64) + "\n" + b64.substr(64, 64) + "\n" + b64.substr(128) + "\n--" + b + "--\n");
  EXPECT_EQ(eml.find('\r'), std::string::npos);
}

// With nothing to separate there is no boundary, and MIME-Version comes before Content-Type.
TEST(AesPubProgramEml, WithoutAttachmentTheTextIsStillCarried) {
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("Bonjour").Convert(),
            "header\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\nBonjour\n");
}

TEST(AesPubProgramEml, NameIsQuotedSafely) {
  const std::string eml = RedTree().Rout(SimpleRouting()).Text("t").Pj("x\"\\\r\nBcc: e@x.org", "d").Convert();
  // The quote and backslash are escaped and the CR LF is dropped, so "Bcc" stays inside the quoted
  // name.
  EXPECT_NE(eml.find("name=\"x\\\"\\\\Bcc: e@x.org\"\n"), std::string::npos) << eml;
  for (const std::string& line : SplitLines(eml, "\n")) EXPECT_NE(line.rfind("Bcc", 0), 0u) << line;
  EXPECT_EQ(eml.find('\r'), std::string::npos);
}

TEST(AesPubProgramEml, NameThatIsNotBase64) {
  EXPECT_EQ(RedTree().Rout(SimpleRouting()).Text("t").PjXml("<AT><N>a*b</N></AT>", "d").Convert(TOL_ERR_BASE64),
            "");
}

TEST(AesPubProgramEml, BoundaryOfFortyLetters) {
  char b[TOL_EML_BOUNDARY_AREA];
  ASSERT_EQ(GetMimeSeparator(b), 0);
  EXPECT_EQ(std::string(b).size(), 40u);
  // The reported length must agree with the text actually written.
  EXPECT_EQ(TolEmlBoundaryLength(), 40u);
}

}  // namespace

// The search's own texts: the request's Base64 lines, the one-pass reading of a reply's
// elements (checked against the tag extractor) and the group names a reply may carry.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "StoreText.h"
#include "VeskSearchText.h"
#include "Window1Store.h"

namespace {

// What the extractor gives for n = 1, 2, ... until it finds nothing.
std::vector<std::string> extracted(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::string value;
  for (int64_t n = 1; Window1Store::ExtractXMLBlock(text, tag, n, value); ++n) out.push_back(value);
  return out;
}

std::vector<std::string> scanned(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  vesksearch::tagvalues values(text, tag);
  std::string value;
  while (values.next(value)) out.push_back(value);
  EXPECT_FALSE(values.next(value)) << "a reader that ended must stay ended";
  EXPECT_EQ(value, "");
  return out;
}

TEST(SearchText, Base64LinesOf76CharactersJoinedByCrLf) {
  EXPECT_EQ(vesksearch::base64lines("x"), "eA==");
  // 57 bytes make exactly one full line, 58 bytes a second one.
  const std::string b57(57, 'a'), b58(58, 'a');
  EXPECT_EQ(vesksearch::base64lines(b57), vesktext::base64encode(b57));
  EXPECT_EQ(vesksearch::base64lines(b57).size(), 76u);
  const std::string flat = vesktext::base64encode(b58);
  EXPECT_EQ(vesksearch::base64lines(b58), flat.substr(0, 76) + "\r\n" + flat.substr(76));
  const std::string b114(114, 'z');  // two full lines: no line end after the last one
  const std::string two = vesksearch::base64lines(b114);
  ASSERT_EQ(two.size(), 76u + 2 + 76u);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(vesktext::base64decode(two), b114);
}

TEST(SearchText, ReaderGivesWhatTheExtractorGives) {
  const std::vector<std::string> cases = {
      "",
      "<G>a</G><G>b</G>",
      "<G></G><G>x</G>",                        // an empty value is a value
      "<C>a</C><G>b</G><C>c</C><G>d</G>",       // kinds mixed
      "<G>a</G><G>b",                           // the last one not closed
      "<G>a<G>b</G>c</G>",                      // no nesting
      "<G x=\"1\">a</G><G>b</G>",               // attribute form after a plain one
      "<G x=\"1\">a</G><G y>b</G>",             // only attribute forms
      "<G x</G>>a</G><G>b</G>",                 // attribute form whose ">" is past its end
      "<G>a</G><G x</G>><G>b</G>",              // ... later in the text
      "</G><G>a</G>",
      "<G>a</G></G></G><G>b</G>",
      "<GG>a</GG><G>b</G>",                     // another tag that begins alike
      "<G>a</GG><G>b</G>",
      "<G><C>x</C></G><C>y</C>",
  };
  for (const std::string& text : cases) {
    for (const char* tag : {"G", "C", "GG"}) {
      EXPECT_EQ(scanned(text, tag), extracted(text, tag)) << "text " << text << " tag " << tag;
    }
  }
}

// Random texts made of the pieces that matter, so that every odd arrangement turns up.
TEST(SearchText, ReaderGivesWhatTheExtractorGivesOnRandomTexts) {
  const std::vector<std::string> pieces = {"<G>", "</G>", "<G ", "<C>", "</C>", ">", "<",
                                           "/",   "G",    "a",  " ",   "<GG>", "</GG>"};
  std::mt19937 random(20241214);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[piece(random)];
    for (const char* tag : {"G", "C", "GG"}) {
      ASSERT_EQ(scanned(text, tag), extracted(text, tag)) << "text " << text << " tag " << tag;
    }
  }
}

TEST(SearchText, GroupNames) {
  const auto b64 = [](const std::string& s) { return vesktext::base64encode(s); };
  struct Case {
    std::string value;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {b64("Cardiologie"), "Cardiologie"},
      {b64("P\xC3\xA9" "diatrie Sud"), "P\xC3\xA9" "diatrie Sud"},
      {b64("\xEF\xBF\xBD"), "\xEF\xBF\xBD"},  // U+FFFD itself is text
      {b64(std::string("a\0b", 3)), std::string("a\0b", 3)},  // UTF-8; the name check refuses it
      {"!!", std::nullopt},                   // not Base64
      {"QUJD=", std::nullopt},                // wrong length
      {"QQ==QQ==", std::nullopt},             // data after the fill
      {b64(""), std::nullopt},                // decodes to nothing
      {"", std::nullopt},
      {b64("\xFF\xFE"), std::nullopt},        // not UTF-8
      {b64("caf\xE9"), std::nullopt},         // ISO Latin-1, not UTF-8
      {b64("\xC0\xAF"), std::nullopt},        // overlong "/"
      {b64("\xED\xA0\x80"), std::nullopt},    // surrogate
      {b64("ab\xC3"), std::nullopt},          // cut sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vesksearch::groupname(c.value), c.name) << "value " << c.value;
  }
}

}  // namespace

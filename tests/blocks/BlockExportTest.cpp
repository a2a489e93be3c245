/*
 * Checks the two ways a block tree is exported: as nested XML text in a caller's buffer, and as a
 * V1 structure holding texts and attachments. The cases build blocks with the fixture's creator,
 * using SetData for a lone block or AddSubBlockWithData for children of a RED block, then compare
 * whole strings, names and counts. Block data appears in the XML as base64, so expected texts are
 * put together with a local encoder. The last case fills a V1 structure directly, without any
 * block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "TolStatus.h"
#include "TypV1SimpleStruc.h"

namespace {

// Separate from the exporter, so a wrong encoding there shows up as a difference. Whole groups of
// three bytes go first, then one or two left-over bytes are padded: "hi" is 0x68 0x69, which gives
// the values 26, 6 and 36, hence "aGk=".
std::string B64(const std::string& data) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // The casts matter because plain char may be signed: a byte from 0x80 up would extend its sign
    // into the higher bits and spoil the other digits of the group.
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
  }
  if (i + 1 == data.size()) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

class BlockExportTest : public ::testing::Test {
 protected:
  TypV2InstanceCreatorUnix creator;

  std::string Xml(TypV2BlockCell* block, int64_t flags, size_t capacity = 4096, int* rc = nullptr) {
    // The '#' fill makes the terminator check below meaningful: a zero at position can only come
    // from the export, and a success must leave position on that zero, not after it.
    std::vector<char> out(capacity, '#');
    uint64_t position = 0;
    const int status = block->ExportBlockAsXML(out.data(), &position, capacity, flags);
    if (rc != nullptr) *rc = status;
    if (status == 0) {
      EXPECT_EQ(out[position], '\0');
    }
    return std::string(out.data(), position);
  }
};

TEST_F(BlockExportTest, TextSignatureMovesIntoTheDataWithFlagOne) {
  auto text = MakeBlock(&creator);
  ASSERT_EQ(text->SetData("TEXT", "<SIGN>l1\nl2</SIGN>", Bytes("hi"), 2), 0);
  // Flag 1 leaves no XML element: the signature follows the text after two carriage returns,
  // inside the base64. With flag 0 it stays in the XML part. Either way the line feed between l1
  // and l2 becomes a carriage return.
  EXPECT_EQ(Xml(text.get(), 1), "<TEXT><DATA>" + B64("hi\r\r<SIGN>l1\rl2</SIGN>") + "</DATA></TEXT>");
  EXPECT_EQ(Xml(text.get(), 0),
            "<TEXT><XML><SIGN>l1\rl2</SIGN></XML><DATA>" + B64("hi") + "</DATA></TEXT>");
}

TEST_F(BlockExportTest, SuperblockEnclosesItsSubChain) {
  auto red = MakeBlock(&creator);
  red->SetBlockName("RED");
  ASSERT_EQ(red->AddSubBlockWithData("ROUT", "<M>x</M>", nullptr, 0, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("TEXT", nullptr, Bytes("abc"), 3, nullptr), 0);
  const std::string expected =
      "<RED><ROUT><XML><M>x</M></XML></ROUT><TEXT><DATA>" + B64("abc") + "</DATA></TEXT></RED>";
  EXPECT_EQ(Xml(red.get(), 1), expected);

  int rc = 0;
  // The terminating zero counts against the capacity, so the text needs its length plus one; a
  // buffer of exactly its length is refused.
  Xml(red.get(), 1, expected.size() + 1, &rc);
  EXPECT_EQ(rc, 0);
  Xml(red.get(), 1, expected.size(), &rc);
  EXPECT_EQ(rc, TOL_ERR_BUFFER_LIMIT);
  uint64_t position = 0;
  EXPECT_EQ(red->ExportBlockAsXML(nullptr, &position, 10, 0), TOL_ERR_RESULT_ABSENT);
  char area[10];
  EXPECT_EQ(red->ExportBlockAsXML(area, nullptr, 10, 0), TOL_ERR_RESULT_ABSENT);
}

TEST_F(BlockExportTest, V1StructureNamesAttachmentsFromTheirXml) {
  auto red = MakeBlock(&creator);
  red->SetBlockName("RED");
  const std::string pjXml = "<AT><N>" + B64("photo.jpg") + "</N></AT><SIGN>s</SIGN>";
  ASSERT_EQ(red->AddSubBlockWithData("PJ", pjXml.c_str(), Bytes("JPEGDATA"), 8, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("TEXT", nullptr, Bytes("bonjour"), 7, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", nullptr, Bytes("raw"), 3, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", "<AT>x</AT>", Bytes("z"), 1, nullptr), 0);

  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  ASSERT_EQ(v1.InitCreate(), 0);
  ASSERT_EQ(red->ExportBlockAsV1Struct(v1.get()), 0);
  // A PJ block with XML yields two attachments, the XML first and then the data; one without XML
  // yields the data alone. The three blocks thus give 2 + 1 + 2 = 5.
  ASSERT_EQ(v1->fnbpj, 5u);
  EXPECT_STREQ(v1->fpjnames[0], "NONAME555555.xml");
  EXPECT_EQ(v1->GetTypePJ(0), kTolV1TypeXML);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v1->fpjdata[0]), v1->fpjlen[0]), pjXml);
  EXPECT_STREQ(v1->fpjnames[1], "photo.jpg");
  EXPECT_EQ(v1->GetTypePJ(1), 1347035168);
  // Data with no N element to name it gets a stock name, numbered from the second one on. The
  // third PJ block does have XML, but without N, so its data becomes "inconnu2.data".
  EXPECT_STREQ(v1->fpjnames[2], "inconnu.data");
  EXPECT_STREQ(v1->fpjnames[3], "NONAME555556.xml");
  EXPECT_STREQ(v1->fpjnames[4], "inconnu2.data");
  // Index 5 is one past the last attachment and reads as type 0.
  EXPECT_EQ(v1->GetTypePJ(5), 0);
  ASSERT_EQ(v1->fnbtextes, 1u);
  EXPECT_STREQ(v1->ftextes[0], "bonjour");
  EXPECT_EQ(red->ExportBlockAsV1Struct(nullptr), TOL_ERR_RESULT_ABSENT);
}

TEST_F(BlockExportTest, BadAttachmentNameStopsTheV1Export) {
  auto pj = MakeBlock(&creator);
  // The asterisks and the space are outside the base64 alphabet, so decoding the name fails.
  ASSERT_EQ(pj->SetData("PJ", "<N>*not base64*</N>", Bytes("a"), 1), 0);
  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  v1.InitCreate();
  EXPECT_EQ(pj->ExportBlockAsV1Struct(v1.get()), TOL_ERR_BASE64);
  EXPECT_EQ(v1->fnbpj, 1u);  // the XML fork was added before the failure
}

TEST_F(BlockExportTest, V1StructureGeneratesNamesAndCounts) {
  TypV1SimpleStruc v1;
  ASSERT_EQ(v1.initCreate(), 0);
  EXPECT_EQ(v1.addpj(Bytes("0123456789"), "", 10, kTolV1TypePJ), 0);
  EXPECT_EQ(v1.addpj(Bytes("a"), "", 1, kTolV1TypePJ), 0);
  // An empty name and a null one differ: empty gives a .dat name, null an .xml one. Both draw on
  // the same running number.
  EXPECT_EQ(v1.addpj(Bytes("b"), nullptr, 1, kTolV1TypePJ), 0);
  EXPECT_STREQ(v1.fpjnames[0], "NONAME555555.dat");
  EXPECT_STREQ(v1.fpjnames[1], "NONAME555556.dat");
  EXPECT_STREQ(v1.fpjnames[2], "NONAME555557.xml");
  EXPECT_EQ(v1.addpj(nullptr, "n", 1, 0), TOL_ERR_BLOCK_INPUT_ABSENT);
  EXPECT_EQ(v1.addtexte(nullptr, 1), TOL_ERR_BLOCK_INPUT_ABSENT);
  ASSERT_EQ(v1.kill(), 0);

  ASSERT_EQ(v1.initCreate(), 0);
  v1.addtexte(Bytes("abc"), 3);
  v1.addtexte(Bytes("defg"), 4);
  v1.addpj(Bytes("0123456789"), "f", 10, kTolV1TypePJ);
  // 3 + 4 bytes of text and 10 of attachment; the name "f" is not counted.
  EXPECT_EQ(v1.GetTotalDataSize(), 17u);
  // Each list stops at 100 entries, and adding to a full one still returns 0. Callers must look at
  // the counts to notice that an entry was not kept.
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(v1.addtexte(Bytes("t"), 1), 0);
    EXPECT_EQ(v1.addpj(Bytes("p"), "n", 1, kTolV1TypePJ), 0);
  }
  EXPECT_EQ(v1.fnbtextes, 100u);
  EXPECT_EQ(v1.fnbpj, 100u);
  v1.kill();
}

}  // namespace

/*
 * Checks how a tree of blocks is built, flattened to bytes, loaded again and searched. A flat form
 * is a chain of records, each a 24-byte header followed by its XML and data or, for a superblock,
 * by its sub-chain, and it closes with a 64-byte trailer that covers the records. Valid trees go
 * through Flatten and Load and must come back byte for byte. Damaged ones are written by hand with
 * Header, and Seal gives them a matching trailer so that loading gets as far as the records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "TolStatus.h"

namespace {

class BlockCellTest : public ::testing::Test {
 protected:
  TypV2InstanceCreatorUnix creator;

  // RED with ROUT (XML only), TEXT (XML and data), PJ, PJ.
  TolHolder<TypV2BlockCell> Message() {
    // The two PJ blocks share a name on purpose of the search test, which expects the first. The
    // first PJ holds a zero byte, so its data has to travel by length and not as a C string.
    auto red = MakeBlock(&creator);
    EXPECT_EQ(red->SetBlockName("RED"), 0);
    EXPECT_EQ(red->AddSubBlockWithData("ROUT", "<M>r</M>", nullptr, 0, nullptr), 0);
    EXPECT_EQ(red->AddSubBlockWithData("TEXT", "<SIGN>s</SIGN>", Bytes("hello"), 5, nullptr), 0);
    EXPECT_EQ(red->AddSubBlockWithData("PJ", "<AT>1</AT>", Bytes("\x00\x01\x02", 3), 3, nullptr), 0);
    EXPECT_EQ(red->AddSubBlockWithData("PJ", "<AT>2</AT>", Bytes("xyz"), 3, nullptr), 0);
    return red;
  }

  int Load(const std::string& flat, TolHolder<TypV2BlockCell>* out) {
    *out = MakeBlock(&creator);
    return (*out)->LoadFlatData(Bytes(flat), flat.size());
  }
};

// The header is three bytes, a name field of five filled up with zero, and the XML and data
// lengths as eight bytes each, highest byte first: 3 + 5 + 8 + 8 = 24. With 2 bytes of XML and 3
// of data that makes 29, which is what GetDataLen reports; the trailer brings it to 93.
TEST_F(BlockCellTest, LeafFlattensToTheDocumentedBytes) {
  auto block = MakeBlock(&creator);
  ASSERT_EQ(block->SetData("TEXT", "<a", Bytes("xyz"), 3), 0);
  const std::string flat = Flatten(block.get());
  ASSERT_EQ(flat.size(), 93u);
  std::string expected = std::string("\x02\x00\x04TEXT\x00", 8);
  expected += std::string("\0\0\0\0\0\0\0\x02", 8) + std::string("\0\0\0\0\0\0\0\x03", 8);
  expected += "<axyz";
  EXPECT_EQ(flat, Seal(expected));
  EXPECT_EQ(block->GetDataLen(), 29u);
}

// Each sub-block takes 24 + 10 = 34 bytes, so RED carries 68 as its data length, and the whole is
// 24 + 68 + 64 = 156.
TEST_F(BlockCellTest, SuperblockWritesTheLengthOfItsSubChain) {
  auto top = MakeBlock(&creator);
  ASSERT_EQ(top->SetBlockName("RED"), 0);
  const std::string ten(10, 'q');
  ASSERT_EQ(top->AddSubBlockWithData("A", nullptr, Bytes(ten), 10, nullptr), 0);
  ASSERT_EQ(top->AddSubBlockWithData("B", nullptr, Bytes(ten), 10, nullptr), 0);
  const std::string flat = Flatten(top.get());
  ASSERT_EQ(flat.size(), 24u + 68u + 64u);
  EXPECT_EQ(flat.substr(0, 24), Header(1, "RED", 0, 68));
  EXPECT_EQ(flat.substr(24, 24), Header(0, "A", 0, 10));
  EXPECT_TRUE(top->issuperblock());
}

// Each tree is flattened, loaded and flattened again, and the two byte strings must agree. The
// nested case matters most: after the last record of MID, loading has to return to the level of
// TOP for NEXT.
TEST_F(BlockCellTest, RoundTripsKeepEveryByte) {
  struct Case {
    const char* what;
    std::function<TolHolder<TypV2BlockCell>()> make;
  };
  const std::vector<Case> cases = {
      {"data only",
       [&] {
         auto b = MakeBlock(&creator);
         b->SetData("D", nullptr, Bytes("1234"), 4);
         return b;
       }},
      {"xml only",
       [&] {
         auto b = MakeBlock(&creator);
         b->SetData("X", "<x>1</x>", nullptr, 0);
         return b;
       }},
      {"empty block", [&] { return MakeBlock(&creator); }},
      {"message", [&] { return Message(); }},
      {"nested superblock followed by a sibling",
       [&] {
         auto top = MakeBlock(&creator);
         top->SetBlockName("TOP");
         TypV2BlockCell* mid = nullptr;
         top->AddSubBlockWithData("MID", "<m/>", nullptr, 0, &mid);
         mid->AddSubBlockWithData("LEAF", nullptr, Bytes("abc"), 3, nullptr);
         mid->AddSubBlockWithData("LF2", nullptr, Bytes("de"), 2, nullptr);
         top->AddSubBlockWithData("NEXT", "<z/>", Bytes("fg"), 2, nullptr);
         return top;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = c.make();
    int rc = -1;
    const std::string flat = Flatten(tree.get(), &rc);
    ASSERT_EQ(rc, 0);
    TolHolder<TypV2BlockCell> loaded;
    ASSERT_EQ(Load(flat, &loaded), 0);
    EXPECT_EQ(Flatten(loaded.get()), flat);
    EXPECT_EQ(loaded->GetDataLen() + 64, flat.size());
  }
}

// LEAF must be reachable through MID but not from TOP, and NEXT must be the last block at its
// level. A loader that lost its place at the end of the sub-chain would hang NEXT in the wrong
// spot.
TEST_F(BlockCellTest, LoadedTreeKeepsTheSiblingAfterANestedSubChain) {
  auto top = MakeBlock(&creator);
  top->SetBlockName("TOP");
  TypV2BlockCell* mid = nullptr;
  ASSERT_EQ(top->AddSubBlockWithData("MID", nullptr, nullptr, 0, &mid), 0);
  ASSERT_EQ(mid->AddSubBlockWithData("LEAF", nullptr, Bytes("abc"), 3, nullptr), 0);
  ASSERT_EQ(top->AddSubBlockWithData("NEXT", nullptr, Bytes("fg"), 2, nullptr), 0);
  TolHolder<TypV2BlockCell> loaded;
  ASSERT_EQ(Load(Flatten(top.get()), &loaded), 0);
  TypV2BlockCell* after = loaded->FindSubBlock("NEXT");
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(after->GetDataForkLen(), 2u);
  EXPECT_EQ(std::memcmp(after->GetDataForkPtr(), "fg", 2), 0);
  EXPECT_EQ(loaded->FindSubBlock("LEAF"), nullptr);
  ASSERT_NE(loaded->FindSubBlock("MID"), nullptr);
  EXPECT_NE(loaded->FindSubBlock("MID")->FindSubBlock("LEAF"), nullptr);
  EXPECT_EQ(after->GetNextBlock(), nullptr);
}

// Covers all 237 bytes, 173 of records and 64 of trailer. Damage in a length or a name gives the
// digest code too, so the trailer is checked before any record is interpreted.
TEST_F(BlockCellTest, EveryChangedByteIsRefusedByTheTrailer) {
  auto tree = Message();
  const std::string flat = Flatten(tree.get());
  for (size_t i = 0; i < flat.size(); ++i) {
    std::string damaged = flat;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    TolHolder<TypV2BlockCell> loaded;
    ASSERT_EQ(Load(damaged, &loaded), TOL_ERR_FLAT_DIGEST) << "byte " << i;
  }
}

TEST_F(BlockCellTest, DamagedRecordsGiveTheirCodes) {
  const std::string leaf = Header(0, "A", 0, 2) + "ab";
  // Forty levels of superblocks, each length filled in from the inside out.
  std::string deep = leaf;
  // Built from the inside out because each header needs the size of what it encloses: 26 for the
  // first level, 50 for the second, and so on.
  for (int i = 0; i < 40; ++i) deep = Header(1, "N", 0, deep.size()) + deep;
  struct Case {
    const char* what;
    std::string flat;
    int expected;
  };
  // Here the trailers match, so the records themselves must be refused. In the second wrapping
  // case 2 + 0xFFFFFFFFFFFFFFFF overflows to 1, which would seem to fit in the two bytes present;
  // the lengths cannot be judged by their sum alone. A superblock needs room for at least one
  // 24-byte header, hence too short for lengths 0 and 10. Three bytes left after a complete record
  // are a header cut short, not padding.
  const std::vector<Case> cases = {
      {"63 bytes", std::string(63, '\0'), TOL_ERR_FLAT_TOO_SHORT},
      {"no record", Seal(""), TOL_ERR_FLAT_TOO_SHORT},
      {"short header", Seal(leaf.substr(0, 20)), TOL_ERR_FLAT_TOO_SHORT},
      {"data past the end", Seal(Header(0, "A", 0, 3) + "ab"), TOL_ERR_FLAT_OVERRUN},
      {"xml past the end", Seal(Header(0, "A", 5, 0) + "ab"), TOL_ERR_FLAT_OVERRUN},
      {"wrapping lengths", Seal(Header(0, "A", 0xFFFFFFFFFFFFFFF0ull, 0x20) + "ab"),
       TOL_ERR_FLAT_OVERRUN},
      {"wrapping data length", Seal(Header(0, "A", 2, 0xFFFFFFFFFFFFFFFFull) + "ab"),
       TOL_ERR_FLAT_OVERRUN},
      {"name of six", Seal(Header(0, "ABCDE", 0, 2, 6) + "ab"), TOL_ERR_TOO_LARGE},
      {"superblock byte 2", Seal(Header(2, "A", 0, 2) + "ab"), TOL_ERR_FLAT_SUPERBLOCK},
      {"superblock byte 2 without data", Seal(Header(2, "A", 0, 0)), TOL_ERR_FLAT_SUPERBLOCK},
      {"empty superblock", Seal(Header(1, "A", 0, 0)), TOL_ERR_FLAT_TOO_SHORT},
      {"sub-chain shorter than a header", Seal(Header(1, "P", 0, 10) + leaf), TOL_ERR_FLAT_TOO_SHORT},
      {"sub-record past its parent", Seal(Header(1, "P", 0, 26) + Header(0, "A", 0, 9) + "ab"),
       TOL_ERR_FLAT_OVERRUN},
      {"deep nesting", Seal(deep), TOL_ERR_TOO_LARGE},
      {"trailing bytes", Seal(leaf + "xyz"), TOL_ERR_FLAT_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TolHolder<TypV2BlockCell> loaded;
    EXPECT_EQ(Load(c.flat, &loaded), c.expected);
  }
  TolHolder<TypV2BlockCell> loaded;
  // A second complete record at the top level is valid and becomes the sibling of the root.
  EXPECT_EQ(Load(Seal(leaf + leaf), &loaded), 0);
  EXPECT_NE(loaded->GetNextBlock(), nullptr);
  auto block = MakeBlock(&creator);
  EXPECT_EQ(block->LoadFlatData(nullptr, 100), TOL_ERR_BLOCK_INPUT_ABSENT);
  // The fork of a block that has none (none, 0) is a flat form too short.
  EXPECT_EQ(block->LoadFlatData(nullptr, 0), TOL_ERR_FLAT_TOO_SHORT);
}

TEST_F(BlockCellTest, NoSiblingIsReadAfterAFailedSubBlock) {
  // The sub-chain's record claims more data than its parent holds; the
  // sibling after the parent must not be attached.
  const std::string bad = Header(1, "P", 0, 26) + Header(0, "A", 0, 9) + "ab";
  const std::string sibling = Header(0, "S", 0, 1) + "s";
  auto block = MakeBlock(&creator);
  const std::string records = bad + sibling;
  uint64_t position = 0;
  // Works on bare records, without a trailer. A claims 9 bytes, and the buffer does hold 27 from
  // that point on, 2 of its own and 25 of the sibling. So the limit that must stop it is the end
  // of P, not the end of the buffer.
  EXPECT_EQ(block->LoadFromFlatData(Bytes(records), &position, records.size()),
            TOL_ERR_FLAT_OVERRUN);
  EXPECT_EQ(block->GetNextBlock(), nullptr);
  EXPECT_EQ(block->GetSubBlock(), nullptr);
}

// SetData takes names of up to four characters, SetBlockName up to five, and each has its own code
// for a longer one. A refused name leaves the old one in place. The buffer needs six bytes, five
// for the name and one for the terminator.
TEST_F(BlockCellTest, NamesFollowTheirLimits) {
  auto block = MakeBlock(&creator);
  EXPECT_EQ(block->SetData("ROUT", nullptr, nullptr, 0), 0);
  EXPECT_EQ(block->SetData("ABCDE", nullptr, nullptr, 0), TOL_ERR_BLOCK_NAME);
  EXPECT_EQ(block->SetData(nullptr, nullptr, nullptr, 0), TOL_ERR_BLOCK_NAME);
  char name[6];
  ASSERT_EQ(block->GetBlockName(name), 0);
  EXPECT_STREQ(name, "ROUT");
  EXPECT_EQ(block->SetBlockName("ABCDE"), 0);
  ASSERT_EQ(block->GetBlockName(name), 0);
  EXPECT_STREQ(name, "ABCDE");
  EXPECT_EQ(block->SetBlockName("ABCDEF"), TOL_ERR_TOO_LARGE);
  EXPECT_EQ(block->SetBlockName(nullptr), TOL_ERR_BLOCK_INPUT_ABSENT);
  EXPECT_EQ(block->GetBlockName(nullptr), TOL_ERR_BLOCK_INPUT_ABSENT);
}

TEST_F(BlockCellTest, RefusedSetDataLeavesTheSuperblockFlag) {
  auto tree = Message();
  const std::string before = Flatten(tree.get());
  EXPECT_EQ(tree->SetData("RED", "x", Bytes("y"), 1), TOL_ERR_BLOCK_NOT_EMPTY);
  EXPECT_TRUE(tree->issuperblock());
  EXPECT_EQ(Flatten(tree.get()), before);
}

// The search compares whole names, returns the first match among the direct sub-blocks, and looks
// neither at the block itself nor at its siblings: the first PJ finds no PJ although another one
// follows it.
TEST_F(BlockCellTest, FindSubBlockSearchesTheFirstLevelOnly) {
  auto tree = Message();
  TypV2BlockCell* pj = tree->FindSubBlock("PJ");
  ASSERT_NE(pj, nullptr);
  char* xml = nullptr;
  ASSERT_EQ(pj->GetXMLForkCopy(&xml), 0);
  EXPECT_STREQ(xml, "<AT>1</AT>");
  std::free(xml);
  EXPECT_EQ(tree->FindSubBlock("P"), nullptr);
  EXPECT_EQ(tree->FindSubBlock(nullptr), nullptr);
  EXPECT_EQ(pj->FindSubBlock("PJ"), nullptr);

  auto outer = MakeBlock(&creator);
  TypV2BlockCell* inner = nullptr;
  ASSERT_EQ(outer->AddSubBlockWithData("IN", nullptr, nullptr, 0, &inner), 0);
  ASSERT_EQ(inner->AddSubBlockWithData("PJ", nullptr, Bytes("a"), 1, nullptr), 0);
  EXPECT_EQ(outer->FindSubBlock("PJ"), nullptr);
}

// A block holds either content or sub-blocks. The refusals must come before anything is linked, so
// the leaf flattens to the same bytes as before and the parent with the bad name still has no
// sub-block.
TEST_F(BlockCellTest, LinkingRefusesMixedBlocks) {
  auto leaf = MakeBlock(&creator);
  ASSERT_EQ(leaf->SetData("L", nullptr, Bytes("a"), 1), 0);
  const std::string before = Flatten(leaf.get());
  auto extra = MakeBlock(&creator);
  EXPECT_EQ(leaf->addsubblock(extra.get()), TOL_ERR_BLOCK_NOT_EMPTY);
  EXPECT_EQ(leaf->GetSubBlock(), nullptr);
  EXPECT_FALSE(leaf->issuperblock());
  EXPECT_EQ(Flatten(leaf.get()), before);
  EXPECT_EQ(leaf->addsubblock(nullptr), TOL_ERR_BLOCK_TO_ADD_ABSENT);
  EXPECT_EQ(leaf->addnextblock(nullptr), TOL_ERR_BLOCK_TO_ADD_ABSENT);
  EXPECT_EQ(leaf->AddSubBlockWithData("X", nullptr, Bytes("b"), 1, nullptr),
            TOL_ERR_BLOCK_NOT_EMPTY);
  auto parent = MakeBlock(&creator);
  EXPECT_EQ(parent->AddSubBlockWithData("TOOLONG", nullptr, nullptr, 0, nullptr),
            TOL_ERR_BLOCK_NAME);
  EXPECT_EQ(parent->GetSubBlock(), nullptr);
}

// Each block takes 24 + 1 = 25 bytes. GetFlatDataLen counts the sibling as well and gives 50,
// while GetDataLen stays at 25 for the root, and flattening ends with the no-room code and no
// bytes.
TEST_F(BlockCellTest, RootWithASiblingDoesNotFlatten) {
  auto root = MakeBlock(&creator);
  root->SetData("A", nullptr, Bytes("a"), 1);
  TypV2BlockCell* next = creator.newTypV2BlockCell();
  next->InitCreate(&creator);
  next->SetData("B", nullptr, Bytes("b"), 1);
  ASSERT_EQ(root->addnextblock(next), 0);
  int rc = 0;
  EXPECT_EQ(Flatten(root.get(), &rc), "");
  EXPECT_EQ(rc, TOL_ERR_FLAT_NO_ROOM);
  EXPECT_EQ(root->GetFlatDataLen(), 50u);
  EXPECT_EQ(root->GetDataLen(), 25u);
}

TEST_F(BlockCellTest, CopiesBelongToTheCaller) {
  auto block = MakeBlock(&creator);
  // The odd starting values show that copying from an empty block succeeds and still sets the
  // pointers to null and the length to 0.
  char* text = reinterpret_cast<char*>(1);
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  uint64_t length = 9;
  EXPECT_EQ(block->GetTextFromData(&text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(block->GetDataForkCopy(&data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block->GetDataForkCopy(nullptr, &length), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(block->GetXMLForkCopy(nullptr), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(block->GetTextFromData(nullptr), TOL_ERR_DATA_ABSENT);

  ASSERT_EQ(block->SetData("T", "x", Bytes("ab\0c", 4), 4), 0);
  ASSERT_EQ(block->GetDataForkCopy(&data, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), std::string("ab\0c", 4));
  std::free(data);
  ASSERT_EQ(block->GetTextFromData(&text), 0);
  // Reading five bytes is valid because GetTextFromData adds a terminator after the four of data;
  // the zero in the middle does not cut the copy short.
  EXPECT_EQ(std::string(text, 5), std::string("ab\0c\0", 5));
  std::free(text);
}

TEST_F(BlockCellTest, DumpPrintsTheTree) {
  auto top = MakeBlock(&creator);
  top->SetBlockName("RED");
  top->AddSubBlockWithData("ROUT", "<M/>", nullptr, 0, nullptr);
  top->AddSubBlockWithData("TEXT", nullptr, Bytes("hi"), 2, nullptr);
  testing::internal::CaptureStdout();
  top->DisplayBlockInfo(0);
  const std::string out = testing::internal::GetCapturedStdout();
  // These blanks fill the place of the XML length when a block has none. The sizes include
  // headers: ROUT is 24 + 4 = 28, TEXT is 24 + 2 = 26, and RED is 24 + 28 + 26 = 78.
  const std::string blanks15(15, ' ');
  const std::string expected = "\n*[RED" + blanks15 + "] 78\n" + std::string(7, ' ') +
                               " [ROUT (xmllen =4)] 28\n" + std::string(7, ' ') + " [TEXT" +
                               blanks15 + " (datalen=2)] 26\n\n";
  EXPECT_EQ(out, expected);

  testing::internal::CaptureStdout();
  top->FindSubBlock("ROUT")->DisplayBlockInfoFull(1, 1);
  const std::string detail = testing::internal::GetCapturedStdout();
  EXPECT_NE(detail.find("\n" + std::string(21, ' ') + "<M/>\n\n"), std::string::npos);

  // A five-character name has no terminator in the block; the dump stops at five.
  auto five = MakeBlock(&creator);
  five->SetBlockName("ABCDE");
  testing::internal::CaptureStdout();
  five->DisplayBlockInfo(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(7, ' ') + " [ABCDE" + blanks15 + "] 24\n");
}

}  // namespace

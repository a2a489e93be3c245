// The library as tolvenaraescryptpub carries it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TolDomains.h"
#include "TolEml.h"
#include "TolStatus.h"
#include "TolHolder.h"
#include "TolMessageEntry.h"
#include "TolUtilsEntry.h"
#include "TypV1SimpleStruc.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// The two passwords differ only in '=' against '_', so differing results show that the character
// reaches the hash as it was given.
TEST(AesPubProgramUtils, HexPasswordHashedUnchanged) {
  // Room for the 64 hex digits of the result and the closing zero.
  char a[65];
  char b[65];
  ASSERT_EQ(BuildHexPassword("pass=word", a), 0);
  ASSERT_EQ(BuildHexPassword("pass_word", b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).size(), 64u);
  // Still only the first 32 characters count.
  ASSERT_EQ(BuildHexPassword((std::string(32, '=') + "x").c_str(), a), 0);
  // Both inputs are 33 characters long and differ only in the last one, so equal results show that
  // the 33rd character has no effect.
  ASSERT_EQ(BuildHexPassword((std::string(32, '=') + "y").c_str(), b), 0);
  EXPECT_STREQ(a, b);
  // Empty and null passwords are refused with different codes, so a caller can tell them apart.
  EXPECT_EQ(BuildHexPassword("", a), TOL_ERR_EMPTY_INPUT);
  EXPECT_EQ(BuildHexPassword(nullptr, a), TOL_ERR_INPUT_ABSENT);
}

// A null domain is accepted while an empty one is refused, so the two must not be merged into one
// check. The crypto server host and the partner suffix are refused here as well.
TEST(AesPubProgramUtils, ShorterDomainList) {
  TypV2Utils u;
  const std::string service = std::string("medicalz") + kTolServiceDomainSuffix;
  const std::string partner = std::string("medicalz") + kTolPartnerDomainSuffix;
  struct {
    const char* domain;
    bool accepted;
  } cases[] = {
      {nullptr, true},
      {"", false},
      {kTolCryptoServerHost, false},
      {partner.c_str(), false},
      {service.c_str(), true},
      {kTolMakerDomain, true},
      {kTolMedicalHost, true},
      {kTolProxyHost, true},
      {"other.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(u.isTolvenarDomain(c.domain), c.accepted) << (c.domain ? c.domain : "null");
}

// The crypto server host is not on this program's list, so its address keeps the domain. Only the
// separator changes: "a@host,b" becomes "a@host, b".
TEST(AesPubProgramEml, AddressesFollowTheShorterList) {
  std::string out;
  convertaddressestomss((std::string("a@") + kTolCryptoServerHost + ",b").c_str(), out);
  EXPECT_EQ(out, std::string("a@") + kTolCryptoServerHost + ", b");
}

TEST(AesPubProgramBlocks, V1ExportCarriesXmlForksAndTextsButNoAttachmentData) {
  // Declared before the holders so that it is destroyed after the blocks, which were given its
  // address.
  TypV2InstanceCreatorUnix creator;
  auto red = TolHold(creator.newTypV2BlockCell());
  ASSERT_EQ(red.InitCreate(&creator), 0);
  red->SetBlockName("RED");
  const auto bytes = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  const std::string pjXml = "<AT><N>cGhvdG8uanBn</N></AT>";
  ASSERT_EQ(red->AddSubBlockWithData("PJ", pjXml.c_str(), bytes("JPEGDATA"), 8, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("TEXT", nullptr, bytes("bonjour"), 7, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", nullptr, bytes("raw"), 3, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", "<N>*not base64*</N>", bytes("z"), 1, nullptr), 0);

  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  ASSERT_EQ(v1.InitCreate(), 0);
  ASSERT_EQ(red->ExportBlockAsV1Struct(v1.get()), 0);
  // Three PJ blocks went in, and two is the number of those that have an XML fork.
  ASSERT_EQ(v1->fnbpj, 2u);
  // The stored name is a numbered placeholder, not the content of the N element; the number rises
  // by one for the next attachment.
  EXPECT_STREQ(v1->fpjnames[0], "NONAME555555.xml");
  // The stored bytes are the XML fork, not "JPEGDATA". They are read by their length, without
  // relying on a closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v1->fpjdata[0]), v1->fpjlen[0]), pjXml);
  EXPECT_STREQ(v1->fpjnames[1], "NONAME555556.xml");
  ASSERT_EQ(v1->fnbtextes, 1u);
  EXPECT_STREQ(v1->ftextes[0], "bonjour");
  EXPECT_EQ(red->ExportBlockAsV1Struct(nullptr), TOL_ERR_RESULT_ABSENT);
}

// This program's version-1 structure keeps no attachment types.
template <typename T>
concept HasAttachmentTypes = requires(T& s) { s.GetTypePJ(uint64_t{0}); } || requires(T& s) { s.fpjtypes; };
// Tests at compile time that addpj can be called with data, name and length alone, without an
// attachment type.
template <typename T>
concept AddsUntypedAttachments = requires(T& s, const unsigned char* d) { s.addpj(d, "n", uint64_t{1}); };
// A missing member cannot be tested at run time, since code naming it would not compile. The
// concept turns its absence into false instead.
static_assert(!HasAttachmentTypes<TypV1SimpleStruc>);
static_assert(AddsUntypedAttachments<TypV1SimpleStruc>);

// The rows share one structure and run in order. The placeholder number counts unnamed
// attachments, not positions: the second row gets 555555 although "empty" was stored before it.
// Reordering the rows therefore changes the expected names.
TEST(AesPubProgramBlocks, V1StructureAddsAttachmentsWithoutTypes) {
  TypV2InstanceCreatorUnix creator;
  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  ASSERT_EQ(v1.InitCreate(), 0);
  const auto bytes = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  struct {
    const char* data;
    const char* name;
    uint64_t length;
    int status;
    const char* stored;  // null: nothing added
  } cases[] = {
      {"", "empty", 0, 0, "empty"},
      {"abc", "", 3, 0, "NONAME555555.dat"},
      {"de", nullptr, 2, 0, "NONAME555556.xml"},
      {"fgh", "photo.jpg", 3, 0, "photo.jpg"},
      {nullptr, "x", 1, TOL_ERR_BLOCK_INPUT_ABSENT, nullptr},
  };
  // The count the structure should have after each row; it rises only for rows that store
  // something.
  uint64_t held = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(v1->addpj(c.data ? bytes(c.data) : nullptr, c.name, c.length), c.status) << c.stored;
    if (c.stored == nullptr) {
      // A refused call must leave the count as it was.
      EXPECT_EQ(v1->fnbpj, held);
      continue;
    }
    // Raised inside the check, so held - 1 is the index of the newest attachment in the lines
    // below.
    ASSERT_EQ(v1->fnbpj, ++held);
    EXPECT_STREQ(v1->fpjnames[held - 1], c.stored);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v1->fpjdata[held - 1]), v1->fpjlen[held - 1]), c.data);
  }
  ASSERT_EQ(v1->addtexte(bytes("bonjour"), 7), 0);
  // The attachments hold 0 + 3 + 2 + 3 = 8 bytes and the text 7, which makes 15.
  EXPECT_EQ(v1->GetTotalDataSize(), 15u);
  while (v1->fnbpj < kTolV1MaxItems) ASSERT_EQ(v1->addpj(bytes("z"), "z", 1), 0);
  // A full structure still answers 0 but adds nothing, so only the count shows that the item was
  // not stored.
  EXPECT_EQ(v1->addpj(bytes("z"), "z", 1), 0);
  EXPECT_EQ(v1->fnbpj, kTolV1MaxItems);
  EXPECT_EQ(v1->kill(), 0);
  EXPECT_EQ(v1->fnbpj, 0u);
  // Zero here means that the text was dropped too, not only the attachments.
  EXPECT_EQ(v1->GetTotalDataSize(), 0u);
}

TEST(AesPubProgramEntries, GrisRoutingIsOnlyPrinted) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char folderTemplate[] = "/tmp/vesk-aespub-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = std::string(folderTemplate) + "/";
  const std::string routing = "<ROUT><F>alice</F><C>key1</C></ROUT>";
  TypV2InstanceCreatorUnix creator;
  auto data = TolHold(creator.newTypV2BlockCell());
  ASSERT_EQ(data.InitCreate(&creator), 0);
  const unsigned char vert[] = "vert bytes";
  // One byte less than the array, to leave out the closing zero of the literal.
  ASSERT_EQ(data->SetData("DATA", routing.c_str(), vert, sizeof vert - 1), 0);
  unsigned char* flat = nullptr;
  uint64_t flatLength = 0;
  ASSERT_EQ(data->GetFlatData(&flat, &flatLength, nullptr), 0);
  const std::string grisFile = folder + "gris.bin";
  // The unnamed stream closes at the end of this statement, so the file is complete before an
  // entry function opens it.
  std::ofstream(grisFile, std::ios::binary).write(reinterpret_cast<char*>(flat), static_cast<std::streamsize>(flatLength));
  // GetFlatData hands over an allocated buffer that the caller frees.
  std::free(flat);

  const std::string length = std::to_string(flatLength);
  // The result flag decides whether the RESULT element is printed, and the verbose flag adds trace
  // lines around it. A file that cannot be opened gives the error code alone, even with the result
  // flag set.
  struct {
    std::string file;
    int64_t result;
    int64_t verbose;
    int64_t status;
    std::string printed;
  } cases[] = {
      {grisFile, 1, 0, 0, "<ERRCODE>0</ERRCODE><RESULT>" + routing + "</RESULT>"},
      {grisFile, 0, 0, 0, "<ERRCODE>0</ERRCODE>"},
      {grisFile, 1, 1, 0,
       "inptextlen==" + length + "\nExtractRoutageOnlyFromGrisBlock : 0\n<ERRCODE>0</ERRCODE>xmloutput : " +
           routing + "\n<RESULT>" + routing + "</RESULT>"},
      {folder + "none", 1, 0, TOL_ERR_OPEN_FAILED, "<ERRCODE>-9</ERRCODE>"},
  };
  for (const auto& c : cases) {
    // Each turn must end its own capture before the next begins, since gtest allows one stdout
    // capture at a time.
    testing::internal::CaptureStdout();
    // Four arguments: no routing out in this program.
    const int64_t rc = Tol2ExtractRoutageOnlyFromGrisBlock(c.file.c_str(), "", c.result, c.verbose);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.result << c.verbose;
    EXPECT_EQ(rc, c.status);
  }
  // The file goes first because rmdir removes only an empty folder.
  std::remove(grisFile.c_str());
  rmdir(folderTemplate);
}

}  // namespace

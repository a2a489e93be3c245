// The envelope as tolvenaraes carries it: its signer writes empty elements,
// so its messages are built but never pass the readers' checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "KeyFileMaker.h"
#include "TolClock.h"
#include "TolMessageEntry.h"
#include "TolStatus.h"
#include "TypTolV2Signature.h"
#include "TypV2CryptoInterface.h"

namespace {

// Each test gets a temporary folder that holds alice's key file, the Master pad and one attachment
// file, with the envelope opened on that folder. Both key file names end in a code for the current
// year, so they are worked out at run time and not fixed in the test.
class AesBuildEnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int year = TolLocalTime().tm_year + 1900;
    keyName = "alice." + keyfile_test::KeyYearCode(year);
    keyfile_test::WriteKeyFile(dir.file(keyName), {.padLength = 64 * keyfile_test::kPage,
                                                   .keyAreaLength = keyfile_test::kPage,
                                                   .password = keyText,
                                                   .seed = 21});
    keyfile_test::WriteMasterPad(dir.file("Master." + keyfile_test::KeyYearCode(year)),
                                 {.padLength = 64 * keyfile_test::kPage, .seed = 22});
    std::ofstream(dir.file("a:b?.txt")) << "content";
    ASSERT_EQ(envelope.InitCreate(&creator, dir.path().c_str(), dir.path().c_str()), 0);
  }

  keyfile_test::TempFolder dir;
  std::string keyText = keyfile_test::TestPassword(9);
  std::string keyName;
  // The envelope's initializer calls creator, so creator must stay declared above it. Members are
  // destroyed in reverse order, which also keeps creator alive until the envelope is gone.
  TypV2InstanceCreatorCryptoserveurUnix creator;
  TolHolder<TypV2CryptoInterface> envelope{creator.newTypV2CryptoInterface()};
};

// Builds a message, then opens it layer by layer. The two calls that look for routing or a
// signature refuse it, while the plain steps go through: the outer block, the Vert block taken
// from its data fork, the TOLV block, and RED in the data fork of TOLV.
TEST_F(AesBuildEnvelopeTest, UnsignedMessageIsRefusedByTheReaders) {
  const std::string pj = dir.file("a:b?.txt");
  unsigned char* out = nullptr;
  uint64_t length = 0;
  char id[kTolMessageIdArea];
  ASSERT_EQ(envelope->CrypterSigner("alice", keyText.c_str(), "alice", "k", "bob", "", "", nullptr,
                                    "s", "d", "", "text", pj.c_str(), nullptr, &out, &length, id),
            0);
  const std::string message(reinterpret_cast<char*>(out), length);
  std::free(out);

  char* routing = nullptr;
  // Starts as a non-null value, so the null seen afterwards proves that the refused call itself
  // resets it.
  char* signature = reinterpret_cast<char*>(1);
  EXPECT_EQ(envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(message), message.size(), &routing,
                                                       nullptr, nullptr, &signature),
            TOL_ERR_NO_XML_PLACE);
  EXPECT_EQ(signature, nullptr);
  EXPECT_EQ(routing, nullptr);

  auto auth = MakeBlock(&creator);
  ASSERT_EQ(auth->LoadFlatData(Bytes(message), message.size()), 0);
  EXPECT_EQ(auth->GetXMLForkLen(), 0u);
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  ASSERT_EQ(envelope->ExtractVertFromGrisBlock(auth->GetDataForkPtr(), auth->GetDataForkLen(),
                                               &routing, &vert, &vertLength),
            0);
  std::free(routing);
  // The TOLV block has no SIGN element.
  TypV2BlockCell* red = nullptr;
  EXPECT_EQ(envelope->DeCrypterVertFlat(vert, vertLength, keyName.c_str(), keyText.c_str(), &red),
            TOL_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(red, nullptr);
  unsigned char* tolv = nullptr;
  uint64_t tolvLength = 0;
  // Takes the same key file and password as the refused call above, but hands back the TOLV block
  // as bytes and does not ask for a SIGN element. This is how the test reaches the content.
  ASSERT_EQ(envelope->DeCrypterVertFlatToVert(vert, vertLength, keyName.c_str(), keyText.c_str(),
                                              &tolv, &tolvLength),
            0);
  std::free(vert);
  auto tolvBlock = MakeBlock(&creator);
  ASSERT_EQ(tolvBlock->LoadFlatData(tolv, tolvLength), 0);
  std::free(tolv);
  auto redBlock = MakeBlock(&creator);
  ASSERT_EQ(redBlock->LoadFlatData(tolvBlock->GetDataForkPtr(), tolvBlock->GetDataForkLen()), 0);
  TypV2BlockCell* pjBlock = redBlock->FindSubBlock("PJ");
  ASSERT_NE(pjBlock, nullptr);
  // This build cleans the attachment's name: a_b_.txt.
  EXPECT_EQ(std::string(pjBlock->GetXMLForkPtr(), pjBlock->GetXMLForkLen()),
            "<AT><N>YV9iXy50eHQ=</N></AT>");
  EXPECT_EQ(redBlock->FindSubBlock("TEXT")->GetXMLForkLen(), 0u);
}

TEST_F(AesBuildEnvelopeTest, EntryIdentifiersAndMemoryAttachments) {
  unsigned char* out = nullptr;
  uint64_t length = 0;
  // Left uninitialised, so the empty string checked below must have been written by the call,
  // although it failed.
  char id[kTolMessageIdArea];
  ASSERT_EQ(Tol2CrypterMem("t", "", "bob", "alice", "pw", "k", dir.path().c_str(), "carol", "", "",
                           "", "s", "d", &out, &length, id, 0),
            TOL_ERR_OPEN_FAILED);  // no key file for bob: nothing is handed back
  EXPECT_STREQ(id, "");

  auto signer = TolHold(creator.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&creator, "alice", dir.path().c_str(), "k"), 0);
  std::vector<char> xml(kTolAttachmentXmlArea, '\0');
  ASSERT_EQ(envelope->SIGNpjAndGetXml(signer.get(), "photo", Bytes("abc"), 3, xml.data()), 0);
  // Searching backwards from position 0 tests for a prefix. An attachment given from memory has
  // its name as plain text in AT, where the one read from a file above has it in Base64 inside N.
  EXPECT_EQ(std::string(xml.data()).rfind("<AT>photo</AT><SIGN><V>1</V><N>alice</N>", 0), 0u)
      << xml.data();

  TypV2CryptoInterface base;
  ASSERT_EQ(base.InitCreate(&creator, "", ""), 0);
  char baseId[kTolMessageIdArea];
  // No session number was set, so the pattern accepts any digits in the brackets; what it insists
  // on is the T before the user's name.
  base.GetIDMessage(baseId, "alice", nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::regex_match(baseId, std::regex(R"(Talice\[\d+\]\.\d+\.\d+\.\d+)"))) << baseId;
  base.Kill();
}

}  // namespace

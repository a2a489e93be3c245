/*
 * Tests the envelope object, which builds a signed and enciphered message and takes it apart
 * again. From the outside in, a message is an AUTH block, a DATA block with the outer routing, the
 * enciphered Vert bytes, a signed TOLV block and the RED block with routing, text and attachments.
 * One test peels off each layer and verifies its signature; others damage or re-sign layers to see
 * which check refuses them. The helpers at the top take over and free the buffers that the library
 * allocates. The remaining tests cover argument checks, size limits and the loading of single
 * layers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "EnvelopeTestSupport.h"
#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypTolV2Signature.h"
#include "TypTolV2SignatureVerify.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

namespace {

// Copies an allocated buffer into a string and frees it, so the caller must not use the pointer
// again. The length is needed because message bytes may contain zeros.
std::string Take(unsigned char* bytes, uint64_t length) {
  std::string s(reinterpret_cast<char*>(bytes), length);
  std::free(bytes);
  return s;
}

// Same for text that ends in a zero byte. Null becomes an empty string, so a test that must tell
// the two apart has to look at the pointer first.
std::string TakeText(char* text) {
  std::string s = text != nullptr ? text : "";
  std::free(text);
  return s;
}

// Returns the content of the first element with this tag, or "<absent>" so that a missing element
// differs from an empty one. In "<M><D>bob</D></M>" the tag D opens at 3 and closes at 9, so 9 - 3
// - 3 = 3 characters are taken from position 6. Without a closing tag the rest of the text is
// returned.
std::string Value(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t a = xml.find(open);
  if (a == std::string::npos) return "<absent>";
  const size_t b = xml.find("</" + tag + ">", a);
  return xml.substr(a + open.size(), b - a - open.size());
}

// Each test gets its own message folder, a ready envelope working in it, and two attachment files.
class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = MakeMessageFolder();
    ASSERT_EQ(envelope.InitCreate(&creator, m.folder.c_str(), m.folder.c_str()), 0);
    Spit(m.folder + "one.txt", "first attachment");
    // Ten bytes including a zero, so an attachment handled as text would come out short. The name
    // holds characters that a name cleaner would replace.
    Spit(m.folder + "a:b?.txt", std::string("\x00\x01\x02 second", 10));
  }

  // Builds a message to bob, with carol as copy and dave as the third address list. message is
  // written only on success, while id is copied in either case; both the status and the arguments
  // can therefore be tested by the caller.
  int Build(const char* text, const char* pjList, std::string* message, std::string* id,
            const char* readyDest = "") {
    unsigned char* out = nullptr;
    uint64_t length = 0;
    char idArea[kTolMessageIdArea] = {};
    const int rc = envelope->CrypterSigner(m.user.c_str(), m.keyText.c_str(), m.sender.c_str(),
                                           m.keyPassword.c_str(), "bob", "carol", "dave", nullptr,
                                           "Objet", "2026-12-14 09:00:00", readyDest, text, pjList,
                                           nullptr, &out, &length, idArea);
    // Take frees the library's buffer, so the tests work on a string and have nothing to release.
    if (rc == 0) *message = Take(out, length);
    if (id != nullptr) *id = idArea;
    return rc;
  }

  // Verifies a SIGN element over data as the readers do.
  int Verify(const std::string& element, const std::string& data, std::string* signer = nullptr) {
    auto verifier = TolHold(creator.newTypTolV2SignatureVerify());
    verifier.InitCreate(&creator, m.folder.c_str());
    // Zeroed so that the signer's name reads as empty when the verifier writes none.
    char name[TOL_VERIFY_SIGNER_MAX + 8] = {};
    const int rc = verifier->VerifySignAndIntegrityDataFromXMLSignBlock(
        element.c_str(), Bytes(data), data.size(), name);
    if (signer != nullptr) *signer = name;
    return rc;
  }

  MessageFolder m;
  TypV2InstanceCreatorUnix creator;
  // Must stay below creator: members are initialised in the order of their declaration, and this
  // one already uses it.
  TolHolder<TypV2CryptoInterface> envelope{creator.newTypV2CryptoInterface()};
};

// Goes from the outermost layer inward. Each layer is read by the envelope's own function and,
// where possible, a second time by loading the block by hand, so that both views must agree.
TEST_F(EnvelopeTest, WholeMessageReadsBackLayerByLayer) {
  const std::string pjList = m.folder + "one.txt|" + m.folder + "a:b?.txt";
  std::string message;
  std::string id;
  ASSERT_EQ(Build("Bonjour, docteur.", pjList.c_str(), &message, &id), 0);

  // AUTH: read and tested by the reader.
  char* routing = nullptr;
  // Zeroed areas of the sizes the library names; the reader fills them with the sender's key name
  // and the signer's name.
  char senderKey[kTolSenderKeyNameArea] = {};
  char signer[kTolSignerNameArea] = {};
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  char* signature = nullptr;
  ASSERT_EQ(envelope->ExtractVertFlatFromHTTPSBlock(Bytes(message), message.size(), &routing,
                                                    senderKey, signer, &vert, &vertLength,
                                                    &signature),
            0);
  const std::string gris = TakeText(routing);
  const std::string authSign = TakeText(signature);
  const std::string vertBytes = Take(vert, vertLength);
  EXPECT_EQ(std::string(signer), m.signerName);
  EXPECT_EQ(std::string(senderKey), m.keyName);
  // The outer routing lists all three addresses in one element, the third included.
  EXPECT_EQ(Value(gris, "D"), "bob,carol,dave");
  EXPECT_EQ(Value(gris, "F"), "alice");
  EXPECT_EQ(Value(gris, "I"), id);
  EXPECT_EQ(Value(gris, "C"), m.keyName);
  EXPECT_EQ(authSign.rfind("<SIGN><N>" + m.signerName + "</N>", 0), 0u);

  // The AUTH data fork is the DATA block, whose data fork is the Vert bytes.
  TolHolder<TypV2BlockCell> auth(creator.newTypV2BlockCell());
  auth.InitCreate(&creator);
  ASSERT_EQ(auth->LoadFlatData(Bytes(message), message.size()), 0);
  const std::string flatData(reinterpret_cast<const char*>(auth->GetDataForkPtr()),
                             auth->GetDataForkLen());
  // The signature covers the whole flat DATA block, and so the outer routing as well as the
  // enciphered bytes.
  EXPECT_EQ(Verify(authSign, flatData), 0);
  char* grisOnly = nullptr;
  ASSERT_EQ(envelope->ExtractRoutageOnlyFromGrisBlock(Bytes(flatData), flatData.size(), &grisOnly), 0);
  // The reader for the inner block must give the same routing as the one for the whole message.
  EXPECT_EQ(TakeText(grisOnly), gris);

  // Vert deciphers to the TOLV block, signed over the flat RED layer.
  unsigned char* tolv = nullptr;
  uint64_t tolvLength = 0;
  ASSERT_EQ(envelope->DeCrypterVertFlatToVert(Bytes(vertBytes), vertBytes.size(),
                                              m.keyName.c_str(), m.keyText.c_str(), &tolv,
                                              &tolvLength),
            0);
  // Copied by length before the buffer is freed; the block is then loaded from the copy.
  const std::string tolvFlat(reinterpret_cast<char*>(tolv), tolvLength);
  std::free(tolv);
  TolHolder<TypV2BlockCell> tolvBlock(creator.newTypV2BlockCell());
  tolvBlock.InitCreate(&creator);
  ASSERT_EQ(tolvBlock->LoadFlatData(Bytes(tolvFlat), tolvFlat.size()), 0);
  char name[6];
  tolvBlock->GetBlockName(name);
  EXPECT_STREQ(name, "TOLV");
  const std::string redFlat(reinterpret_cast<const char*>(tolvBlock->GetDataForkPtr()),
                            tolvBlock->GetDataForkLen());
  // A second signature lies inside the enciphered part, over the flat RED block. It can be tested
  // only after deciphering.
  EXPECT_EQ(Verify(std::string(tolvBlock->GetXMLForkPtr(), tolvBlock->GetXMLForkLen()), redFlat), 0);

  // RED: ROUT, TEXT, PJ, PJ with their signatures.
  TypV2BlockCell* red = nullptr;
  // Does the last steps in one call: deciphers the Vert bytes, opens the TOLV block and hands out
  // the RED tree, which the caller then owns.
  ASSERT_EQ(envelope->DeCrypterVertFlat(Bytes(vertBytes), vertBytes.size(), m.keyName.c_str(),
                                        m.keyText.c_str(), &red),
            0);
  TreeOwner redOwner{red};
  std::vector<std::string> names;
  // Follows the chain of siblings, so the order of the blocks is checked and not only their
  // presence.
  for (TypV2BlockCell* b = red->GetSubBlock(); b != nullptr; b = b->GetNextBlock()) {
    b->GetBlockName(name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ROUT", "TEXT", "PJ", "PJ"}));
  TypV2BlockCell* rout = red->FindSubBlock("ROUT");
  const std::string redRouting(rout->GetXMLForkPtr(), rout->GetXMLForkLen());
  EXPECT_EQ(Value(redRouting, "I"), id);
  EXPECT_EQ(Value(redRouting, "D"), "bob");
  EXPECT_EQ(Value(redRouting, "CC"), "carol");
  // The third address stands in the outer routing for delivery but must not appear anywhere in the
  // inner one.
  EXPECT_EQ(redRouting.find("dave"), std::string::npos);
  TypV2BlockCell* text = red->FindSubBlock("TEXT");
  const std::string textBytes(reinterpret_cast<const char*>(text->GetDataForkPtr()),
                              text->GetDataForkLen());
  EXPECT_EQ(textBytes, "Bonjour, docteur.");
  EXPECT_EQ(Verify(std::string(text->GetXMLForkPtr(), text->GetXMLForkLen()), textBytes), 0);
  // Attachments keep the order of the list, so the block after the first PJ is the second file,
  // "a:b?.txt".
  TypV2BlockCell* pj2 = red->FindSubBlock("PJ")->GetNextBlock();
  const std::string pjXml(pj2->GetXMLForkPtr(), pj2->GetXMLForkLen());
  // This build names the attachment unchanged.
  EXPECT_EQ(Value(pjXml, "N"), Base64Encode("a:b?.txt"));
  const std::string pjData(reinterpret_cast<const char*>(pj2->GetDataForkPtr()),
                           pj2->GetDataForkLen());
  EXPECT_EQ(pjData, std::string("\x00\x01\x02 second", 10));
  // The name element comes before the signature in the XML fork, so the verifier is given the text
  // from <SIGN> on.
  EXPECT_EQ(Verify(pjXml.substr(pjXml.find("<SIGN>")), pjData), 0);
}

// Three kinds of bad input are tried: damaged bytes, which the digest catches; layers with renewed
// digests, which only the signature catches; and valid signatures of the wrong signer or kind.
TEST_F(EnvelopeTest, ReadersRefuseDamagedAndForeignMessages) {
  std::string message;
  ASSERT_EQ(Build("texte", nullptr, &message, nullptr), 0);
  char* routing = nullptr;
  char* signature = nullptr;
  // Returns the status of reading bytes. The routing must be null after any failure, but the
  // signature may still be handed out, so both are freed in every case.
  auto read = [&](const std::string& bytes) {
    char* r = nullptr;
    char* s = nullptr;
    const int rc = envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(bytes), bytes.size(), &r,
                                                              nullptr, nullptr, &s);
    if (rc != 0) {
      EXPECT_EQ(r, nullptr);
    }
    std::free(r);
    std::free(s);
    return rc;
  };
  // The first byte, one near the start, the middle and the very last byte. All give the digest
  // error, so the digest is tested before the block's structure is looked at.
  for (size_t i : {size_t{0}, size_t{30}, message.size() / 2, message.size() - 1}) {
    std::string damaged = message;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
    EXPECT_EQ(read(damaged), TOL_ERR_FLAT_DIGEST) << i;
  }
  EXPECT_EQ(envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(message), 0, &routing, nullptr,
                                                       nullptr, &signature),
            TOL_ERR_EMPTY_INPUT);
  EXPECT_EQ(envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(message), message.size(), nullptr,
                                                       nullptr, nullptr, &signature),
            TOL_ERR_NO_XML_PLACE);
  EXPECT_EQ(envelope->ExtractRoutageOnlyFromHTTPSBlock(nullptr, 5, &routing, nullptr, nullptr,
                                                       &signature),
            TOL_ERR_INPUT_ABSENT);

  // Re-sealed with a valid trailer but the signature of other bytes.
  TolHolder<TypV2BlockCell> auth(creator.newTypV2BlockCell());
  auth.InitCreate(&creator);
  ASSERT_EQ(auth->LoadFlatData(Bytes(message), message.size()), 0);
  const std::string element(auth->GetXMLForkPtr(), auth->GetXMLForkLen());
  std::string flatData(reinterpret_cast<const char*>(auth->GetDataForkPtr()), auth->GetDataForkLen());
  const std::string grisRouting = [&] {
    char* r = nullptr;
    envelope->ExtractRoutageOnlyFromGrisBlock(Bytes(flatData), flatData.size(), &r);
    return TakeText(r);
  }();
  // Puts any signature element and data into a new AUTH block. Flattening it makes a fresh
  // trailer, so the outer digest is right and the reader gets as far as the signature.
  auto resealed = [&](const std::string& sign, const std::string& data) {
    auto b = MakeBlock(&creator);
    b->SetData("AUTH", sign.c_str(), Bytes(data), data.size());
    return Flatten(b.get());
  };
  std::string otherData = flatData;
  otherData[40] ^= 1;
  // The inner block gets a new trailer after its change, in place of its last 64 bytes. Both
  // digests then hold and only the signature no longer fits the data.
  EXPECT_EQ(read(resealed(element, Seal(otherData.substr(0, otherData.size() - 64)))),
            TOL_ERR_SIGNATURE_MISMATCH);
  // An AUTH block without any signature element is refused as well.
  EXPECT_EQ(read(resealed("", flatData)), TOL_ERR_NO_XML_PLACE);

  // A valid signature by someone who is not the routing's sender.
  AddSigner(m, "mallory");
  {
    auto signer = TolHold(creator.newTypTolV2Signature());
    ASSERT_EQ(signer.InitCreate(&creator, "mallory", m.folder.c_str(), ""), 0);
    unsigned char* forged = nullptr;
    uint64_t forgedLength = 0;
    // Wraps the unchanged DATA block in an AUTH block that mallory signs. The signature fits the
    // bytes, but the routing still names alice as sender.
    ASSERT_EQ(envelope->GetPourHTTPS(signer.get(), Bytes(flatData), flatData.size(), &forged,
                                     &forgedLength),
              0);
    EXPECT_EQ(read(Take(forged, forgedLength)), TOL_ERR_SIGNATURE_MISMATCH);
  }
  // A version-1 digest element, which needs no key, never stands for a signature,
  // also for the reader whose verifier accepts such elements elsewhere.
  {
    TypV2InstanceCreatorCryptoserveurUnix v1Creator;
    TolHolder<TypV2CryptoInterface> v1Envelope(v1Creator.newTypV2CryptoInterface());
    ASSERT_EQ(v1Envelope.InitCreate(&v1Creator, m.folder.c_str(), m.folder.c_str()), 0);
    auto signer = TolHold(v1Creator.newTypTolV2Signature());
    ASSERT_EQ(signer.InitCreate(&v1Creator, "alice", m.folder.c_str(), m.keyPassword.c_str()), 0);
    std::vector<char> v1(20000, '\0');
    ASSERT_EQ(signer->GetSignatureXMLLight(Bytes(flatData), flatData.size(), v1.data(), 3), 0);
    // Makes sure that the element is of version 1; otherwise the refusal below would prove nothing
    // about such elements.
    ASSERT_NE(std::string(v1.data()).find("<V>1</V>"), std::string::npos);
    const std::string forged = resealed(v1.data(), flatData);
    char* r = nullptr;
    char* s = nullptr;
    // Any failure will do here. What matters is that the message is refused and no routing is
    // handed out.
    EXPECT_NE(v1Envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(forged), forged.size(), &r,
                                                           nullptr, nullptr, &s),
              0);
    EXPECT_EQ(r, nullptr);
    std::free(s);
  }
}

// Each row breaks an argument that is otherwise valid and names the code expected for it. In the
// first row two are wrong, and the missing subject is the one reported.
TEST_F(EnvelopeTest, BuilderChecksItsArguments) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* sender;
    const char* subject;
    const char* to;
    int expected;
  };
  const std::string pw = m.keyText;
  // One character short of the 64 that a hashed password has.
  const std::string pw63 = pw.substr(0, 63);
  // The same 41 characters are too long for user and sender alike, but each has its own code.
  const std::string name41(41, 'u');
  const std::vector<Case> cases = {
      {"empty user and no subject", "", pw.c_str(), "alice", nullptr, "bob", TOL_ERR_SUBJECT_ABSENT},
      {"short password", "alice", pw63.c_str(), "alice", "s", "bob", TOL_ERR_PASSWORD},
      {"long user", name41.c_str(), pw.c_str(), "alice", "s", "bob", TOL_ERR_NAME},
      {"long sender", "alice", pw.c_str(), name41.c_str(), "s", "bob", TOL_ERR_SENDER},
      {"empty recipients", "alice", pw.c_str(), "alice", "s", "", TOL_ERR_NO_RECIPIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char* out = nullptr;
    uint64_t length = 0;
    // A refused argument must leave the identifier area as it was. The file entry differs: it
    // clears the area when the text cannot be read.
    char id[kTolMessageIdArea] = "untouched";
    EXPECT_EQ(envelope->CrypterSigner(c.user, c.password, c.sender, "k", c.to, "", "", nullptr,
                                      c.subject, "d", "", "t", nullptr, nullptr, &out, &length, id),
              c.expected);
    EXPECT_STREQ(id, "untouched");
  }
  unsigned char* out = nullptr;
  uint64_t length = 0;
  char id[kTolMessageIdArea];
  // Null for both text and attachment list means nothing to send, whereas an empty text still
  // makes a message, as the next test shows.
  EXPECT_EQ(envelope->CrypterSigner("alice", pw.c_str(), "alice", "k", "bob", "", "", nullptr, "s",
                                    "d", "", nullptr, nullptr, nullptr, &out, &length, id),
            TOL_ERR_NOTHING_TO_SEND);
  EXPECT_EQ(envelope->CrypterSigner("alice", pw.c_str(), "alice", "", "bob", "", "", nullptr, "s",
                                    "d", "", "t", nullptr, nullptr, &out, &length, id),
            TOL_ERR_KEY_PASSWORD_ABSENT);
  EXPECT_EQ(envelope->CrypterSigner("alice", pw.c_str(), "alice", "k", "bob", "", "", nullptr, "s",
                                    nullptr, "", "t", nullptr, nullptr, &out, &length, id),
            TOL_ERR_DATE_ABSENT);
  EXPECT_EQ(envelope->CrypterSigner("alice", pw.c_str(), "alice", "k", "bob", "", "", nullptr, "s",
                                    "d", "", "t", nullptr, nullptr, nullptr, &length, id),
            TOL_ERR_OUTPUT_ABSENT);
  // An attachment that cannot be read fails the whole message.
  std::string message;
  const std::string missing = m.folder + "missing.jpg";
  // Uses the fixture's real keys, so the unreadable file is the only cause of failure.
  EXPECT_EQ(Build("t", missing.c_str(), &message, nullptr), TOL_ERR_OPEN_FAILED);
}

// An empty text is sent as a TEXT block without data, and an empty list gives no PJ block. A ready
// destination text takes the place of the elements that would otherwise be written from the
// addresses.
TEST_F(EnvelopeTest, EmptyTextAndEmptyListAndReadyDestination) {
  std::string message;
  ASSERT_EQ(Build("", "", &message, nullptr, "<D>liste</D>"), 0);
  char* routing = nullptr;
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  // The places for key name, signer and signature may be null when the caller does not want them.
  ASSERT_EQ(envelope->ExtractVertFlatFromHTTPSBlock(Bytes(message), message.size(), &routing,
                                                    nullptr, nullptr, &vert, &vertLength, nullptr),
            0);
  std::free(routing);
  TypV2BlockCell* red = nullptr;
  ASSERT_EQ(envelope->DeCrypterVertFlat(vert, vertLength, m.keyName.c_str(), m.keyText.c_str(), &red), 0);
  std::free(vert);
  TreeOwner owner{red};
  TypV2BlockCell* text = red->FindSubBlock("TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetDataForkLen(), 0u);
  EXPECT_EQ(red->FindSubBlock("PJ"), nullptr);
  TypV2BlockCell* rout = red->FindSubBlock("ROUT");
  const std::string xml(rout->GetXMLForkPtr(), rout->GetXMLForkLen());
  // The ready text is inserted as it stands, between the TE and S elements.
  EXPECT_NE(xml.find("</TE><D>liste</D><S>"), std::string::npos);
  // The sender element is left out too when a ready destination is given.
  EXPECT_EQ(xml.find("<F>"), std::string::npos);
}

TEST_F(EnvelopeTest, AttachmentsKeepTheirLimit) {
  auto signer = TolHold(creator.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&creator, m.sender.c_str(), m.folder.c_str(), m.keyPassword.c_str()), 0);
  // Two files on either side of the limit: 1000000 bytes is accepted, one byte more is not.
  Spit(m.folder + "max.bin", std::string(1000000, 'x'));
  Spit(m.folder + "over.bin", std::string(1000001, 'x'));
  unsigned char* content = nullptr;
  uint64_t length = 0;
  std::vector<char> xml(kTolAttachmentXmlArea, '\0');
  ASSERT_EQ(envelope->GetDF(signer.get(), (m.folder + "max.bin").c_str(), &content, &length, xml.data()), 0);
  EXPECT_EQ(length, 1000000u);
  std::free(content);
  EXPECT_EQ(envelope->GetDF(signer.get(), (m.folder + "over.bin").c_str(), &content, &length, xml.data()),
            TOL_ERR_ATTACHMENT_TOO_LARGE);
  // content still held the address freed above, so null shows that a failure resets it.
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(envelope->GetDF(signer.get(), nullptr, &content, &length, xml.data()), TOL_ERR_INPUT_ABSENT);
  // No file "x" is made by the test, so these codes show that the result places are checked before
  // the file is opened.
  EXPECT_EQ(envelope->GetDF(signer.get(), "x", nullptr, &length, xml.data()), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(envelope->GetDF(signer.get(), "x", &content, nullptr, xml.data()), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(envelope->GetDF(signer.get(), "x", &content, &length, nullptr), TOL_ERR_NO_XML_PLACE);

  const std::string big(1000001, 'y');
  // The same limit holds when the bytes are passed in directly instead of read from a file.
  EXPECT_EQ(envelope->SIGNpjAndGetXml(signer.get(), "n", Bytes(big), big.size(), xml.data()),
            TOL_ERR_ATTACHMENT_TOO_LARGE);
  // An attachment XML that does not fit its area is refused, not cut.
  const std::string longName(2100, 'n');
  // Only 10 bytes are signed, so the size limit plays no part. It is the name that is too long:
  // 2100 characters become 2800 in base64.
  EXPECT_EQ(envelope->SIGNpjAndGetXml(signer.get(), longName.c_str(), Bytes(big), 10, xml.data()),
            TOL_ERR_SIGNATURE_TOO_LONG);
  // The area is left empty, so no half-written XML can be mistaken for a result.
  EXPECT_STREQ(xml.data(), "");
}

// Builds TOLV blocks by hand, without enciphering, to test the step that turns deciphered bytes
// into a RED tree.
TEST_F(EnvelopeTest, LoadRedNeedsASignElement) {
  auto red = MakeBlock(&creator);
  red->SetBlockName("RED");
  red->AddSubBlockWithData("ROUT", "<M/>", nullptr, 0, nullptr);
  const std::string redFlat = Flatten(red.get());
  auto tolv = MakeBlock(&creator);
  // The element name only contains the word SIGN. The search is for the exact tag, so this does
  // not count.
  tolv->SetData("TOLV", "<NOSIGN/>", Bytes(redFlat), redFlat.size());
  const std::string flat = Flatten(tolv.get());
  TypV2BlockCell* out = nullptr;
  EXPECT_EQ(envelope->LoadRedFromUncryptedVertFlat(Bytes(flat), flat.size(), &out), TOL_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  auto signedTolv = MakeBlock(&creator);
  // The content is no real signature and the load still succeeds: this step asks only that the
  // element is there. Verifying it is a separate call, as in the layer test above.
  signedTolv->SetData("TOLV", "<SIGN>anything</SIGN>", Bytes(redFlat), redFlat.size());
  const std::string good = Flatten(signedTolv.get());
  ASSERT_EQ(envelope->LoadRedFromUncryptedVertFlat(Bytes(good), good.size(), &out), 0);
  // The tree belongs to the caller, also when it comes from this function.
  TreeOwner owner{out};
  EXPECT_NE(out->FindSubBlock("ROUT"), nullptr);
  // A signed TOLV block without a data fork holds no RED layer: too short.
  auto emptyTolv = MakeBlock(&creator);
  emptyTolv->SetData("TOLV", "<SIGN>anything</SIGN>", nullptr, 0);
  const std::string empty = Flatten(emptyTolv.get());
  TypV2BlockCell* nothing = nullptr;
  EXPECT_EQ(envelope->LoadRedFromUncryptedVertFlat(Bytes(empty), empty.size(), &nothing),
            TOL_ERR_FLAT_TOO_SHORT);
  EXPECT_EQ(nothing, nullptr);
  // A key name from a received layer must not leave the key folder.
  TypV2BlockCell* none = nullptr;
  // The bytes passed are not enciphered at all. That the code concerns the name shows that it is
  // checked before any deciphering starts.
  EXPECT_EQ(envelope->DeCrypterVertFlat(Bytes(good), good.size(), "../alice.226",
                                        m.keyText.c_str(), &none),
            TOL_ERR_NAME);
  // A plain name with another ending gets a code of its own, also before the bytes are looked at.
  EXPECT_EQ(envelope->DeCrypterVertFlat(Bytes(good), good.size(), "alice.126", m.keyText.c_str(), &none),
            TOL_ERR_BAD_KEY_SUFFIX);
}

}  // namespace

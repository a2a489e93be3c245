// A whole message built by the envelope, deciphered back to its RED tree and
// converted to an e-mail; and the attachment sources of the envelope in
// tolvenarsign's build of the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EmlPythonReader.h"
#include "EmlTestSupport.h"
#include "EnvelopeTestSupport.h"
#include "TolDomains.h"
#include "TolEml.h"
#include "TolHolder.h"
#include "TypTolV2Signature.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

namespace {

// Sends a message through the full chain and checks the e-mail that comes out. RedOf builds and
// signs the message, takes it apart again and deciphers it, so the tree under test comes from the
// envelope itself. The first test converts that tree and checks the mail twice, on the raw text
// and through the Python reader. The second calls GetRouge directly with an attachment record in
// memory and looks at which blocks the tree holds. Both rely on the folder and keys that SetUp
// prepares.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class EmlMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = MakeMessageFolder();
    ASSERT_EQ(envelope.InitCreate(&creator, m.folder.c_str(), m.folder.c_str()), 0);
  }

  // The RED tree of a message built with these recipients and attachments.
  TypV2BlockCell* RedOf(const std::string& to, const std::string& pjList, std::string* id) {
    unsigned char* out = nullptr;
    uint64_t length = 0;
    char idArea[kTolMessageIdArea] = {};
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failure the
    // steps go on, so the caller must check the tree for null.
    EXPECT_EQ(envelope->CrypterSigner(m.user.c_str(), m.keyText.c_str(), m.sender.c_str(), m.keyPassword.c_str(),
                                      to.c_str(), "carol@other.org", "dave@other.org", nullptr, "Objet",
                                      "2026-12-14 09:00:00", "", "Bonjour,\ndocteur.", pjList.c_str(), nullptr,
                                      &out, &length, idArea),
              0);
    *id = idArea;
    const std::string message(reinterpret_cast<char*>(out), length);
    std::free(out);
    char* routing = nullptr;
    char senderKey[kTolSenderKeyNameArea] = {};
    char signer[kTolSignerNameArea] = {};
    unsigned char* vert = nullptr;
    uint64_t vertLength = 0;
    char* signature = nullptr;
    EXPECT_EQ(envelope->ExtractVertFlatFromHTTPSBlock(Bytes(message), message.size(), &routing, senderKey, signer,
                                                      &vert, &vertLength, &signature),
              0);
    std::free(routing);
    std::free(signature);
    TypV2BlockCell* red = nullptr;
    EXPECT_EQ(envelope->DeCrypterVertFlat(vert, vertLength, m.keyName.c_str(), m.keyText.c_str(), &red), 0);
    std::free(vert);
    return red;
  }

  MessageFolder m;
  TypV2InstanceCreatorUnix creator;
  // Declared after creator because its initialiser calls it: members are built in the order of
  // declaration and destroyed in reverse, so creator also outlives envelope.
  TolHolder<TypV2CryptoInterface> envelope{creator.newTypV2CryptoInterface()};
};

TEST_F(EmlMessageTest, DecipheredMessageConvertsToAnEmail) {
  Spit(m.folder + "one.txt", "first attachment");
  // Three escaped bytes and the seven of " second" make 10. The length is given because the
  // leading zero byte would otherwise end the string at once.
  Spit(m.folder + "a:b?.txt", std::string("\x00\x01\x02 second", 10));
  std::string id;
  TypV2BlockCell* red =
      RedOf(std::string("bob@") + kTolMedicalHost, m.folder + "one.txt|" + m.folder + "a:b?.txt", &id);
  ASSERT_NE(red, nullptr);
  ASSERT_FALSE(id.empty());
  char* out = nullptr;
  ASSERT_EQ(Tol2ConvertRedBlockToEml(red, &out), 0);
  ASSERT_NE(out, nullptr);
  const std::string eml = out;
  std::free(out);

  const std::string gw = kTolMailGatewayDomain;
  // The 2 keeps the line break of the last header, so that a search ending in CR LF can match
  // there too.
  const std::string headers = eml.substr(0, eml.find("\r\n\r\n") + 2);
  EXPECT_NE(headers.find("From: " + m.sender + "@" + gw + "\r\n"), std::string::npos) << headers;
  // An address at kTolMedicalHost comes out at the gateway domain, while carol's at other.org
  // stays as it is.
  EXPECT_NE(headers.find("To: bob@" + gw + "\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Cc: carol@other.org\r\n"), std::string::npos) << headers;
  // The date was given without a zone and gets +0200, even for a day in December.
  EXPECT_NE(headers.find("Date: 14 Dec 2026 09:00:00 +0200\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Subject: =?utf-8?B?" + B64("Objet") + "?=\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("X-TolvenarV2MessageID: " + id + "\r\n"), std::string::npos) << headers;
  // dave was passed as the argument after carol's copy address and must not show anywhere in the
  // mail.
  EXPECT_EQ(eml.find("dave"), std::string::npos);
  EXPECT_NE(eml.find("\r\n\r\nBonjour,=0Adocteur.\r\n"), std::string::npos);

  const std::vector<std::string> words = EncodedWords(eml);
  ASSERT_EQ(words.size(), 5u);  // the subject, then each name twice
  EXPECT_EQ(words[1], "one.txt");
  EXPECT_EQ(words[2], "one.txt");
  EXPECT_EQ(words[3], "a:b?.txt");
  EXPECT_NE(eml.find(B64("first attachment") + "\r\n"), std::string::npos);
  EXPECT_NE(eml.find(B64(std::string("\x00\x01\x02 second", 10)) + "\r\n"), std::string::npos);

  // As a mail reader sees it.
  using Values = std::vector<std::string>;
  const MailRead read = ReadWithPython(eml);
  ASSERT_TRUE(read.ran) << read.error;
  EXPECT_EQ(read.UnexpectedDefects(), Values()) << eml;
  EXPECT_EQ(read.All("From.username"), Values{m.sender});
  EXPECT_EQ(read.All("From.domain"), Values{gw});
  EXPECT_EQ(read.All("To.username"), Values{"bob"});
  EXPECT_EQ(read.All("To.domain"), Values{gw});
  EXPECT_EQ(read.All("Cc.username"), Values{"carol"});
  EXPECT_EQ(read.One("Date.datetime"), "2026-12-14T09:00:00+02:00");
  EXPECT_EQ(read.One("Subject"), "Objet");
  EXPECT_EQ(read.One("X-TolvenarV2MessageID"), id);
  EXPECT_EQ(read.One("text"), "Bonjour,\ndocteur.\r\n");
  EXPECT_EQ(read.All("attachment.name"), (Values{"one.txt", "a:b?.txt"}));
  EXPECT_EQ(read.All("attachment.data"), (Values{"first attachment", std::string("\x00\x01\x02 second", 10)}));
}

TEST_F(EmlMessageTest, RougeTakesNoAttachmentRecordsInThisBuild) {
  auto signer = TolHold(creator.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&creator, m.sender.c_str(), m.folder.c_str(), m.keyPassword.c_str()), 0);
  std::string data = "record data";
  std::string name = "rec.txt";
  // The record only points into data and name, so both strings must live until GetRouge returns.
  // The argument before the records is null in that call, so the attachment is offered through the
  // record alone.
  TypV2BlockPJ records[2] = {{reinterpret_cast<unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
                              name.data()},
                             {nullptr, 0, nullptr}};
  unsigned char* red = nullptr;
  uint64_t redLength = 0;
  std::vector<char> signature(kTolSignatureArea, '\0');
  ASSERT_EQ(envelope->GetRouge(signer.get(), m.user.c_str(), m.keyText.c_str(), m.sender.c_str(),
                               m.keyPassword.c_str(), "bob", "", "", nullptr, "Objet", "2026-12-14 09:00:00", "",
                               "texte", nullptr, records, &red, &redLength, signature.data(), 3),
            0);
  auto tree = TolHold(creator.newTypV2BlockCell());
  ASSERT_EQ(tree.InitCreate(&creator), 0);
  ASSERT_EQ(tree->LoadFlatData(red, redLength), 0);
  std::free(red);
  // Finding TEXT proves that the tree was loaded, so the missing PJ means the record was left out
  // and not that the tree is empty.
  EXPECT_NE(tree->FindSubBlock("TEXT"), nullptr);
  EXPECT_EQ(tree->FindSubBlock("PJ"), nullptr);
}

}  // namespace

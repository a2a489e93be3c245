/*
 * Drives the entry functions for files and memory from end to end. The fixture makes a message
 * folder with keys and input files, a message is built from them, and the routing readers and
 * decipherers then take it apart again. The readers report through standard output, so their
 * printed text is captured and compared exactly. A message is an AUTH block whose data fork is the
 * DATA block; the "Gris" functions take that inner block, which is why tests cut it out first.
 * Other tests fix the error codes and what is left on disk after a failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "EnvelopeTestSupport.h"
#include "SignTestSupport.h"
#include "TolMessageEntry.h"
#include "TolStatus.h"
#include "TolUtilsEntry.h"
#include "TypV2CryptoInterface.h"

namespace {

// gtest builds a new fixture object for each test, so a test may replace m or add files to its
// folder without affecting the others.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = MakeMessageFolder();
    // The explicit length keeps the bytes after the zero: 7 for "Bonjour", 1 for the zero and 5
    // for "cache" make 13. Without it the string would end at "Bonjour".
    Spit(m.folder + "texte.txt", std::string("Bonjour\0cache", 13));
    Spit(m.folder + "photo.jpg", "JPEG bytes");
  }

  // Calls the file entry with the fixture's user, sender and keys and one fixed recipient, subject
  // and date, so a test varies only text, attachments, output and verbosity. The text file is
  // passed as a name; an empty name means no text.
  int64_t Crypterfile(const std::string& textFile, const char* pjList, const std::string& output,
                      char* id, int64_t verbose = 0) {
    return Tol2Crypterfile(textFile.c_str(), pjList, m.user.c_str(), m.sender.c_str(),
                           m.keyText.c_str(), m.keyPassword.c_str(), m.folder.c_str(), "bob", "",
                           "", nullptr, "Objet", "2026-12-14 09:00:00", "", output.c_str(), id,
                           verbose);
  }

  // Returns what call writes to standard output. Calls must not be nested, since gtest allows one
  // stdout capture at a time.
  std::string Printed(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
  }

  // The DATA block of a message file.
  std::string GrisOf(const std::string& message) {
    // The block lives only until the return, so the fork is copied into a string.
    auto auth = MakeBlock(&creator);
    EXPECT_EQ(auth->LoadFlatData(Bytes(message), message.size()), 0);
    return std::string(reinterpret_cast<const char*>(auth->GetDataForkPtr()), auth->GetDataForkLen());
  }

  MessageFolder m;
  TypV2InstanceCreatorUnix creator;
};

// Builds one message, reads its routing directly through the envelope, and uses that as the
// expected value for what the entry functions print.
TEST_F(EntryTest, FileMessageIsWrittenAndItsRoutingPrinted) {
  const std::string output = m.folder + "out.msg";
  char id[kTolMessageIdArea] = "x";
  std::string printed = Printed([&] {
    EXPECT_EQ(Crypterfile(m.folder + "texte.txt", (m.folder + "photo.jpg").c_str(), output, id, 1), 0);
  });
  // This build's identifiers begin with "M".
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(Malice\[\d+\]\.\d+\.\d+\.\d+)"))) << id;
  // The trace gives the whole file size, 13, although the text that is sent stops at the zero
  // byte, as checked further down.
  EXPECT_NE(printed.find("inptextlen==13\nusername==alice\nusernamesign==alice\ninputpjfiles=="),
            std::string::npos);
  EXPECT_NE(printed.find("CrypterSigner==0\nmessageid==" + std::string(id) + "\noutputlen=="),
            std::string::npos);
  const std::string message = Slurp(output);
  ASSERT_FALSE(message.empty());
  // A leftover temporary file would be named after the output with a dot and more behind it, so no
  // name may contain "out.msg.".
  for (const auto& entry : std::filesystem::directory_iterator(m.folder)) {
    EXPECT_EQ(entry.path().filename().string().find("out.msg."), std::string::npos);
  }

  char* routing = nullptr;
  auto envelope = TolHold(creator.newTypV2CryptoInterface());
  envelope.InitCreate(&creator, m.folder.c_str(), m.folder.c_str());
  char* signature = nullptr;
  // Routing and signature are allocated for the caller and freed at the end of the test.
  ASSERT_EQ(envelope->ExtractRoutageOnlyFromHTTPSBlock(Bytes(message), message.size(), &routing,
                                                       nullptr, nullptr, &signature),
            0);
  const std::string expected = "<ERRCODE>0</ERRCODE><RESULT>" + std::string(routing) +
                               "</RESULT><SIGNATUREBLANC>" + signature + "</SIGNATUREBLANC>";
  EXPECT_EQ(Printed([&] {
              EXPECT_EQ(Tol2ExtractRoutageOnlyFromHTTPSBlock(output.c_str(), "", m.folder.c_str(), 1, 0), 0);
            }),
            expected);
  // Result off and verbose on: the RESULT element is gone, while the routing still appears in the
  // trace.
  const std::string verbose = Printed([&] {
    Tol2ExtractRoutageOnlyFromHTTPSBlock(output.c_str(), "", m.folder.c_str(), 0, 1);
  });
  EXPECT_EQ(verbose, "inptextlen==" + std::to_string(message.size()) +
                         "\nExtractRoutageOnlyFromHTTPSBlock : 0\n<ERRCODE>0</ERRCODE>xmloutput : " +
                         routing + "\nusernamekeyfilechiffrement : " + m.keyName +
                         "\nfoundsignname : " + m.signerName + "\n<SIGNATUREBLANC>" + signature +
                         "</SIGNATUREBLANC>");

  // The text ends at its zero byte.
  TypV2BlockCell* red = nullptr;
  const std::string grisFile = m.folder + "gris.bin";
  Spit(grisFile, GrisOf(message));
  ASSERT_EQ(Tol2DecrypterfileGris(grisFile.c_str(), m.folder.c_str(), m.keyText.c_str(), &red), 0);
  // Takes over the tree that the call handed out, so it is released even when a later assertion
  // leaves the test early.
  TreeOwner owner{red};
  TypV2BlockCell* text = red->FindSubBlock("TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->GetDataForkPtr()), text->GetDataForkLen()),
            "Bonjour");
  EXPECT_NE(red->FindSubBlock("PJ"), nullptr);

  char* grisRouting = nullptr;
  // This form has a place for the routing. With the result flag off the text is handed to the
  // caller and only the code is printed.
  EXPECT_EQ(Printed([&] {
              EXPECT_EQ(Tol2ExtractRoutageOnlyFromGrisBlock(grisFile.c_str(), "", &grisRouting, 0, 0), 0);
            }),
            "<ERRCODE>0</ERRCODE>");
  ASSERT_NE(grisRouting, nullptr);
  EXPECT_STREQ(grisRouting, routing);
  std::free(grisRouting);
  std::free(routing);
  std::free(signature);
}

// Forges a message whose digests are right, so that the signature check is the one that has to
// refuse it.
TEST_F(EntryTest, BadSignatureIsPrintedWithItsCode) {
  const std::string output = m.folder + "out.msg";
  char id[kTolMessageIdArea];
  ASSERT_EQ(Crypterfile(m.folder + "texte.txt", nullptr, output, id), 0);
  const std::string message = Slurp(output);
  auto auth = MakeBlock(&creator);
  ASSERT_EQ(auth->LoadFlatData(Bytes(message), message.size()), 0);
  const std::string element(auth->GetXMLForkPtr(), auth->GetXMLForkLen());
  std::string data = GrisOf(message);
  data[30] ^= 1;
  auto forged = MakeBlock(&creator);
  // The last 64 bytes are the trailer. It is cut off and made anew by Seal, because the changed
  // byte 30 would otherwise be caught by the digest check before the signature is tested.
  const std::string sealed = Seal(data.substr(0, data.size() - 64));
  forged->SetData("AUTH", element.c_str(), Bytes(sealed), sealed.size());
  Spit(output, Flatten(forged.get()));
  // On a mismatch the routing is withheld although the result flag is set, but the signature
  // element is still printed.
  EXPECT_EQ(Printed([&] {
              EXPECT_EQ(Tol2ExtractRoutageOnlyFromHTTPSBlock(output.c_str(), "", m.folder.c_str(), 1, 0),
                        TOL_ERR_SIGNATURE_MISMATCH);
            }),
            "<ERRCODE>-68</ERRCODE><SIGNATUREBLANC>" + element + "</SIGNATUREBLANC>");
  // When the file cannot be opened there is no signature to show, so the code stands alone.
  EXPECT_EQ(Printed([&] {
              Tol2ExtractRoutageOnlyFromHTTPSBlock((m.folder + "none").c_str(), "", m.folder.c_str(), 1, 0);
            }),
            "<ERRCODE>-9</ERRCODE>");
  Spit(m.folder + "empty", "");
  // An empty file can be opened, so it gets a different code from the missing one above.
  EXPECT_EQ(Printed([&] {
              Tol2ExtractRoutageOnlyFromGrisBlock((m.folder + "empty").c_str(), "", nullptr, 1, 0);
            }),
            "<ERRCODE>-61</ERRCODE>");
  // A made-up address that is never followed. It lets the null check below prove that the function
  // itself cleared the result.
  TypV2BlockCell* red = reinterpret_cast<TypV2BlockCell*>(1);
  EXPECT_EQ(Tol2DecrypterfileGris((m.folder + "none").c_str(), m.folder.c_str(), m.keyText.c_str(), &red),
            TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(red, nullptr);
  EXPECT_EQ(Tol2DecrypterfileGris(output.c_str(), m.folder.c_str(), m.keyText.c_str(), nullptr),
            TOL_ERR_NO_BUFFER_PLACE);
}

TEST_F(EntryTest, FileEntryFailuresLeaveNoFile) {
  char id[kTolMessageIdArea] = "x";
  const std::string output = m.folder + "out.msg";
  // A named text that cannot be read is reported, not sent without text.
  EXPECT_EQ(Crypterfile(m.folder + "absent.txt", (m.folder + "photo.jpg").c_str(), output, id),
            TOL_ERR_OPEN_FAILED);
  // The identifier began as "x", so the empty string shows that an early failure clears it.
  EXPECT_STREQ(id, "");
  EXPECT_FALSE(std::filesystem::exists(output));
  // No text named: a message of attachments only.
  EXPECT_EQ(Crypterfile("", (m.folder + "photo.jpg").c_str(), output, id), 0);
  EXPECT_TRUE(std::filesystem::exists(output));
  // With neither text nor attachments there is no message to build.
  EXPECT_EQ(Crypterfile("", nullptr, m.folder + "out2.msg", id), TOL_ERR_NOTHING_TO_SEND);
  // The output cannot be created: the message was built and has its identifier.
  EXPECT_EQ(Crypterfile(m.folder + "texte.txt", nullptr, m.folder + "no/such/out.msg", id),
            TOL_ERR_OPEN_FAILED);
  // This failure comes after the build, so the identifier is kept, unlike for the unreadable text
  // above.
  EXPECT_NE(std::string(id), "");
  // Missing folders on the output path are not created.
  EXPECT_FALSE(std::filesystem::exists(m.folder + "no"));
}

TEST_F(EntryTest, OutputNameLimitIsTheOutputsOwn) {
  // Names up to 255 characters are written, whatever the temporary name adds.
  struct Case {
    size_t length;
    int64_t code;
  } const cases[] = {{200, 0}, {250, 0}, {255, 0}, {256, TOL_ERR_FILE_NAME}};
  for (const Case& c : cases) {
    // Keeps the subtraction below from wrapping around, and leaves at least nine 'o' characters so
    // that the prefix search at the end finds the files.
    ASSERT_LT(m.folder.size() + 8, c.length);
    // The length counts the whole path. With a folder of 30 characters, for example, the 200 case
    // gets 170 times 'o'.
    const std::string output = m.folder + std::string(c.length - m.folder.size(), 'o');
    char id[kTolMessageIdArea] = "x";
    EXPECT_EQ(Crypterfile(m.folder + "texte.txt", nullptr, output, id), c.code) << c.length;
    EXPECT_EQ(std::filesystem::exists(output), c.code == 0) << c.length;
    if (c.code == 0) {
      // The literal is split after \x04 because a hex escape takes in every hex digit that
      // follows, and the 'A' of AUTH is one. The explicit length keeps the zero bytes.
      EXPECT_EQ(Slurp(output).substr(0, 8), std::string("\x02\x00\x04" "AUTH\x00", 8));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(m.folder)) {
    const std::string name = entry.path().filename().string();
    // The outputs consist of 'o' alone, so a name with that beginning and a dot in it is a
    // temporary file left behind.
    EXPECT_FALSE(name.rfind("oooo", 0) == 0 && name.find('.') != std::string::npos) << name;
  }
}

TEST_F(EntryTest, MemoryMessageDeciphersToTaggedText) {
  const std::string plain = "mot-de-passe=1";
  char keyText[65];
  // The memory entries take the plain password and hash it themselves, so the folder's key must be
  // made from the same hash. The file entries are given the hashed text instead.
  ASSERT_EQ(BuildHexPassword(plain.c_str(), keyText), 0);
  // Replaces the folder made by SetUp, whose key does not belong to this password.
  m = MakeMessageFolder(keyText);
  unsigned char* message = nullptr;
  uint64_t length = 0;
  char id[kTolMessageIdArea];
  ASSERT_EQ(Tol2CrypterMem("Salut\nligne 2", "", m.user.c_str(), m.sender.c_str(), plain.c_str(),
                           m.keyPassword.c_str(), m.folder.c_str(), "bob", "", "", "", "Objet",
                           "2026-12-14 09:00:00", &message, &length, id, 0),
            0);
  const std::string flat(reinterpret_cast<char*>(message), length);
  std::free(message);
  const std::string gris = GrisOf(flat);
  char* xml = nullptr;
  ASSERT_EQ(Tol2DecrypterGrisMem(Bytes(gris), gris.size(), m.folder.c_str(), plain.c_str(), &xml), 0);
  const std::string text = xml;
  std::free(xml);
  // rfind with position 0 matches only at the start, so this checks that the text begins with
  // these elements in this order.
  EXPECT_EQ(text.rfind("<RED><ROUT><XML><M><C>" + m.keyName + "</C><F>alice</F><R></R><I>" + id, 0), 0u);
  EXPECT_NE(text.find("</ROUT><TEXT><DATA>"), std::string::npos);
  // 13 is the length of the closing text: 7 for "</TEXT>" and 6 for "</RED>".
  EXPECT_EQ(text.substr(text.size() - 13), "</TEXT></RED>");

  // The whole message is not a DATA block with Vert bytes.
  EXPECT_NE(Tol2DecrypterGrisMem(Bytes(flat), flat.size(), m.folder.c_str(), plain.c_str(), &xml), 0);
  // xml still held the address freed above, so null shows that a failed call resets it and leaves
  // nothing to free twice.
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(Tol2DecrypterGrisMem(Bytes(gris), gris.size(), m.folder.c_str(), plain.c_str(), nullptr),
            TOL_ERR_NO_BUFFER_PLACE);
}

TEST_F(EntryTest, MemoryEntryChecksItsArguments) {
  unsigned char* message = nullptr;
  uint64_t length = 0;
  char id[kTolMessageIdArea];
  // One character more than the 64 of a hashed password; it is refused for either password, with a
  // different code for each.
  const std::string p65(65, 'p');
  auto call = [&](const char* password, const char* keyPassword, const char* subject,
                  const char* date, char* idOut) {
    return Tol2CrypterMem("t", "", "alice", "alice", password, keyPassword, m.folder.c_str(), "bob",
                          "", "", "", subject, date, &message, &length, idOut, 0);
  };
  EXPECT_EQ(call(p65.c_str(), "k", "s", "d", id), TOL_ERR_PASSWORD);
  EXPECT_EQ(call("p", p65.c_str(), "s", "d", id), TOL_ERR_INPUT_ABSENT);
  // The date is null here too, so the code shows that the subject is checked first.
  EXPECT_EQ(call("p", "k", nullptr, nullptr, id), TOL_ERR_SUBJECT_ABSENT);
  EXPECT_EQ(call("p", "k", "s", nullptr, id), TOL_ERR_ENTRY_DATE_ABSENT);
  EXPECT_EQ(call("p", "k", "s", "d", nullptr), TOL_ERR_MESSAGE_ID_PLACE);
  // An unused address list must be an empty string; null is an error.
  EXPECT_EQ(Tol2CrypterMem("t", "", "alice", "alice", "p", "k", m.folder.c_str(), "bob", nullptr, "",
                           "", "s", "d", &message, &length, id, 0),
            TOL_ERR_ADDRESSES_ABSENT);
  EXPECT_EQ(Tol2CrypterMem("t", "", "alice", "alice", "p", "k", m.folder.c_str(), "bob", "", "", "",
                           "s", "d", nullptr, &length, id, 0),
            TOL_ERR_NO_BUFFER_PLACE);
  // None of the refused calls may leave a buffer behind.
  EXPECT_EQ(message, nullptr);
}

// The message file replaces an earlier output by the library's one rule: the
// permissions it had stay, a new one is private.
TEST_F(EntryTest, MessageFileKeepsThePermissionsOfTheFileItReplaces) {
  // With the mask at zero, the 0600 below must come from the library and not from the test's
  // environment. The mask belongs to the whole process, so the destructor restores it even when an
  // assertion leaves the test early.
  struct MaskGuard {
    mode_t old = umask(0);
    ~MaskGuard() { umask(old); }
  } mask;
  char id[kTolMessageIdArea];
  const std::string output = m.folder + "perm.msg";
  ASSERT_EQ(Crypterfile(m.folder + "texte.txt", nullptr, output, id), 0);
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  // 07777 keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  // The second write meets an existing file with mode 0640, which must survive the replacement.
  ASSERT_EQ(Crypterfile(m.folder + "texte.txt", nullptr, output, id), 0);
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace

/*
 * Checks the routing XML written for a message and the identifiers it carries. The fixture sets up
 * one envelope from the Unix creator; its Routing helper calls the low-level writer with a fixed
 * sender, date and identifier, so that whole texts can be compared. Other cases call the public
 * writers and GetIDMessage, where the identifier is generated and only its form can be matched.
 * The last case covers set-up limits and the state after Kill.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "TolHolder.h"
#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

namespace {

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(envelope.InitCreate(&creator, "", ""), 0);
    year = TypKeyUtils::YearTolvenarKeyText();
  }

  // Only the recipients, reply address, subject, mode and ready-made recipient text vary. On
  // success the writer hands over a buffer that the caller must release with free.
  std::string Routing(int32_t mode, const char* to, const char* cc, const char* bcc,
                      const char* reply, const char* subject, const char* ready, int* rc = nullptr) {
    // A non-null start value shows that a failing call really resets the pointer to null; left as
    // it was, it would be read as text below.
    char* out = reinterpret_cast<char*>(1);
    const int status = envelope->Low_GetBasicServiceXML(&out, "u1", "alice", to, cc, bcc, reply,
                                                        subject, "2018-05-23 14:03:07", "X", mode,
                                                        ready);
    if (rc != nullptr) *rc = status;
    std::string text = out != nullptr ? out : "";
    if (status != 0) {
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
    return text;
  }

  // Must stay declared before envelope: members are initialised in order of declaration, and
  // envelope's initialiser calls creator.
  TypV2InstanceCreatorUnix creator;
  TolHolder<TypV2CryptoInterface> envelope{creator.newTypV2CryptoInterface()};
  std::string year;
};

TEST_F(RoutingTest, ModesWriteTheirRecipients) {
  const std::string head = "<M><C>u1." + year + "</C><F>alice</F><R>alice</R><I>X</I><TE>2018-05-23 14:03:07</TE>";
  const std::string tail = "<S>YWJj</S></M>";
  // Mode 0 writes D and CC and leaves carol, the blind copy, out. Mode 1 joins the lists in one D
  // with commas, skipping empty ones, so "", "x" and "y" give "x,y". With a null reply, R falls
  // back to the sender.
  EXPECT_EQ(Routing(0, "bob", nullptr, "carol", nullptr, "abc", nullptr),
            head + "<D>bob</D><CC></CC>" + tail);
  EXPECT_EQ(Routing(1, "bob", nullptr, "carol", nullptr, "abc", nullptr),
            head + "<D>bob,carol</D>" + tail);
  EXPECT_EQ(Routing(1, "", "x", "y", nullptr, "abc", ""), head + "<D>x,y</D>" + tail);
  // Ready-made recipient text takes the place of D and CC, and the F element disappears too. An
  // empty ready text, as in the call above, counts as none.
  EXPECT_EQ(Routing(0, "bob", nullptr, nullptr, nullptr, "abc", "<D>z</D>"),
            "<M><C>u1." + year + "</C><R>alice</R><I>X</I><TE>2018-05-23 14:03:07</TE><D>z</D>" + tail);
  // An empty reply address is not the same as a null one: it is written as an empty R, with no
  // fallback to the sender.
  EXPECT_NE(Routing(0, "bob", "", "", "", "", nullptr).find("<R></R>"), std::string::npos);
  EXPECT_NE(Routing(0, "bob", "", "", "", "", nullptr).find("<S></S></M>"), std::string::npos);
}

TEST_F(RoutingTest, NoRecipientIsRefusedInEveryMode) {
  for (int32_t mode : {0, 1}) {
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile. The last value shows that ready-made text does not make up for missing
    // recipients.
    for (const char* ready : {static_cast<const char*>(nullptr), "", "<D>z</D>"}) {
      int rc = 0;
      Routing(mode, "", "", "", nullptr, "abc", ready, &rc);
      EXPECT_EQ(rc, TOL_ERR_NO_RECIPIENT);
      Routing(mode, nullptr, nullptr, nullptr, nullptr, "abc", ready, &rc);
      EXPECT_EQ(rc, TOL_ERR_NO_RECIPIENT);
    }
  }
}

TEST_F(RoutingTest, BothLayersCarryOneIdentifier) {
  char* red = nullptr;
  char* gris = nullptr;
  ASSERT_EQ(envelope->GetServiceXMLRoutage(&red, "u1", "alice", "bob", "", "", nullptr, "s", "d", ""), 0);
  ASSERT_EQ(envelope->GetBasicServiceXML(&gris, "u1", "alice", "bob", "", "", nullptr, "s", "d"), 0);
  char id[kTolMessageIdArea];
  envelope->GetLastMessageID(id);
  const std::string tag = std::string("<I>") + id + "</I>";
  EXPECT_NE(std::string(red).find(tag), std::string::npos);
  EXPECT_NE(std::string(gris).find(tag), std::string::npos);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{40}[0-9]{1,9}"))) << id;
  std::free(red);
  std::free(gris);
}

TEST_F(RoutingTest, IdentifierForms) {
  TypV2CryptoInterface base;
  ASSERT_EQ(base.InitCreate(&creator, "", ""), 0);
  base.SetSessionID(123);
  char id[kTolMessageIdArea];
  base.GetIDMessage(id, "alice", "bob", nullptr, nullptr, "s");
  // The base class writes the sender and the session number in readable form, followed by three
  // numbers, whereas the creator's envelope gives 40 hexadecimal digits and a decimal suffix.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(Talice\[123\]\.\d+\.\d+\.\d+)"))) << id;
  base.Kill();

  envelope->GetIDMessage(id, "alice", "bob", nullptr, nullptr, "s");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{40}[0-9]{1,9}"))) << id;
  char again[kTolMessageIdArea];
  envelope->GetIDMessage(again, "alice", "bob", nullptr, nullptr, "s");
  char other[kTolMessageIdArea];
  envelope->GetIDMessage(other, "alice", "carol", nullptr, nullptr, "s");
  // Only the first 40 characters are compared, so a difference in the decimal suffix alone would
  // not be enough to pass.
  EXPECT_NE(std::string(id, 40), std::string(other, 40));
  // A null area has to be tolerated; the check is simply that the call returns.
  envelope->GetIDMessage(nullptr, "alice", "bob", nullptr, nullptr, "s");
}

TEST_F(RoutingTest, SetUpChecksFactoryAndFolders) {
  TypV2CryptoInterface e;
  EXPECT_EQ(e.InitCreate(nullptr, "", ""), TOL_ERR_TAG_NOT_FOUND);
  e.Kill();
  // 2048 characters is the longest folder accepted, for either argument. Kill follows the refused
  // set-ups as well, before the same object is set up again.
  const std::string longest(2048, 'f');
  const std::string tooLong(2049, 'f');
  EXPECT_EQ(e.InitCreate(&creator, longest.c_str(), longest.c_str()), 0);
  e.Kill();
  EXPECT_EQ(e.InitCreate(&creator, tooLong.c_str(), ""), TOL_ERR_VALUE_TOO_LONG);
  e.Kill();
  EXPECT_EQ(e.InitCreate(&creator, "", tooLong.c_str()), TOL_ERR_VALUE_TOO_LONG);
  e.Kill();
  EXPECT_EQ(e.GetTailleMaxPJ(), 1000000u);
  EXPECT_EQ(e.GetTailleMaxDest(), 100u);
  EXPECT_EQ(e.GetV2InstanceCreator(), nullptr);
}

}  // namespace

// The send harvest of the one-second loop: the sent record stored, or the server's error shown.
#include "SendSupport.h"

using sendtest::b64;
using sendtest::entries;
using sendtest::readfile;
using sendtest::writefile;

namespace {

class SendHarvest : public SendTest {
 protected:
  std::filesystem::path bob() { return w.fconversationfolder / "bob"; }
  int64_t lastsent() {
    semholder hold(w);
    return w.fsemaphore->flastidsentok;
  }
};

TEST_F(SendHarvest, AnAcceptedSendIsStoredWithTheBytesThatWereSent) {
  const std::string sentbytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
  const auto picture = root.path() / "photo.jpg";
  writefile(picture, sentbytes);
  w.setcurrentpj(picture);
  w.setcontroltext(VeskControl::messagetosend, "Voici la radio");
  sendnow("Voici la radio", picture, "bob");
  // Changed after the prepare: the stored copy is still what the service received.
  writefile(picture, "changed");

  harvestsend();
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  const std::string sid = sent[0]["sid"];
  const std::string at = sent[0]["at"];
  const std::string name = Window1Store::getveskfilename(sid);
  const std::string record = "<ID>" + sid + "</ID><SR>1</SR><F>moi</F><D>bob</D><DA>" + b64("Voici la radio") +
                             "</DA><AT>" + at + "</AT><PJ><UF>" + name.substr(0, name.size() - 5) +
                             ".JPEG</UF><F>" + b64("photo.jpg") + "</F><T>JPEG</T></PJ>";
  EXPECT_EQ(readfile(bob() / name), record);
  EXPECT_EQ(readfile(bob() / (name.substr(0, name.size() - 5) + ".JPEG")), sentbytes);
  EXPECT_EQ(sent[0]["picture"]["data"], b64(sentbytes));
  EXPECT_EQ(lastsent(), std::stoll(sid));
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "");
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
  EXPECT_EQ(w.sounds, std::vector<int64_t>{1});
  EXPECT_GE(w.htmlloads, 1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  // "bob" is not the open conversation: its record does not join the history shown.
  EXPECT_TRUE(w.fhistory.empty());
}

// The record is on the disk as soon as the service accepts, before any tick takes the reply in
// (a kill or a power cut then loses nothing); the last sent id only once the harvest has it.
TEST_F(SendHarvest, AnAcceptedSendIsKeptBeforeTheHarvest) {
  sendnow("tout de suite", {}, "bob");
  const std::string sid = log("sent")[0]["sid"];
  EXPECT_TRUE(w.fthreadsend->fstored);
  EXPECT_NE(readfile(bob() / Window1Store::getveskfilename(sid)).find("<DA>" + b64("tout de suite") + "</DA>"),
            std::string::npos);
  EXPECT_EQ(lastsent(), -1);
  // Taken in while disconnected as well.
  {
    semholder hold(w);
    w.fsemaphore->fconnected = false;
  }
  w.vie();
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  EXPECT_EQ(lastsent(), std::stoll(sid));
}

// A record that cannot be written: the user is told, the text stays in the composer, the last
// sent id stays; the harvest tries the write again first.
TEST_F(SendHarvest, ASentRecordThatCannotBeWrittenKeepsTheTextAndTellsTheUser) {
  for (const bool mended : {false, true}) {
    SCOPED_TRACE(mended);
    w.messageboxes.clear();
    w.setcontroltext(VeskControl::errorfield, "");
    w.setcontroltext(VeskControl::messagetosend, "texte important");
    // A file where the conversation's folder would be: no record can be written there.
    std::filesystem::remove_all(bob());
    writefile(bob(), "");
    const auto before = log("sent").size();
    sendnow("texte important", {}, "bob");
    EXPECT_FALSE(w.fthreadsend->fstored);
    const std::string sid = log("sent")[before]["sid"];
    if (mended) std::filesystem::remove(bob());
    harvestsend();
    if (mended) {
      EXPECT_TRUE(std::filesystem::is_regular_file(bob() / Window1Store::getveskfilename(sid)));
      EXPECT_EQ(w.controltext(VeskControl::messagetosend), "");
      EXPECT_TRUE(w.messageboxes.empty());
      EXPECT_EQ(lastsent(), std::stoll(sid));
    } else {
      EXPECT_EQ(w.controltext(VeskControl::messagetosend), "texte important");
      EXPECT_EQ(w.controltext(VeskControl::errorfield), Window1Core::kSentNotKept);
      ASSERT_EQ(w.messageboxes.size(), 1u);
      EXPECT_EQ(w.messageboxes[0].find(Window1Core::kSentNotKept), 0u);
      EXPECT_EQ(lastsent(), -1);
      EXPECT_TRUE(w.sounds.empty());
    }
    EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  }
}

// A close while a send is under way waits a moment for its answer and keeps the accepted message.
TEST_F(SendHarvest, ACloseDuringASendWaitsForItsAnswerAndKeepsIt) {
  // The service holds the answer until the close waits for it, then answers at once. The wait's
  // own bound (kCloseSendWait) is not what this test is about: a loaded machine gets a minute.
  w.fclosesendwait = std::chrono::minutes(1);
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"endpoint", "vesksend.php"}, {"mode", "hold"},
                   {"count", 1}});
  w.setcontroltext(VeskControl::messagetosend, "juste avant la fermeture");
  ASSERT_TRUE(w.fthreadsend->sendmessage("juste avant la fermeture", {}, "bob"));
  w.fthreadsend->Run();
  ASSERT_TRUE(eventually([&] { return service.asked("m1", "vesksend.php") == 1; }));
  ASSERT_TRUE(w.fthreadsend->isbusy());
  w.duringwait = [&] { service.command({{"cmd", "release"}}); };
  w.Event_Close();
  EXPECT_EQ(w.quitrequests, 1);
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  const std::string sid = sent[0]["sid"];
  EXPECT_TRUE(std::filesystem::is_regular_file(bob() / Window1Store::getveskfilename(sid)));
  // Answered: nothing is kept for the next start.
  EXPECT_FALSE(std::filesystem::exists(w.unconfirmedfolder()));
  // The preference file written at the close holds the last sent id.
  FakeCore later;
  later.fveskfolder = w.fveskfolder;
  later.LoadPreferences();
  semholder hold(later);
  EXPECT_EQ(later.fsemaphore->flastidsentok, std::stoll(sid));
}

TEST_F(SendHarvest, TheSendSoundFollowsThePreference) {
  for (bool bip : {true, false}) {
    w.sounds.clear();
    w.fprefsendbip = bip;
    sendnow("son", {}, "bob");
    harvestsend();
    EXPECT_EQ(w.sounds, bip ? std::vector<int64_t>{1} : std::vector<int64_t>{}) << bip;
    EXPECT_EQ(entries(bob()).size(), bip ? 1u : 2u) << bip;
  }
}

TEST_F(SendHarvest, TheComposerIsClearedOnlyWhenItStillHoldsTheTextSent) {
  w.setcontroltext(VeskControl::messagetosend, "premier");
  sendnow("premier", {}, "bob");
  w.setcontroltext(VeskControl::messagetosend, "second, en cours de frappe");
  harvestsend();
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "second, en cours de frappe");
  EXPECT_EQ(entries(bob()).size(), 1u);
}

TEST_F(SendHarvest, TheRecordJoinsTheHistoryOfItsOwnOpenConversation) {
  OPEN_CONVERSATION("bob");
  w.fhistory = {"<ID>1</ID>"};
  sendnow("ouvert", {}, "bob");
  harvestsend();
  ASSERT_EQ(w.fhistory.size(), 2u);
  EXPECT_EQ(w.fhistory[1], readfile(bob() / Window1Store::getveskfilename(log("sent")[0]["sid"])));
}

TEST_F(SendHarvest, ARefusedSendShowsTheErrorAndKeepsComposerAndPicture) {
  const auto picture = root.path() / "photo.png";
  writefile(picture, "png");
  w.setcurrentpj(picture);
  w.setcontroltext(VeskControl::messagetosend, "refus\xC3\xA9");
  for (const char* server : {"m1", "m2", "m3"}) {
    service.command({{"cmd", "behave"}, {"server", server}, {"mode", "refuse"}, {"code", "5"},
                     {"errh", "Destinataire inconnu"}});
  }
  sendnow("refus\xC3\xA9", picture, "bob");
  harvestsend();
  EXPECT_EQ(w.controltext(VeskControl::errorfield), "Destinataire inconnu");
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "refus\xC3\xA9");
  EXPECT_EQ(w.fcurrentpjtosend, picture);
  EXPECT_TRUE(w.sounds.empty());
  EXPECT_FALSE(std::filesystem::exists(bob()));
  EXPECT_EQ(lastsent(), -1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
}

TEST_F(SendHarvest, ARefusalWithoutErrorTextEmptiesTheErrorLine) {
  w.setcontroltext(VeskControl::errorfield, "ancienne erreur");
  {
    semholder hold(w);
    w.fsemaphore->fnbser = 0;
  }
  sendnow("personne", {}, "bob");
  harvestsend();
  EXPECT_EQ(w.controltext(VeskControl::errorfield), "");
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
}

TEST_F(SendHarvest, NothingIsHarvestedBeforeTheReplyIsReady) {
  ASSERT_TRUE(w.fthreadsend->sendmessage("attente", {}, "bob"));
  harvestsend();
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(bob()));
  w.fthreadsend->Run();
  ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
}

}  // namespace

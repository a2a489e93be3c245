// A close while a send waits for its answer: the close does not wait long, and a send cut before
// the service answered is back in its conversation's composer at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <string>

#include "CoreFixture.h"
#include "StoreText.h"
#include "threadsend.h"

namespace {

std::string contentof(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned modeof(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class CloseTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w.tools = service.makecomponents(root.path());
    earlierrun("alice", "carol");
    for (const char* name : {"bob", "carol"}) {
      std::filesystem::create_directories(documents / "Vesk" / "Conversations" / name);
    }
    usablekey("alice", "secret");
    picture = root.path() / "radio thorax.jpg";
    std::ofstream(picture, std::ios::binary) << bytes;
  }

  // A start of core, logged in.
  void start(FakeCore& core) {
    core.tools = w.tools;
    int status = -1;
    ASSERT_TRUE(core.Event_Open(status));
    ASSERT_TRUE(ticks(core, [&] {
      semholder hold(core);
      return core.fsemaphore->fconnected;
    }));
  }

  // The end of core's run: its workers joined and the data folder's lock given back.
  static void end(FakeCore& core) {
    core.stopworkers();
    if (core.finstancelock >= 0) ::close(core.finstancelock);
    core.finstancelock = -1;
  }

  // The user writes to bob with the picture and presses Send; the service takes the request.
  void sendtobob(FakeCore& core, const std::string& text) {
    ASSERT_TRUE(core.selectname("bob"));
    core.listconversations_Change();
    core.setcurrentpj(picture);
    core.setcontroltext(VeskControl::messagetosend, text);
    core.PushButtonSend_Action();
    ASSERT_TRUE(core.fthreadsend->isbusy());
  }

  void silentsends() {
    for (const char* server : {"m1", "m2", "m3"}) {
      service.command({{"cmd", "behave"}, {"server", server}, {"endpoint", "vesksend.php"}, {"mode", "silent"}});
    }
  }

  std::filesystem::path top() { return documents / "Vesk" / Window1Store::kUnconfirmedFolderName; }
  std::filesystem::path kept(const std::string& identity = "alice") { return top() / identity; }
  // The one send an earlier version kept, in the folder itself.
  void earlierversionkept(const std::string& identity, const std::string& sent) {
    std::filesystem::create_directories(top());
    std::ofstream(top() / "envoi.xml") << "<I>" << vesktext::base64encode(identity) << "</I><D>"
                                       << vesktext::base64encode("bob") << "</D><DA>"
                                       << vesktext::base64encode(sent) << "</DA>";
  }

  const std::string text = "Compte rendu envoy\xC3\xA9 juste avant la fermeture";
  const std::string bytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(4000, 'p') + "\xFF\xD9";
  std::filesystem::path picture;
};

TEST_F(CloseTest, ASendWithoutAnAnswerIsKeptAndBackInItsComposerAtTheNextStart) {
  start(w);
  silentsends();
  sendtobob(w, text);
  // The user goes on typing in another conversation before closing.
  ASSERT_TRUE(w.selectname("carol"));
  w.listconversations_Change();
  w.setcontroltext(VeskControl::messagetosend, "autre chose");
  w.Event_Close();
  EXPECT_EQ(w.quitrequests, 1);
  EXPECT_FALSE(w.fthreadsend->isbusy());
  end(w);

  // Kept in the data folder as it went, the user's alone.
  EXPECT_EQ(modeof(top()), 0700u);
  EXPECT_EQ(modeof(kept()), 0700u);
  EXPECT_EQ(contentof(kept() / "radio thorax.jpg"), bytes);
  for (const auto& entry : std::filesystem::directory_iterator(kept())) {
    EXPECT_EQ(modeof(entry.path()), 0600u) << entry.path();
  }
  EXPECT_NE(contentof(kept() / "envoi.xml").find(vesktext::base64encode(text)), std::string::npos);

  // The next start opens bob's conversation with the message in its composer, and says so.
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "normal"}});
  FakeCore next;
  configure(next);
  start(next);
  EXPECT_EQ(next.getcurrentconversation(), "bob");
  EXPECT_EQ(next.controltext(VeskControl::messagetosend), text);
  EXPECT_EQ(next.fcurrentpjtosend, kept() / "radio thorax.jpg");
  EXPECT_EQ(next.controltext(VeskControl::errorfield), Window1Core::kUnconfirmedText);

  // Sent again and accepted: the same bytes go, and the kept copy goes.
  next.PushButtonSend_Action();
  ASSERT_TRUE(eventually([&] { return next.fthreadsend->fsendetape.load() == 10; }));
  next.vie();
  const auto sent = service.command({{"cmd", "sent"}})["sent"];
  ASSERT_FALSE(sent.empty());
  const auto& last = sent.back();
  EXPECT_TRUE(last["accepted"].get<bool>());
  EXPECT_EQ(last["text"], text);
  EXPECT_EQ(last["picture"]["name"], "radio thorax.jpg");
  EXPECT_EQ(last["picture"]["data"], vesktext::base64encode(bytes));
  EXPECT_EQ(next.controltext(VeskControl::messagetosend), "");
  EXPECT_FALSE(std::filesystem::exists(top()));
  end(next);
}

// The kept send lives as long as a composer holds it, and only for the identity it was made under.
TEST_F(CloseTest, AKeptSendGoesWhenTheUserGivesItUpAndWaitsForItsOwnIdentity) {
  struct Case {
    const char* what;
    std::string identity;
    bool edited;
    bool restored;
    bool stays;
  };
  const Case cases[] = {
      {"left in the composer", "alice", false, true, true},
      {"the composer emptied", "alice", true, true, false},
      {"another identity's", "dora", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCore before;
    before.setupfolders(documents);
    ASSERT_TRUE(before.keepunconfirmedsend({c.identity, "bob", text, picture}, bytes));
    FakeCore core;
    configure(core);
    start(core);
    EXPECT_EQ(core.controltext(VeskControl::messagetosend), c.restored ? text : "");
    if (c.edited) core.setcontroltext(VeskControl::messagetosend, "");
    core.Event_Close();
    end(core);
    EXPECT_EQ(std::filesystem::exists(kept(c.identity) / "envoi.xml"), c.stays);
  }
}

// One kept send per identity: keeping one identity's leaves another's, and a start puts back only
// its own identity's. The one send an earlier version kept is its identity's.
TEST_F(CloseTest, EachIdentityKeepsItsOwnSend) {
  struct Case {
    const char* what;
    std::function<void(FakeCore&)> before;  // what earlier runs kept
    std::string restored;                   // alice's composer at the start
    bool emptied;                           // the user empties the composer before the close
    std::set<std::string> left;             // the texts kept after the close
  };
  const std::string other = "Pour dora, gard\xC3\xA9 \xC3\xA0 part";
  const std::string earlier = "Gard\xC3\xA9 par la version d'avant";
  const Case cases[] = {
      {"alice's and dora's", [&](FakeCore& c) {
         ASSERT_TRUE(c.keepunconfirmedsend({"dora", "bob", other, {}}, std::nullopt));
         ASSERT_TRUE(c.keepunconfirmedsend({"alice", "bob", text, picture}, bytes));
       }, text, false, {text, other}},
      {"dora's kept after alice's", [&](FakeCore& c) {
         ASSERT_TRUE(c.keepunconfirmedsend({"alice", "bob", text, picture}, bytes));
         ASSERT_TRUE(c.keepunconfirmedsend({"dora", "bob", other, {}}, std::nullopt));
       }, text, true, {other}},
      {"an earlier version's of alice", [&](FakeCore&) { earlierversionkept("alice", earlier); }, earlier, true, {}},
      {"an earlier version's of dora, then alice's", [&](FakeCore& c) {
         earlierversionkept("dora", earlier);
         ASSERT_TRUE(c.keepunconfirmedsend({"alice", "bob", text, picture}, bytes));
       }, text, false, {text, earlier}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(top());
    FakeCore before;
    before.setupfolders(documents);
    c.before(before);
    FakeCore core;
    configure(core);
    start(core);
    EXPECT_EQ(core.controltext(VeskControl::messagetosend), c.restored);
    if (c.emptied) core.setcontroltext(VeskControl::messagetosend, "");
    core.Event_Close();
    end(core);
    std::set<std::string> left;
    for (const char* identity : {"alice", "dora"}) {
      if (const auto send = core.unconfirmedsend(identity)) left.insert(send->text);
    }
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace

// A close while a send waits for its answer: the close does not wait long, and a send cut before
// the service answered is back in its conversation's composer at the next start.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <string>

#include "CoreFixture.h"
#include "HangingProgram.h"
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

  // A start of core, logged in (with the programs of tools, else the fixture's).
  void start(FakeCore& core, const std::string& tools = "") {
    core.tools = tools.empty() ? w.tools : tools;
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

// However the send ends around the close, before it (its failure shown by the tick) or during the
// close's wait, the message is either recorded (accepted) or kept for the next start (anything
// else: the service may have it or not); never both, never neither. The service holds each
// request until the test releases it, so no row depends on the machine's speed.
TEST_F(CloseTest, ASendIsRecordedWhenAcceptedAndKeptWhateverElseEndsIt) {
  enum class When { before, during };
  struct Case {
    const char* what;
    nlohmann::json behaviour;  // of every server's vesksend.php, held until released
    bool refusedafter;         // the servers after m1 refuse every connection
    bool accepted;
  };
  const Case cases[] = {
      {"refused (after the first server closed unanswered)", {{"mode", "drop"}}, true, false},
      {"closed unanswered", {{"mode", "drop"}}, false, false},
      {"cut after its headers", {{"mode", "close"}, {"bytes", 0}}, false, false},
      {"ERR 2", {{"mode", "refuse"}, {"code", "2"}, {"errh", "refus"}}, false, false},
      {"accepted", {{"mode", "normal"}}, false, true},
  };
  // A port nothing listens on: a connection to it is refused.
  auto refusingurl = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  };
  const auto bob = documents / "Vesk" / "Conversations" / "bob";
  int n = 0;
  for (const Case& c : cases) {
    for (When when : {When::before, When::during}) {
      const std::string text = std::string(c.what) + (when == When::before ? ", avant" : ", pendant") + " #" +
                               std::to_string(++n);
      SCOPED_TRACE(text);
      std::filesystem::remove_all(top());
      FakeCore core;
      configure(core);
      start(core);
      if (c.refusedafter) {
        semholder hold(core);
        core.fsemaphore->fserveurs = {service.url("m1"), refusingurl(), refusingurl()};
        core.fsemaphore->fnbser = 3;
      }
      for (const char* server : {"m1", "m2", "m3"}) {
        nlohmann::json b = c.behaviour;
        b.update({{"cmd", "behave"}, {"server", server}, {"endpoint", "vesksend.php"}, {"hold", true}});
        ASSERT_TRUE(service.command(b).value("ok", false));
      }
      const size_t asked = service.asked("m1", "vesksend.php");
      const size_t sent = service.command({{"cmd", "sent"}})["sent"].size();
      sendtobob(core, text);
      ASSERT_TRUE(eventually([&] { return service.asked("m1", "vesksend.php") > asked; }));
      if (when == When::before) {
        // It ends, and the tick takes its end in: the record shown, or the failure under the composer.
        service.command({{"cmd", "release"}});
        ASSERT_TRUE(eventually([&] { return core.fthreadsend->fsendetape.load() == 10; }));
        core.vie();
        EXPECT_EQ(core.fthreadsend->fsendetape.load(), 100);
      } else {
        // It ends while the close waits for it; the wait's own bound is not this test's business.
        core.fclosesendwait = std::chrono::minutes(1);
        core.duringwait = [&] { service.command({{"cmd", "release"}}); };
      }
      core.Event_Close();
      end(core);
      for (const char* server : {"m1", "m2", "m3"}) {
        service.command({{"cmd", "behave"}, {"server", server}, {"endpoint", "vesksend.php"}, {"mode", "normal"}});
      }

      const auto log = service.command({{"cmd", "sent"}})["sent"];
      const std::optional<VeskUnconfirmedSend> kept = core.unconfirmedsend("alice");
      if (c.accepted) {
        ASSERT_EQ(log.size(), sent + 1);
        ASSERT_TRUE(log.back()["accepted"].get<bool>());
        const std::string sid = log.back()["sid"];
        EXPECT_EQ(log.back()["text"], text);
        EXPECT_TRUE(std::filesystem::is_regular_file(bob / Window1Store::getveskfilename(sid)));
        EXPECT_FALSE(kept) << kept->text;
        FakeCore later;
        later.fveskfolder = core.fveskfolder;
        later.LoadPreferences();
        semholder hold(later);
        EXPECT_EQ(later.fsemaphore->flastidsentok, std::stoll(sid));
      } else {
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->destination, "bob");
        EXPECT_EQ(kept->text, text);
        EXPECT_EQ(contentof(kept->picture), bytes);
        // No record of it here, whatever the service made of it.
        for (const auto& entry : std::filesystem::directory_iterator(bob)) {
          EXPECT_EQ(contentof(entry.path()).find(vesktext::base64encode(text)), std::string::npos) << entry.path();
        }
      }
    }
  }
}

// A send the quit stopped: its encipherment ended by a quit signal before it went, or its request
// still unanswered when the close's wait ends. Kept either way.
TEST_F(CloseTest, ASendTheQuitStoppedIsKept) {
  for (const bool enciphering : {true, false}) {
    SCOPED_TRACE(enciphering ? "its encipherment ended" : "its request ended");
    std::filesystem::remove_all(top());
    const std::string tools = service.makecomponents(root.path() / (enciphering ? "hanging" : "silent"));
    std::optional<HangingProgram> program;
    if (enciphering) program.emplace(tools, "tolvenaraes", "<DS>", root.path());
    const std::string said = enciphering ? "arr\xC3\xAAt\xC3\xA9 au chiffrement" : "arr\xC3\xAAt\xC3\xA9 en route";
    FakeCore core;
    configure(core);
    start(core, tools);
    silentsends();
    ASSERT_TRUE(core.selectname("bob"));
    core.listconversations_Change();
    core.setcurrentpj(picture);
    core.setcontroltext(VeskControl::messagetosend, said);
    std::thread logout([&] {
      if (program && program->pid() > 0) VeskPosixProcessRunner::quitsignalled();
    });
    core.PushButtonSend_Action();
    logout.join();
    if (!enciphering) {
      ASSERT_TRUE(core.fthreadsend->isbusy());
      ASSERT_TRUE(eventually([&] { return service.asked("m1", "vesksend.php") > 0; }));
      core.fclosesendwait = std::chrono::milliseconds(0);
    }
    core.Event_Close();
    end(core);
    const std::optional<VeskUnconfirmedSend> kept = core.unconfirmedsend("alice");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, said);
    EXPECT_EQ(contentof(kept->picture), bytes);
  }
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

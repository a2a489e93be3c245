// The poll intake of the one-second tick: records, history, list, unread marks, sound, and the
// replies that must not be taken in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IntakeFixture.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadveskconnexion.h"

namespace {

const std::string kBullet = "\xE2\x80\xA2";

TEST_F(IntakeTest, ThreeMessagesInTheOpenConversation) {
  conversations({"bob", "carol"}, "bob");
  const int loads = w.htmlloads;
  const std::string a = queue({{"from", "bob"}, {"text", "un"}});
  const std::string b = queue({{"from", "bob"}, {"text", "deux"}});
  const std::string c = queue({{"from", "bob"}, {"text", "trois"}});
  pollandtake();
  ASSERT_EQ(w.fhistory.size(), 3u);
  EXPECT_EQ(w.fhistory[0].rfind("<ID>" + a + "</ID><SR>0</SR><F>bob</F>", 0), 0u) << w.fhistory[0];
  EXPECT_NE(w.fhistory[0].find("<DA>dW4=</DA>"), std::string::npos);  // "un"
  EXPECT_EQ(w.fhistory[1].rfind("<ID>" + b + "</ID>", 0), 0u);
  EXPECT_EQ(w.fhistory[2].rfind("<ID>" + c + "</ID>", 0), 0u);
  EXPECT_EQ(w.htmlloads, loads + 1);  // one redraw
  EXPECT_NE(w.html.find("trois"), std::string::npos);
  EXPECT_EQ(w.sounds, std::vector<int64_t>{2});
  EXPECT_EQ(records("bob").size(), 3u);
  EXPECT_EQ(mark("bob"), "");  // the open conversation gets no unread mark
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(c));
  EXPECT_EQ(w.getcurrentconversation(), "bob");
  // The preference file holds the last id once the intake is over.
  FakeCore later;
  later.fveskfolder = w.fveskfolder;
  later.LoadPreferences();
  semholder hold(later);
  EXPECT_EQ(later.fsemaphore->flastidreceivedok, std::stoll(c));
}

TEST_F(IntakeTest, NotificationTexts) {
  EXPECT_EQ(Window1Core::receptiontext(1), "Réception de 1 message");
  EXPECT_EQ(Window1Core::receptiontext(3), "Réception de 3 messages");
  EXPECT_EQ(Window1Core::receptiontext(10000), "Réception de 10000 messages");
}

TEST_F(IntakeTest, NotificationAndAcknowledgementFilesOfAnIntake) {
  // Each case reads the messages of a user of its own, so no earlier case's message comes again.
  struct Case {
    std::string what;
    std::vector<std::string> senders;  // kNotStored: a message whose id is no id, never stored
    bool notif;
    bool activated;
    std::vector<std::string> shown;
  };
  const std::string kNotStored = "(no id)";
  const std::vector<Case> cases = {
      {"three", {"bob", "bob", "carol"}, true, false, {"Réception de 3 messages"}},
      {"one", {"bob"}, true, false, {"Réception de 1 message"}},
      {"in front", {"bob", "bob"}, true, true, {}},
      {"notifications off", {"bob"}, false, false, {}},
      {"a record not written", {kNotStored, "bob"}, true, false, {"Réception de 1 message"}},
      {"only records not written", {kNotStored, kNotStored}, true, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "user" + std::to_string(++n);
    freshcase(user);
    w.fprefnotif = c.notif;
    w.activated = c.activated;
    std::vector<std::string> written;
    int bad = 0;
    for (const std::string& from : c.senders) {
      if (from == kNotStored) {
        queue({{"to", user}, {"from", "bob"}, {"mid", "../../../pwn" + std::to_string(++bad)}, {"text", "salut"}});
      } else {
        written.push_back(queue({{"to", user}, {"from", from}, {"text", "salut"}}));
      }
    }
    pollandtake();
    EXPECT_EQ(w.notifications, c.shown);
    // The receive sound goes with the stored messages only.
    EXPECT_EQ(w.sounds.size(), written.empty() || !w.fprefrxsound ? 0u : 1u);
    // One queue file per stored message, none for a record that was not written.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(w.fackfolder)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected;
    for (const std::string& id : written) expected.push_back(id + ".ack");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (const std::string& id : written) {
      EXPECT_EQ(Window1Store::getFileContent(w.fackfolder, id + ".ack"), "<A>" + id + "</A>");
    }
  }
}

// A first server whose reply comes in a framing the client does not read (a front end's or an
// intercepting proxy's chunked coding, ended by the TLS close): the poll goes on to the second,
// and the messages are stored from its reply alone, no byte of framing in a record or a name.
TEST_F(IntakeTest, AFramedReplyFromTheFirstServerGivesWayToTheSecond) {
  const auto field = [](const char* name, const char* value) {
    return nlohmann::json::array({nlohmann::json::array({name, value})});
  };
  const struct {
    const char* what;
    nlohmann::json behaviour;
  } cases[] = {
      {"chunked", {{"mode", "chunked"}}},
      {"chunked, a bad size", {{"mode", "chunked"}, {"chunks", "badsize"}}},
      {"chunked, no last chunk", {{"mode", "chunked"}, {"chunks", "nolast"}}},
      {"another coding", {{"mode", "normal"}, {"headers", field("Transfer-Encoding", "gzip")}}},
  };
  const std::string longer(300, 'l');
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "framed" + std::to_string(++n);
    freshcase(user);
    const std::string a = queue({{"to", user}, {"from", "framechunked"}, {"text", "premier " + longer}});
    const std::string b = queue({{"to", user}, {"from", "framechunked"}, {"text", "second " + longer}});
    nlohmann::json behaviour = c.behaviour;
    behaviour.update({{"cmd", "behave"}, {"server", "m1"}, {"endpoint", "veskcheck.php"}});
    ASSERT_TRUE(service.command(behaviour).value("ok", false));
    const size_t before = polls().size();
    pollandtake();
    service.command({{"cmd", "behave"}, {"server", "m1"}, {"endpoint", "veskcheck.php"}, {"mode", "normal"}});
    // Both servers were asked; the second one's reply was taken in.
    std::vector<std::string> servers;
    for (size_t i = before; i < polls().size(); ++i) servers.push_back(polls()[i]["server"]);
    EXPECT_EQ(servers, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(records("framechunked"),
              (std::vector<std::string>{Window1Store::getveskfilename(a), Window1Store::getveskfilename(b)}));
    // One conversation, its own name: none made of framing.
    std::vector<std::string> folders;
    for (const auto& e : std::filesystem::directory_iterator(w.fconversationfolder)) {
      folders.push_back(e.path().filename().string());
    }
    EXPECT_EQ(folders, std::vector<std::string>{"framechunked"});
    for (const std::string& id : {a, b}) {
      const std::string stored = Window1Store::getFileContent(w.fconversationfolder / "framechunked",
                                                              Window1Store::getveskfilename(id));
      EXPECT_EQ(stored.find('\r'), std::string::npos) << stored;
      EXPECT_TRUE(std::filesystem::exists(w.fackfolder / (id + ".ack"))) << id;
    }
  }
}

TEST_F(IntakeTest, AMessageForAConversationNotOpen) {
  conversations({"bob"}, "bob");
  const int loads = w.htmlloads;
  w.fprefrxsound = false;
  const std::string id = queue({{"from", "carol"}, {"text", "salut"}});
  pollandtake();
  EXPECT_TRUE(w.fhistory.empty());
  EXPECT_EQ(w.htmlloads, loads);
  EXPECT_TRUE(w.sounds.empty());
  EXPECT_EQ(records("carol"), std::vector<std::string>{Window1Store::getveskfilename(id)});
  EXPECT_EQ(Window1Store::getFileContent(w.fconversationfolder / "carol", "nbunread.xml"), "<UN>1</UN>");
  // The new conversation is listed with its mark; the open one stays open.
  EXPECT_EQ(mark("carol"), kBullet);
  EXPECT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(w.getcurrentconversation(), "bob");
}

TEST_F(IntakeTest, OwnMessagesFromAnotherDevice) {
  conversations({"bob"}, "bob");
  const int loads = w.htmlloads;
  const std::string a = queue({{"from", "alice"}, {"tx", 1}, {"dest", "bob"}, {"text", "moi"}});
  const std::string b = queue({{"from", "alice"}, {"tx", 1}, {"dest", "carol"}, {"text", "moi aussi"}});
  pollandtake();
  ASSERT_EQ(w.fhistory.size(), 1u);
  EXPECT_EQ(w.fhistory[0].rfind("<ID>" + a + "</ID><SR>1</SR>", 0), 0u);
  EXPECT_EQ(w.htmlloads, loads + 1);
  EXPECT_EQ(records("bob").size(), 1u);
  EXPECT_EQ(records("carol").size(), 1u);
  EXPECT_TRUE(w.sounds.empty());
  EXPECT_EQ(mark("carol"), "");
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "carol" / "nbunread.xml"));
  EXPECT_EQ(record(&typconnexionsdata::flastidsentok), std::stoll(b));
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), -1);
  EXPECT_TRUE(w.notifications.empty());
}

TEST_F(IntakeTest, AGroupMessageGoesToTheGroup) {
  conversations({"bob"}, "");
  queue({{"from", "bob"}, {"group", "équipe"}, {"text", "à tous"}});
  pollandtake();
  EXPECT_EQ(records("équipe").size(), 1u);
  EXPECT_TRUE(records("bob").empty());
  EXPECT_EQ(mark("équipe"), kBullet);
  EXPECT_EQ(mark("bob"), "");
}

TEST_F(IntakeTest, ANewConversationWhileASearchIsShown) {
  conversations({"bob"}, "bob");
  // The list shows search results meanwhile.
  w.control(VeskControl::searchfield).text = "da";
  w.emptylist();
  w.addlistheader("      Conversations :");
  queue({{"from", "dave"}, {"text", "bonjour"}});
  pollandtake();
  EXPECT_TRUE(std::filesystem::is_directory(w.fconversationfolder / "dave"));
  ASSERT_EQ(w.fnbconversations, 2);
  EXPECT_EQ(w.fconversations[1].name, "dave");
  ASSERT_EQ(w.rows.size(), 1u);  // not redrawn
  EXPECT_EQ(w.rows[0][1], "      Conversations :");
}

TEST_F(IntakeTest, AnAcknowledgementOnlyReply) {
  conversations({"bob"}, "bob");
  ASSERT_TRUE(service.command({{"cmd", "deliver"}, {"to", "alice"}, {"mid", "1001"}, {"by", "bob"}}).value("ok", false));
  const int loads = w.htmlloads;
  poll();
  ASSERT_NE(w.fthreadcheck->fcheckresult.find("<AC>"), std::string::npos);
  ASSERT_EQ(w.fthreadcheck->fcheckresult.find("<M>"), std::string::npos);
  w.vie();
  EXPECT_EQ(w.htmlloads, loads + 1);
  EXPECT_TRUE(w.sounds.empty());
  EXPECT_TRUE(w.notifications.empty());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
}

TEST_F(IntakeTest, AtMostTenThousandMessagesPerReply) {
  // Messages without text (no program run); all but the last two carry an id that is no id, so
  // nothing is written for them.
  std::string body = "<ERR>0</ERR>";
  for (int i = 1; i <= 10001; ++i) {
    const std::string from = i == 10000 ? "dave" : i == 10001 ? "erin" : "bob";
    const std::string mid = i >= 10000 ? std::to_string(i) : "x" + std::to_string(i);
    body += "<M><MID>" + mid + "</MID><TX>0</TX><G></G><F>" + from + "</F><D>alice</D><AT></AT></M>";
  }
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "reply"}, {"endpoint", "veskcheck.php"}, {"body", body}});
  pollandtake();
  EXPECT_EQ(records("dave"), std::vector<std::string>{"000010000.vesk"});
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "erin"));
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "bob"));
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), 10000);
  EXPECT_EQ(w.sounds, std::vector<int64_t>{2});
  EXPECT_EQ(w.notifications, std::vector<std::string>{"Réception de 1 message"});
}

TEST_F(IntakeTest, AtMostTenThousandMessagesInSlices) {
  std::string body = "<ERR>0</ERR>";
  for (int i = 1; i <= 10001; ++i) {
    body += "<M><MID>" + std::to_string(i) + "</MID><TX>0</TX><G></G><F>" + (i > 9990 ? "dave" : "..") +
            "</F><D>alice</D><AT></AT></M>";
  }
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "reply"}, {"endpoint", "veskcheck.php"}, {"body", body}});
  w.fintakeslice = 1000;
  poll();
  w.vie();
  int slices = 1;
  for (; w.intakeunderway() && slices < 100; ++slices) w.vieintake();
  EXPECT_EQ(slices, 10);  // the slice that takes the 10,000th message ends the intake
  EXPECT_EQ(w.intakerequests, 9);
  EXPECT_EQ(records("dave").size(), 10u);
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), 10000);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
}

TEST_F(IntakeTest, ALongReplyComesInSlicesAndTheUserIsHeardBetweenThem) {
  conversations({"bob", "carol"}, "bob");
  w.fprefnotif = true;
  w.fprefrxsound = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(queue({{"from", i % 2 ? "carol" : "bob"}, {"text", "message " + std::to_string(i)}}));
  }
  const int loads = w.htmlloads;
  w.fintakeslice = 3;
  poll();
  w.vie();
  // The tick returned after one slice: the reply waits at its stage, the window is asked for
  // the next slice once its event loop has turned.
  ASSERT_TRUE(w.intakeunderway());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  EXPECT_EQ(w.intakerequests, 1);
  EXPECT_EQ(records("bob").size() + records("carol").size(), 3u);
  // The slice's records are on disk and their acknowledgements queued; what belongs to the
  // whole reply waits for its end.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::filesystem::exists(w.fackfolder / (ids[i] + ".ack"))) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (ids[3] + ".ack")));
  EXPECT_TRUE(w.notifications.empty());
  EXPECT_TRUE(w.sounds.empty());
  EXPECT_EQ(w.htmlloads, loads);

  // A key typed now reaches the composer while the reply is still coming in.
  w.setcontroltext(VeskControl::messagetosend, "O");
  w.messagetosend_TextChange();
  EXPECT_FALSE(w.messagetosend_KeyDown(U'O', false));
  EXPECT_TRUE(w.intakeunderway());

  int slices = 1;
  for (; w.intakeunderway() && slices < 100; ++slices) w.vieintake();
  EXPECT_EQ(slices, 4);
  EXPECT_EQ(w.control(VeskControl::messagetosend).text, "O");
  // Every message stored and acknowledged once, the open conversation's in reply order.
  EXPECT_EQ(records("bob").size(), 5u);
  EXPECT_EQ(records("carol").size(), 5u);
  for (const std::string& id : ids) EXPECT_TRUE(std::filesystem::exists(w.fackfolder / (id + ".ack"))) << id;
  ASSERT_EQ(w.fhistory.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(w.fhistory[i].rfind("<ID>" + ids[2 * i] + "</ID>", 0), 0u) << i;
  // One notification, one sound, one redraw for the whole reply.
  EXPECT_EQ(w.notifications, std::vector<std::string>{"Réception de 10 messages"});
  EXPECT_EQ(w.sounds, std::vector<int64_t>{2});
  EXPECT_EQ(w.htmlloads, loads + 1);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(ids.back()));
}

TEST_F(IntakeTest, AConversationOpenedOrLeftDuringAnIntake) {
  conversations({"bob", "carol"}, "carol");
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(queue({{"from", "bob"}, {"text", "m" + std::to_string(i)}}));
  w.fintakeslice = 2;
  poll();
  w.vie();
  EXPECT_EQ(mark("bob"), kBullet);
  // The user opens bob: the records so far come from the disk, the next ones from the reply.
  ASSERT_TRUE(w.selectname("bob"));
  w.clickconversation("bob");
  EXPECT_EQ(w.fhistory.size(), 2u);
  w.vieintake();
  ASSERT_EQ(w.fhistory.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w.fhistory[i].rfind("<ID>" + ids[i] + "</ID>", 0), 0u) << i;
  EXPECT_EQ(mark("bob"), "");
  // Back to carol: bob's last messages mark it unread again and stay out of carol's history.
  ASSERT_TRUE(w.selectname("carol"));
  w.clickconversation("carol");
  w.vieintake();
  EXPECT_FALSE(w.intakeunderway());
  EXPECT_TRUE(w.fhistory.empty());
  EXPECT_EQ(mark("bob"), kBullet);
  EXPECT_EQ(records("bob").size(), 6u);
  EXPECT_EQ(w.getcurrentconversation(), "carol");
}

TEST_F(IntakeTest, ADisconnectOrANewLoginDuringAnIntake) {
  conversations({"bob"}, "bob");
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(queue({{"from", "bob"}, {"text", "m" + std::to_string(i)}}));
  w.fintakeslice = 2;
  poll();
  w.vie();
  ASSERT_EQ(records("bob").size(), 2u);
  // Disconnected: the rest waits.
  {
    semholder hold(w);
    w.fsemaphore->fconnected = false;
  }
  w.vieintake();
  EXPECT_TRUE(w.intakeunderway());
  EXPECT_EQ(records("bob").size(), 2u);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  // Logged in again: the rest, enciphered for the old login, is dropped and comes again with the
  // next poll, which asks from the last message stored.
  connect("alice");
  w.vieintake();
  EXPECT_FALSE(w.intakeunderway());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(records("bob").size(), 2u);
  // The first slice's acknowledgements have reached the service, which keeps only the rest.
  ASSERT_TRUE(eventually([&] { return w.fthreadack->fetape.load() == 10; }));
  poll();
  EXPECT_EQ(polls().back()["ilm"], ids[1]);
  w.vie();
  while (w.intakeunderway()) w.vieintake();
  std::vector<std::string> expected;
  for (const std::string& id : ids) expected.push_back(Window1Store::getveskfilename(id));
  EXPECT_EQ(records("bob"), expected);
  ASSERT_EQ(w.fhistory.size(), 4u);
  EXPECT_NE(w.fhistory[3].find("<DA>bTM=</DA>"), std::string::npos) << w.fhistory[3];  // "m3"
}

TEST_F(IntakeTest, TheWindowClosedDuringAnIntakeLosesNothing) {
  conversations({"bob"}, "bob");
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(queue({{"from", "bob"}, {"text", "m" + std::to_string(i)}}));
  w.fintakeslice = 2;
  poll();
  w.vie();
  w.Event_Close();
  EXPECT_EQ(w.quitrequests, 1);
  // What was stored is acknowledged on disk and the preference file asks from there on.
  EXPECT_TRUE(std::filesystem::exists(w.fackfolder / (ids[1] + ".ack")));
  EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (ids[2] + ".ack")));
  FakeCore later;
  later.fveskfolder = w.fveskfolder;
  later.LoadPreferences();
  semholder hold(later);
  EXPECT_EQ(later.fsemaphore->flastidreceivedok, std::stoll(ids[1]));
}

TEST_F(IntakeTest, AMessageThatIsNotStoredIsNotTakenInAtAnyPoll) {
  // A message from another user and one of the user's own, both with an id that is no id, in
  // the open conversation, then in one that is not open.
  struct Case {
    std::string what;
    bool open;
  };
  for (const Case& c : {Case{"open", true}, Case{"not open", false}}) {
    SCOPED_TRACE(c.what);
    const std::string user = c.open ? "user1" : "user2";
    freshcase(user);
    conversations({"carol"}, "carol");
    if (!c.open) {
      w.listselectrow(-1);
      ASSERT_EQ(w.getcurrentconversation(), "");
    }
    queue({{"to", user}, {"from", "carol"}, {"mid", "../../../pwn"}, {"text", "trois fois"}});
    queue({{"to", user}, {"from", user}, {"tx", 1}, {"dest", "carol"}, {"mid", "../../pwn2"}, {"text", "moi"}});
    const int loads = w.htmlloads;
    const auto rows = w.rows;
    w.notifications.clear();
    w.sounds.clear();
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      pollandtake();
      EXPECT_TRUE(w.fhistory.empty());
      EXPECT_EQ(w.htmlloads, loads);
      EXPECT_TRUE(w.notifications.empty());
      EXPECT_TRUE(w.sounds.empty());
      EXPECT_TRUE(records("carol").empty());
      EXPECT_EQ(Window1Store::getFileContent(w.fconversationfolder / "carol", "nbunread.xml"), "");
      EXPECT_EQ(w.rows, rows);
      EXPECT_TRUE(std::filesystem::is_empty(w.fackfolder));
    }
    // Each is kept aside once, and nothing was made anywhere else.
    const std::set<std::string> allowed = {"Conversations", "Conversations/carol", "Conversations/carol/nbunread.xml",
                                           "TmpAck", "Vesk.pref", "MisDeCote"};
    int kept = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(w.fveskfolder)) {
      const auto relative = e.path().lexically_relative(w.fveskfolder);
      if (relative.parent_path() == "MisDeCote") {
        ++kept;
      } else {
        EXPECT_TRUE(allowed.contains(relative.string())) << e.path();
      }
    }
    EXPECT_EQ(kept, 2);
    // The service keeps both for the next poll.
    const auto queued = service.command({{"cmd", "queued"}, {"to", user}})["mids"];
    EXPECT_EQ(queued.size(), 2u) << queued.dump();
  }
}

TEST_F(IntakeTest, ElementCursorFindsWhatTheExtractorFinds) {
  const std::vector<std::string> texts = {
      "",
      "<M>a</M><M>b</M>",
      "<M>a</M>x<M>b</M><M></M><M>c",
      "<M x='1'>a</M><M>b</M>",
      "<M >a</M><M>b",
      "<M>a<M>b</M></M><M>c</M>",
      "<M>>a</M><MID>1</MID><M>z</M>",
      "</M><M>a</M",
      "<M x</M><M>b</M>",
      "<M>a</M><M x>b</M>",
  };
  for (const std::string& text : texts) {
    size_t cursor = 0;
    for (int64_t i = 1; i <= 8; ++i) {
      std::string expected, got;
      const bool found = Window1Store::ExtractXMLBlock(text, "M", i, expected);
      const bool next = Window1Core::nextelement(text, "M", cursor, got);
      EXPECT_EQ(next, found) << text << " #" << i;
      if (!found) break;
      EXPECT_EQ(got, expected) << text << " #" << i;
    }
  }
}

TEST_F(IntakeTest, AnAesRunThatFailsStopsTheIntakeAndTheMessagesComeAgain) {
  conversations({"bob"}, "bob");
  const std::string a = queue({{"from", "bob"}, {"text", "un"}});
  const std::string b = queue({{"from", "bob"}, {"text", "deux"}});
  const std::string c = queue({{"from", "carol"}, {"text", "trois"}});
  poll();
  // The second message's program run cannot start.
  std::unique_ptr<VeskProcessRunner> real = std::move(w.frunner);
  w.frunner = std::make_unique<FailingRunner>(*real, 2);
  w.vie();
  w.frunner = std::move(real);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "carol"));
  EXPECT_EQ(w.fhistory.size(), 1u);
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(a));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (b + ".ack"), ec));
  EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (c + ".ack"), ec));

  // The next poll asks from the first one on and brings the others again.
  poll();
  EXPECT_NE(w.fthreadcheck->fcheckresult.find("<MID>" + b + "</MID>"), std::string::npos);
  w.vie();
  EXPECT_EQ(records("bob"), (std::vector<std::string>{Window1Store::getveskfilename(a), Window1Store::getveskfilename(b)}));
  EXPECT_EQ(records("carol"), std::vector<std::string>{Window1Store::getveskfilename(c)});
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(c));
  EXPECT_EQ(polls()[1]["ilm"], a);
}

// A local fault of the AES program, told by its status, is no refusal of the text: the message
// is not stored as undecipherable, nothing after it is stored, no id passes it, and the service,
// which sends only what lies above the ILM, brings it again.
TEST_F(IntakeTest, AnAesLocalFaultNeverDecidesAMessagesFate) {
  const struct {
    const char* what;
    VeskProcessResult result;
  } cases[] = {
      {"its output could not be written (-7)", exited(249)},
      {"a file did not open (-9)", exited(247)},
      {"no memory (-96)", exited(160)},
      {"its sync failed (-1)", exited(255)},
      {"a status it never gives", exited(3)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "user" + std::to_string(++n);
    freshcase(user);
    const std::string a = queue({{"to", user}, {"from", "bob"}, {"text", "un"}});
    const std::string b = queue({{"to", user}, {"from", "bob"}, {"text", "deux"}});
    const std::string d = queue({{"to", user}, {"from", "carol"}, {"text", "trois"}});
    {
      semholder hold(w);
      w.fsemaphore->flastidreceivedok = std::stoll(a) - 1;
    }
    poll();
    std::unique_ptr<VeskProcessRunner> real = std::move(w.frunner);
    w.frunner = std::make_unique<FailingRunner>(*real, 2, c.result);
    w.vie();
    w.frunner = std::move(real);
    EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});
    EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "carol"));
    EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(a));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.fackfolder), {}), 1);
    pollandtake();
    EXPECT_EQ(polls().back()["mids"], (nlohmann::json{b, d}));
    EXPECT_EQ(records("bob"), (std::vector<std::string>{Window1Store::getveskfilename(a), Window1Store::getveskfilename(b)}));
    EXPECT_EQ(Window1Store::getFileContent(w.fconversationfolder / "bob", Window1Store::getveskfilename(b))
                  .find("##Message"),
              std::string::npos);
    EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(d));
  }
}

// Within a reply, the intake stops at the first message it cannot store whole (its picture, its
// record or its folder cannot be written): nothing after it is stored, no id passes it, the
// status line tells of it while it lasts, and once writing works again the next poll brings it
// and what followed it.
TEST_F(IntakeTest, NoMessageIsSkippedWhenOneCannotBeStored) {
  const std::string picture = R"({"type": "JPEG", "name": "radio.jpg", "data": "/9j/4AAQ"})";
  const struct {
    const char* what;
    bool withpicture;
    // What stands where the store would write, given the conversations folder and the id.
    std::function<std::filesystem::path(const std::filesystem::path&, const std::string&)> obstacle;
  } cases[] = {
      {"its record", false,
       [](const std::filesystem::path& c, const std::string& id) { return c / "bob" / Window1Store::getveskfilename(id); }},
      {"its picture", true,
       [](const std::filesystem::path& c, const std::string& id) {
         return c / "bob" / (Window1Store::strndigits(std::stoll(id), 8) + ".JPEG");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "fault" + std::to_string(++n);
    freshcase(user);
    conversations({"bob"}, "bob");
    const std::string a = queue({{"to", user}, {"from", "bob"}, {"text", "un"}});
    nlohmann::json second = {{"to", user}, {"from", "bob"}, {"text", "deux"}};
    if (c.withpicture) second["picture"] = nlohmann::json::parse(picture);
    const std::string b = queue(second);
    const std::string d = queue({{"to", user}, {"from", "carol"}, {"text", "trois"}});
    {
      semholder hold(w);
      w.fsemaphore->flastidreceivedok = std::stoll(a) - 1;
    }
    // A folder where the file would go: the write fails, as on a full or read-only disk.
    const std::filesystem::path obstacle = c.obstacle(w.fconversationfolder, b);
    std::filesystem::create_directories(obstacle);
    pollandtake();
    EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});
    EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "carol"));
    EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(a));
    EXPECT_TRUE(std::filesystem::exists(w.fackfolder / (a + ".ack")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.fackfolder), {}), 1);
    EXPECT_EQ(w.fhistory.size(), 1u);
    // The preference file on the disk says the same.
    FakeCore later;
    later.fveskfolder = w.fveskfolder;
    later.LoadPreferences();
    {
      semholder hold(later);
      EXPECT_EQ(later.fsemaphore->flastidreceivedok, std::stoll(a));
    }
    w.vie();
    const std::string shown = w.controls[VeskControl::status].text;
    EXPECT_EQ(shown.find("\xC3\x89" "criture impossible : dossier des messages "), 0u) << shown;
    EXPECT_NE(shown.find((w.fconversationfolder / "bob").string()), std::string::npos) << shown;
    // Told once, not at every tick.
    const int redraws = w.controls[VeskControl::status].redraws;
    w.vie();
    EXPECT_EQ(w.controls[VeskControl::status].redraws, redraws);

    // Held back while the fault lasts: the same message stops the next intake again.
    pollandtake();
    EXPECT_EQ(polls().back()["mids"], (nlohmann::json{b, d}));
    EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});

    std::filesystem::remove_all(obstacle);
    pollandtake();
    EXPECT_EQ(records("bob"), (std::vector<std::string>{Window1Store::getveskfilename(a), Window1Store::getveskfilename(b)}));
    EXPECT_EQ(records("carol"), std::vector<std::string>{Window1Store::getveskfilename(d)});
    EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(d));
    w.vie();
    EXPECT_EQ(w.controls[VeskControl::status].text.find("Connexion OK"), 0u) << w.controls[VeskControl::status].text;
  }
}

// An acknowledgement file that cannot be written holds the ILM back as well: the message is
// stored, and comes again until its acknowledgement is queued.
TEST_F(IntakeTest, AnAcknowledgementThatCannotBeQueuedHoldsTheIlmBack) {
  const std::string a = queue({{"from", "bob"}, {"text", "un"}});
  const std::string b = queue({{"from", "bob"}, {"text", "deux"}});
  {
    semholder hold(w);
    w.fsemaphore->flastidreceivedok = std::stoll(a) - 1;
  }
  std::filesystem::create_directories(w.fackfolder / (b + ".ack"));
  pollandtake();
  EXPECT_EQ(records("bob").size(), 2u);
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(a));
  std::filesystem::remove_all(w.fackfolder / (b + ".ack"));
  pollandtake();
  EXPECT_EQ(polls().back()["mids"], (nlohmann::json{b}));
  EXPECT_TRUE(std::filesystem::is_regular_file(w.fackfolder / (b + ".ack")));
  EXPECT_EQ(record(&typconnexionsdata::flastidreceivedok), std::stoll(b));
  EXPECT_EQ(w.notifications.size(), 1u);  // the message sent again is not told twice
}

TEST_F(IntakeTest, AnAesProgramMissingForOneIntakeStoresNothing) {
  const std::string a = queue({{"from", "bob"}, {"text", "un"}});
  poll();
  const std::filesystem::path program = w.ftolvenarexefilepath + "tolvenaraes";
  const std::filesystem::path aside = w.ftolvenarexefilepath + "aside";
  std::filesystem::rename(program, aside);
  w.vie();
  std::filesystem::rename(aside, program);
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "bob"));
  EXPECT_TRUE(w.sounds.empty());
  pollandtake();
  EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});
}

TEST_F(IntakeTest, AReplyFromBeforeANewLoginIsDropped) {
  conversations({"bob"}, "bob");
  const std::string a = queue({{"from", "bob"}, {"text", "avant"}});
  poll();
  // Disconnected and logged in again before the reply was taken in.
  connect("alice");
  w.vie();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_TRUE(records("bob").empty());
  EXPECT_TRUE(w.fhistory.empty());
  EXPECT_TRUE(w.sounds.empty());
  // Under the new login the message comes again and reads as it should.
  pollandtake();
  ASSERT_EQ(w.fhistory.size(), 1u);
  EXPECT_NE(w.fhistory[0].find("<DA>YXZhbnQ=</DA>"), std::string::npos) << w.fhistory[0];  // "avant"
}

}  // namespace

// The service sends a message again at every poll until it has its acknowledgement; here every
// acknowledgement is refused, so the same message comes at three polls.
class ResentTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    // A message comes again whatever the ILM says, as after a crash that lost the preference
    // file's last write.
    ASSERT_FALSE(service.command({{"cmd", "aboveilm"}, {"on", false}}).value("on", true));
    for (const char* server : {"m1", "m2", "m3"}) {
      service.command({{"cmd", "behave"}, {"server", server}, {"mode", "refuse"}, {"code", "4"},
                       {"endpoint", "veskacks.php"}});
    }
  }

  // A poll that brought the message again, and its intake.
  void pollagain(const std::string& id) {
    pollandtake();
    const auto all = polls();
    ASSERT_FALSE(all.empty());
    const auto mids = all.back()["mids"];
    ASSERT_NE(std::find(mids.begin(), mids.end(), id), mids.end()) << mids.dump();
  }

  std::vector<std::string> ackfiles() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(w.fackfolder)) files.push_back(e.path().filename().string());
    return files;
  }

  void open(const std::string& name) {
    ASSERT_TRUE(w.selectname(name));
    w.clickconversation(name);
  }
};

TEST_F(ResentTest, AMessageSentAgainIsTakenInOnce) {
  struct Case {
    std::string what;
    nlohmann::json message;
    std::string conversation;  // where it is stored
    std::string open;
    bool readmeanwhile;  // the user opens its conversation after the first poll, then goes back
  };
  const std::vector<Case> cases = {
      {"in the open conversation", {{"from", "bob"}, {"text", "salut"}}, "bob", "bob", false},
      {"in a conversation read meanwhile", {{"from", "bob"}, {"text", "salut"}}, "bob", "carol", true},
      {"a group message", {{"from", "bob"}, {"group", "équipe"}, {"text", "à tous"}}, "équipe", "carol", true},
      {"one of the user's own sent from another device", {{"tx", 1}, {"dest", "bob"}, {"text", "moi"}}, "bob", "bob",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "user" + std::to_string(++n);
    freshcase(user);
    conversations({"bob", "carol"}, c.open);
    nlohmann::json message = c.message;
    message["to"] = user;
    if (message.value("tx", 0) == 1) message["from"] = user;
    const bool fromother = message.value("tx", 0) == 0;
    const std::string id = queue(message);

    pollandtake();
    const std::string file = Window1Store::getveskfilename(id);
    ASSERT_EQ(records(c.conversation), std::vector<std::string>{file});
    const size_t history = w.fhistory.size();
    EXPECT_EQ(history, c.conversation == c.open ? 1u : 0u);
    EXPECT_EQ(w.notifications.size(), fromother ? 1u : 0u);
    EXPECT_EQ(w.sounds.size(), fromother ? 1u : 0u);
    // Whatever the record holds now stays: here a delivery mark in front of it.
    const std::filesystem::path folder = w.fconversationfolder / c.conversation;
    const std::string marked = "<AC><A>" + id + "</A><AN>" + user + "</AN></AC>" +
                               Window1Store::getFileContent(folder, file);
    ASSERT_EQ(Window1Store::writeFileContent(folder, file, marked, false), 0);
    if (c.readmeanwhile) {
      open(c.conversation);
      open(c.open);
      ASSERT_EQ(mark(c.conversation), "");
    }
    const auto rows = w.rows;
    const auto selected = w.selected;
    const int loads = w.htmlloads;

    for (int i = 2; i <= 3; ++i) {
      SCOPED_TRACE("poll " + std::to_string(i));
      std::filesystem::remove_all(w.fackfolder);
      std::filesystem::create_directories(w.fackfolder);
      pollagain(id);
      EXPECT_EQ(w.fhistory.size(), history);
      EXPECT_EQ(w.htmlloads, loads);
      EXPECT_EQ(w.notifications.size(), fromother ? 1u : 0u);
      EXPECT_EQ(w.sounds.size(), fromother ? 1u : 0u);
      EXPECT_EQ(w.rows, rows);
      EXPECT_EQ(w.selected, selected);
      // Read it stays.
      EXPECT_EQ(Window1Store::getFileContent(folder, "nbunread.xml"), "");
      EXPECT_EQ(mark(c.conversation), "");
      EXPECT_EQ(records(c.conversation), std::vector<std::string>{file});
      EXPECT_EQ(Window1Store::getFileContent(folder, file), marked);
      // Acknowledged again each time (a message of the user's own never is).
      EXPECT_EQ(ackfiles(), fromother ? std::vector<std::string>{id + ".ack"} : std::vector<std::string>{});
    }
  }
}

TEST_F(ResentTest, AMessageWhoseRecordIsGoneOrNotWholeIsTakenInAgain) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path& folder, const std::string& file)> damage;
  };
  const std::vector<Case> cases = {
      {"record removed", [](const auto& folder, const auto& file) { std::filesystem::remove(folder / file); }},
      {"record emptied", [](const auto& folder, const auto& file) { Window1Store::writeFileContent(folder, file, "", false); }},
      {"record cut short",
       [](const auto& folder, const auto& file) {
         const std::string whole = Window1Store::getFileContent(folder, file);
         Window1Store::writeFileContent(folder, file, whole.substr(0, whole.find("<AT>")), false);
       }},
      {"conversation deleted", [](const auto& folder, const auto&) { std::filesystem::remove_all(folder); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "user" + std::to_string(++n);
    freshcase(user);
    conversations({"bob", "carol"}, "carol");
    const std::string id = queue({{"to", user}, {"from", "bob"}, {"text", "salut"}});
    pollandtake();
    const std::filesystem::path folder = w.fconversationfolder / "bob";
    const std::string file = Window1Store::getveskfilename(id);
    const std::string first = Window1Store::getFileContent(folder, file);
    ASSERT_EQ(first.rfind("<ID>" + id + "</ID>", 0), 0u);
    open("bob");
    open("carol");

    c.damage(folder, file);
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    open("carol");
    pollagain(id);
    EXPECT_EQ(Window1Store::getFileContent(folder, file), first);
    EXPECT_EQ(w.notifications.size(), 2u);
    EXPECT_EQ(mark("bob"), kBullet);
  }
}

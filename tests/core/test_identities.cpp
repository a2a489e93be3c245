// Each identity keeps its own place: its last ids and its acknowledgements waiting to be sent go
// aside when another identity is chosen and come back with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SendSupport.h"
#include "threadcheck.h"

using sendtest::entries;
using sendtest::readfile;

namespace {

struct Ids {
  int64_t received, ack, sent;
  bool operator==(const Ids&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ids& ids) {
  return out << "{" << ids.received << ", " << ids.ack << ", " << ids.sent << "}";
}

class IdentityTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
  }

  Ids ids(FakeCore& core) {
    semholder hold(core);
    return {core.fsemaphore->flastidreceivedok, core.fsemaphore->flastackid, core.fsemaphore->flastidsentok};
  }
  void setids(const Ids& v) {
    semholder hold(w);
    w.fsemaphore->flastidreceivedok = v.received;
    w.fsemaphore->flastackid = v.ack;
    w.fsemaphore->flastidsentok = v.sent;
  }
  void identity(const std::string& name) {
    semholder hold(w);
    w.fsemaphore->ftolmail = name;
  }
  void queueack(const std::string& id) { ASSERT_TRUE(w.ack(id)); }
  std::set<std::string> acks(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const std::string& name : entries(folder)) {
      if (name.ends_with(".ack")) names.insert(name);
    }
    return names;
  }
  // What a later run reads of the preference file: the identity, its ids, the others' places.
  struct Saved {
    std::string identity;
    Ids current;
    std::map<std::string, Ids> others;
  };
  Saved saved() {
    FakeCore later;
    later.fveskfolder = w.fveskfolder;
    later.LoadPreferences();
    Saved s{"", ids(later), {}};
    semholder hold(later);
    s.identity = later.fsemaphore->ftolmail;
    for (const auto& [name, place] : later.fsemaphore->fplaces) {
      s.others[name] = {place.lastreceived, place.lastack, place.lastsent};
    }
    return s;
  }
};

TEST_F(IdentityTest, AnotherIdentityStartsFromItsOwnPlaceAndTheFirstOneGetsItsBack) {
  identity("alice");
  setids({1010, 20, 1030});
  queueack("1001");
  queueack("1002");
  std::ofstream(w.fackfolder / ".vesktmp-a1B2c3") << "reste";

  // bob's first time: as at a first start; alice's acknowledgements wait aside.
  w.setidentity("bob");
  EXPECT_EQ(ids(w), (Ids{-1, -1, -1}));
  EXPECT_EQ(acks(w.fackfolder), std::set<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(w.fackfolder / ".vesktmp-a1B2c3"));
  const auto aside = w.identityackfolder("alice");
  EXPECT_EQ(acks(aside), (std::set<std::string>{"1001.ack", "1002.ack"}));
  for (auto folder = aside; folder != w.fveskfolder; folder = folder.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  Saved s = saved();
  EXPECT_EQ(s.identity, "bob");
  EXPECT_EQ(s.current, (Ids{-1, -1, -1}));
  EXPECT_EQ(s.others, (std::map<std::string, Ids>{{"alice", {1010, 20, 1030}}}));

  // bob's own messages and acknowledgements, then back to alice.
  setids({2010, 30, 2030});
  queueack("2001");
  w.setidentity("alice");
  EXPECT_EQ(ids(w), (Ids{1010, 20, 1030}));
  EXPECT_EQ(acks(w.fackfolder), (std::set<std::string>{"1001.ack", "1002.ack"}));
  EXPECT_EQ(acks(w.identityackfolder("bob")), std::set<std::string>{"2001.ack"});
  EXPECT_FALSE(std::filesystem::exists(aside.parent_path()));
  s = saved();
  EXPECT_EQ(s.identity, "alice");
  EXPECT_EQ(s.current, (Ids{1010, 20, 1030}));
  EXPECT_EQ(s.others, (std::map<std::string, Ids>{{"bob", {2010, 30, 2030}}}));

  // The same identity chosen again changes nothing.
  w.setidentity("alice");
  EXPECT_EQ(ids(w), (Ids{1010, 20, 1030}));
  EXPECT_EQ(saved().others.size(), 1u);
}

// The empty identity is nobody's (a first start, a damaged preference file): what was made
// under it goes on with the first identity chosen, unless that one has a place of its own.
TEST_F(IdentityTest, TheFirstIdentityChosenTakesOverWhatTheRecordHolds) {
  identity("");
  setids({1200, 3, 1300});
  queueack("1199");
  w.setidentity("alice");
  EXPECT_EQ(ids(w), (Ids{1200, 3, 1300}));
  EXPECT_EQ(acks(w.fackfolder), std::set<std::string>{"1199.ack"});

  identity("");
  {
    semholder hold(w);
    w.fsemaphore->fplaces["bob"] = {77, 7, 78};
  }
  w.setidentity("bob");
  EXPECT_EQ(ids(w), (Ids{77, 7, 78}));
}

// A send made under alice and answered after the change to bob is alice's: her record, her last
// sent id.
TEST_F(IdentityTest, ASendAnsweredAfterTheChangeIsRecordedUnderItsOwnIdentity) {
  connect("alice");
  // The service holds the answer until after the change.
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"endpoint", "vesksend.php"}, {"mode", "hold"},
                   {"count", 1}});
  ASSERT_TRUE(w.fthreadsend->sendmessage("avant le changement", {}, "carol"));
  w.fthreadsend->Run();
  ASSERT_TRUE(eventually([&] { return service.asked("m1", "vesksend.php") == 1; }));
  ASSERT_TRUE(w.fthreadsend->isbusy());
  ASSERT_TRUE(w.setidentity("bob"));
  service.command({{"cmd", "release"}});
  ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  w.vie();
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  const std::string sid = service.command({{"cmd", "sent"}})["sent"][0]["sid"];
  EXPECT_EQ(ids(w), (Ids{-1, -1, -1}));
  EXPECT_EQ(saved().others["alice"].sent, std::stoll(sid));
  const std::string record = readfile(w.conversationpath("carol") / Window1Store::getveskfilename(sid));
  EXPECT_NE(record.find("<F>alice</F>"), std::string::npos) << record;
}

// A change that cannot put the current identity's acknowledgements aside, or write the preference
// file, is refused whole: no file removed, nothing moved, and the user told why.
TEST_F(IdentityTest, AChangeThatCannotBeWrittenIsRefusedAndMovesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& aside)> fault;
  };
  const Case cases[] = {
      // A file where the folder would go: it cannot be made, as on a full disk or over quota.
      {"the folder cannot be made", [&](const std::filesystem::path&) {
         std::ofstream(w.fveskfolder / "Identites") << "pas un dossier";
       }},
      // A name taken in it: the second file cannot go, the first one comes back.
      {"a file cannot be written", [&](const std::filesystem::path& aside) {
         std::filesystem::create_directories(aside / "1002.ack");
       }},
      {"the preference file cannot be written", [&](const std::filesystem::path&) {
         std::filesystem::remove(w.fveskfolder / "Vesk.pref");
         std::filesystem::create_directories(w.fveskfolder / "Vesk.pref");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(w.fveskfolder / "Identites", ec);
    std::filesystem::remove_all(w.fveskfolder / "Vesk.pref", ec);
    identity("alice");
    setids({1010, 20, 1030});
    queueack("1001");
    queueack("1002");
    w.SavePreferences();
    const auto aside = w.identityackfolder("alice");
    c.fault(aside);
    w.takenotices();

    EXPECT_FALSE(w.setidentity("bob"));
    {
      semholder hold(w);
      EXPECT_EQ(w.fsemaphore->ftolmail, "alice");
      EXPECT_TRUE(w.fsemaphore->fplaces.empty());
    }
    EXPECT_EQ(ids(w), (Ids{1010, 20, 1030}));
    EXPECT_EQ(acks(w.fackfolder), (std::set<std::string>{"1001.ack", "1002.ack"}));
    std::set<std::string> moved;
    for (const std::string& name : entries(aside)) {
      if (std::filesystem::is_regular_file(aside / name)) moved.insert(name);
    }
    EXPECT_EQ(moved, std::set<std::string>{});
    const std::vector<std::string> told = w.takenotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("Changement d'identit\xC3\xA9 refus\xC3\xA9 (bob) : ", 0), 0u) << told[0];
    EXPECT_EQ(w.fidentityrefusal, told[0]);
    EXPECT_NE(readfile(w.fdocumentsfolder / "vesk2.log").find(told[0]), std::string::npos);
    std::filesystem::remove(w.fackfolder / "1001.ack", ec);
    std::filesystem::remove(w.fackfolder / "1002.ack", ec);
  }
}

// Only a decimal id raises an identity's last sent id, the current one's or one kept aside.
TEST_F(IdentityTest, OnlyADecimalSidRaisesTheLastSentId) {
  struct Case {
    const char* sid;
    bool raises;
  };
  const Case cases[] = {{"1234", true}, {"12x", false}, {"", false}, {"-5", false}, {" 77", false}, {"1e3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    identity("alice");
    setids({1, 2, 3});
    {
      semholder hold(w);
      w.fsemaphore->fplaces["bob"] = {10, 20, 30};
    }
    w.raisesentid(c.sid, "alice");
    w.raisesentid(c.sid, "bob");
    EXPECT_EQ(ids(w).sent, c.raises ? 1234 : 3);
    semholder hold(w);
    EXPECT_EQ(w.fsemaphore->fplaces["bob"].lastsent, c.raises ? 1234 : 30);
  }
}

// A change cut between the preference file and the queue (a kill): the start brings the current
// identity's acknowledgements into the queue.
TEST_F(IdentityTest, TheStartBringsTheCurrentIdentitysAcknowledgementsIn) {
  w.stopworkers();
  const auto aside = w.identityackfolder("alice");
  std::filesystem::create_directories(aside);
  std::ofstream(aside / "1003.ack") << "<A>1003</A>";
  earlierrun("alice", "");
  usablekey("alice", "secret");
  FakeCore core;
  configure(core);
  core.tools = service.makecomponents(root.path());
  int status = -1;
  ASSERT_TRUE(core.Event_Open(status));
  EXPECT_EQ(acks(core.fackfolder), std::set<std::string>{"1003.ack"});
  EXPECT_FALSE(std::filesystem::exists(aside));
  core.stopworkers();
}

// Two identities at the service, which offers only what lies above the ILM a poll gives, with
// messages waiting for each: changing back and forth in the preferences loses none and sends no
// acknowledgement under the other identity.
class IdentityRoad : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w.tools = service.makecomponents(root.path());
    ASSERT_TRUE(service.command({{"cmd", "aboveilm"}, {"on", true}}).value("ok", false));
    earlierrun("alice", "");
    usablekey("alice", "secret-a");
    usablekey("bob", "secret-b");
  }

  std::string queue(const std::string& to, const std::string& text) {
    const std::string mid =
        service.command({{"cmd", "queue"}, {"to", to}, {"from", "carol"}, {"text", text}})["mid"];
    expected[to].insert(mid);
    return mid;
  }
  std::vector<std::string> queued(const std::string& to) {
    return service.command({{"cmd", "queued"}, {"to", to}})["mids"].get<std::vector<std::string>>();
  }
  bool stored(const std::string& to) {
    for (const std::string& mid : expected[to]) {
      if (!std::filesystem::is_regular_file(w.fconversationfolder / "carol" / Window1Store::getveskfilename(mid))) {
        return false;
      }
    }
    return true;
  }
  bool settled(const std::string& to) { return stored(to) && queued(to).empty(); }
  // The preferences window: the user chooses identity and types its key's password.
  void choose(const std::string& identity, const std::string& password) {
    w.onprefwindow = [this, identity, password](bool) {
      EXPECT_EQ(w.chooseidentity(identity, password), Window1Core::IdentityChoice::accepted);
    };
    w.openpref(false);
  }
  bool loggedinas(const std::string& identity) {
    semholder hold(w);
    return w.fsemaphore->fconnected && w.fsemaphore->ftolmail == identity;
  }
  void acknowledgements(const char* mode) {
    for (const char* server : {"m1", "m2", "m3"}) {
      const nlohmann::json answer =
          service.command({{"cmd", "behave"}, {"server", server}, {"endpoint", "veskacks.php"}, {"mode", mode}});
      ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }
  }

  // A batch of acknowledgements went to every server and none took it.
  bool refusedbatch() {
    for (const auto& request : service.requests("m3")) {
      if (request["path"].get<std::string>().ends_with("veskacks.php")) return true;
    }
    return false;
  }

  std::map<std::string, std::set<std::string>> expected;
};

TEST_F(IdentityRoad, ChangingBackAndForthLosesNothingAndAcknowledgesUnderTheRightIdentity) {
  // bob's messages have the lower ids: asked for above alice's last one, they would never come.
  queue("bob", "pour bob, un");
  queue("bob", "pour bob, deux");
  queue("alice", "pour alice, un");
  int status = -1;
  ASSERT_TRUE(w.Event_Open(status));
  ASSERT_TRUE(ticks(w, [&] { return settled("alice"); }));

  // The service loses alice's acknowledgements for a while: they wait in the queue at the change.
  acknowledgements("refuse");
  queue("alice", "pour alice, deux");
  ASSERT_TRUE(ticks(w, [&] { return stored("alice") && refusedbatch() && !w.fthreadack->isbusy(); }));
  choose("bob", "secret-b");
  acknowledgements("normal");
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("bob") && settled("bob"); }));
  EXPECT_EQ(queued("alice").size(), 1u);


  queue("alice", "pour alice, trois");
  queue("bob", "pour bob, trois");
  choose("alice", "secret-a");
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("alice") && settled("alice"); }));
  choose("bob", "secret-b");
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("bob") && settled("bob"); }));
  w.stopworkers();

  std::vector<std::string> logins;
  const nlohmann::json done = service.command({{"cmd", "logins"}})["logins"];
  for (const auto& login : done) {
    if (login["accepted"].get<bool>()) logins.push_back(login["identity"]);
  }
  EXPECT_EQ(logins, (std::vector<std::string>{"alice", "bob", "alice", "bob"}));
  const nlohmann::json batches = service.command({{"cmd", "acks"}})["acks"];
  for (const auto& batch : batches) {
    const std::string who = batch["identity"];
    for (const auto& id : batch["ids"]) {
      EXPECT_TRUE(expected[who].count(id.get<std::string>())) << id << " acknowledged under " << who;
    }
  }
}

// The scenario of a shared workstation: while the preferences window is open (a wrong password
// tried, a message for alice arriving), alice's session keeps alice's place; the right password
// ends it before bob's place is taken, and bob's waiting message, of a lower id, comes.
TEST_F(IdentityRoad, WhileTheWindowIsOpenTheSessionKeepsItsOwnPlace) {
  const std::string forbob = queue("bob", "pour bob, en attente");
  queue("alice", "pour alice, un");
  int status = -1;
  ASSERT_TRUE(w.Event_Open(status));
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("alice") && settled("alice"); }));
  int64_t attempt = 0;
  {
    semholder hold(w);
    attempt = w.fsemaphore->fattempt;
  }
  w.onprefwindow = [&](bool) {
    EXPECT_EQ(w.chooseidentity("bob", "pas le bon"), Window1Core::IdentityChoice::wrongpassword);
    {
      semholder hold(w);
      EXPECT_EQ(w.fsemaphore->ftolmail, "alice");
      EXPECT_EQ(w.fsemaphore->fcertpassword, "secret-a");
      EXPECT_EQ(w.fsemaphore->fattempt, attempt);
      EXPECT_TRUE(w.fsemaphore->fconnected);
    }
    FakeCore later;
    later.fveskfolder = w.fveskfolder;
    later.LoadPreferences();
    EXPECT_EQ(later.fsemaphore->ftolmail, "alice");
    // The loop goes on meanwhile: alice's message comes under alice's session.
    queue("alice", "pour alice, pendant la fen\xC3\xAAtre");
    EXPECT_TRUE(ticks(w, [&] { return settled("alice"); }));
    EXPECT_EQ(w.chooseidentity("bob", "secret-b"), Window1Core::IdentityChoice::accepted);
    semholder hold(w);
    EXPECT_FALSE(w.fsemaphore->fconnected);
    EXPECT_GT(w.fsemaphore->fattempt, attempt);
    EXPECT_EQ(w.fsemaphore->ftolmail, "bob");
    EXPECT_EQ(w.fsemaphore->flastidreceivedok, -1);
    EXPECT_EQ(w.fsemaphore->fcertpassword, "secret-b");
  };
  w.openpref(false);
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("bob") && settled("bob"); }));
  w.stopworkers();

  // Each session's polls give its own identity's ILM, which never falls back; every
  // acknowledgement names its own identity's messages.
  std::map<std::string, int64_t> ilm;
  const nlohmann::json polls = service.command({{"cmd", "polls"}});
  for (const auto& poll : polls["polls"]) {
    const std::string who = poll["identity"];
    const int64_t given = std::stoll(poll["ilm"].get<std::string>());
    EXPECT_GE(given, ilm.contains(who) ? ilm[who] : -1) << who;
    ilm[who] = given;
  }
  EXPECT_LT(ilm["bob"], std::stoll(*expected["alice"].rbegin()));
  const nlohmann::json acks = service.command({{"cmd", "acks"}});
  for (const auto& batch : acks["acks"]) {
    const std::string who = batch["identity"];
    for (const auto& id : batch["ids"]) {
      EXPECT_TRUE(expected[who].count(id.get<std::string>())) << id << " acknowledged under " << who;
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(w.fconversationfolder / "carol" / Window1Store::getveskfilename(forbob)));
}

// What alice's session still had under way at the change is dropped when it comes back: a poll
// reply partly taken in, and one that arrives after bob's login. Alice's messages wait for her.
TEST_F(IdentityRoad, WhatTheEndedSessionHadUnderWayIsDropped) {
  queue("bob", "pour bob, en attente");
  queue("alice", "pour alice, un");
  int status = -1;
  ASSERT_TRUE(w.Event_Open(status));
  ASSERT_TRUE(ticks(w, [&] { return loggedinas("alice") && settled("alice"); }));
  struct Case {
    const char* what;
    std::function<void(const std::string& who)> underway;  // brings who's session to where the change finds it
    std::function<bool()> ready;
  };
  const Case cases[] = {
      {"a reply partly taken in",
       [&](const std::string& who) {
         w.fintakeslice = 1;
         queue(who, "tranche un");
         queue(who, "tranche deux");
       },
       [&] { return w.intakeunderway(); }},
      {"a reply that comes after the change",
       [&](const std::string& who) {
         queue(who, "en retard");
         // Held until the change is made (below), then answered at once.
         service.command({{"cmd", "behave"}, {"server", "m1"}, {"endpoint", "veskcheck.php"}, {"mode", "hold"},
                          {"count", 1}});
       },
       [&] { return w.fthreadcheck->isbusy(); }},
  };
  bool tobob = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = tobob ? "alice" : "bob";
    const std::string after = tobob ? "bob" : "alice";
    // The last poll of the settled session has come back; the next one meets the case.
    ASSERT_TRUE(eventually([&] { return !w.fthreadcheck->isbusy(); }));
    c.underway(before);
    ASSERT_TRUE(ticks(w, c.ready));
    const std::vector<std::string> waiting = queued(before);
    choose(after, after == "bob" ? "secret-b" : "secret-a");
    service.command({{"cmd", "release"}});
    EXPECT_FALSE(w.intakeunderway());
    w.fintakeslice = 1 << 30;
    ASSERT_TRUE(eventually([&] { return !w.fthreadcheck->isbusy(); }));
    ASSERT_TRUE(ticks(w, [&] { return loggedinas(after) && settled(after); }));
    // Nothing of the ended session's reply was stored under the new identity, or acknowledged.
    semholder hold(w);
    for (const std::string& mid : waiting) {
      EXPECT_LT(w.fsemaphore->flastidreceivedok, std::stoll(mid)) << mid;
    }
    tobob = !tobob;
  }
  w.stopworkers();
  const nlohmann::json acks = service.command({{"cmd", "acks"}});
  for (const auto& batch : acks["acks"]) {
    const std::string who = batch["identity"];
    for (const auto& id : batch["ids"]) {
      EXPECT_TRUE(expected[who].count(id.get<std::string>())) << id << " acknowledged under " << who;
    }
  }
}

}  // namespace

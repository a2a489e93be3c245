// Each identity keeps its own place: its last ids and its acknowledgements waiting to be sent go
// aside when another identity is chosen and come back with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SendSupport.h"

using sendtest::entries;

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

// A send made under alice and taken in after the change to bob raises alice's last sent id.
TEST_F(IdentityTest, ASendTakenInAfterTheChangeRaisesItsOwnIdentitysLastSentId) {
  connect("alice");
  ASSERT_TRUE(w.fthreadsend->sendmessage("avant le changement", {}, "carol"));
  w.fthreadsend->Run();
  ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  w.setidentity("bob");
  w.vie();
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  const std::string sid = service.command({{"cmd", "sent"}})["sent"][0]["sid"];
  EXPECT_EQ(ids(w), (Ids{-1, -1, -1}));
  EXPECT_EQ(saved().others["alice"].sent, std::stoll(sid));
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
      {
        semholder hold(w);
        w.fsemaphore->fcertpassword = password;
      }
      w.setidentity(identity);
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

}  // namespace

// One attempt as a whole: its stage, the reset before it, a disconnect while it runs, the stop.
#include <fstream>
#include <iterator>
#include <string>

#include "ConnexionFixture.h"

class Attempt : public ConnexionTest {};

TEST_F(Attempt, ResetBeforeAnAttemptClearsTheConnectionAndKeepsTheLists) {
  {
    semholder hold(w);
    typconnexionsdata& r = *w.fsemaphore;
    r.fnbser = 2;
    r.fserveurs = {"https://m1/", "https://m2/"};
    r.fnbserannuaire = 1;
    r.fserveursannuaire = {"https://a1/"};
    r.fproduction = 1;
    r.fdefaultargs = "?ancien";
    r.fcurrentplateforme = 4;
    r.fpassword = std::string(64, 'A');
    r.fpasswordpagesperso = std::string(64, 'B');
    r.fconnexionid = "123";
    r.fconnected = true;
    r.fsequencenum = 9;
    r.fchecksequencenum = 8;
  }
  thread.finitetape = 101;
  thread.initcreate();
  EXPECT_EQ(thread.finitetape, 0);
  const RecordCopy r = record();
  EXPECT_EQ(r.nbser, 0);
  EXPECT_EQ(r.production, 0);
  EXPECT_EQ(r.defaultargs, "?version=1&os=4&sv=2.0.7&sign=vksg");
  EXPECT_EQ(r.password, "");
  EXPECT_EQ(r.passwordpagesperso, "");
  EXPECT_EQ(r.connexionid, "");
  EXPECT_FALSE(r.connected);
  EXPECT_EQ(r.sequencenum, 0);
  // Left as they were: both lists, the directory count, the poll sequence number.
  EXPECT_EQ(r.serveurs, (std::vector<std::string>{"https://m1/", "https://m2/"}));
  EXPECT_EQ(r.serveursannuaire, std::vector<std::string>{"https://a1/"});
  EXPECT_EQ(r.nbserannuaire, 1);
  EXPECT_EQ(r.checksequencenum, 8);
  EXPECT_EQ(r.tolmail, kIdentity);
}

TEST_F(Attempt, ARunWhoseStageIsNotOneDoesNothing) {
  for (int64_t stage : {0, 50, 60, 100, 101}) {
    thread.initcreate();
    {
      semholder hold(w);
      w.fsemaphore->fserveurs = {"https://m1/"};
      w.fsemaphore->fnbser = 1;
    }
    thread.finitetape = stage;
    thread.Run();
    thread.join();
    EXPECT_EQ(thread.finitetape, stage);
    EXPECT_TRUE(service.requests().empty()) << stage;
    EXPECT_EQ(record().nbser, 1) << stage;
    EXPECT_EQ(record().serveurs, std::vector<std::string>{"https://m1/"}) << stage;
    EXPECT_TRUE(spy->programs().empty()) << stage;
  }
}

TEST_F(Attempt, StaysBusyUntilTheLoginEndsEvenWithoutUsableDiscoveryLists) {
  // Both endpoints give a message server but no directory; the login still runs, and the stage
  // says busy all along, so the loop cannot start another attempt over it.
  for (const char* d : {"d1", "d2"}) {
    ASSERT_TRUE(command({{"cmd", "discovery"},
                         {"endpoint", d},
                         {"servers", {"m1"}},
                         {"directories", nlohmann::json::array()}})
                    .value("ok", false));
  }
  // The login's answer is held while the stage is looked at.
  behave({{"server", "m1"}, {"mode", "hold"}, {"endpoint", "veskconnect.php"}, {"count", 1}});
  start();
  ASSERT_TRUE(eventually([&] { return service.asked("m1", "veskconnect.php") == 1; }));
  EXPECT_TRUE(thread.isbusy());
  EXPECT_EQ(thread.finitetape, 1);
  command({{"cmd", "release"}});
  thread.join();
  EXPECT_EQ(thread.finitetape, 100);
  EXPECT_FALSE(thread.isbusy());
  EXPECT_TRUE(thread.isconnected());
  EXPECT_EQ(thread.getnbserv(), 1);
  EXPECT_EQ(record().nbserannuaire, 0);
}

TEST_F(Attempt, DisconnectDuringASlowLoginLeavesTheRecordDisconnected) {
  // The service holds the login's reply; the disconnect comes while it is on its way.
  behave({{"server", "m1"}, {"mode", "hold"}, {"endpoint", "veskconnect.php"}, {"count", 1}});
  start();
  ASSERT_TRUE(eventually([&] { return service.asked("m1", "veskconnect.php") == 1; }));
  {
    const RecordCopy r = record();
    ASSERT_FALSE(r.connected) << "the reply came before the disconnect";
    ASSERT_TRUE(thread.isbusy());
  }
  disconnect();
  command({{"cmd", "release"}});
  thread.join();
  const RecordCopy r = record();
  EXPECT_FALSE(r.connected);
  EXPECT_EQ(r.connexionid, "");
  EXPECT_EQ(thread.finitetape, 0);
  // The old login did go through on the service's side and its reply was read.
  EXPECT_TRUE(log("logins")[0]["accepted"].get<bool>());
  EXPECT_EQ(spy->count("tolvenaraes"), 1u);

  // The next attempt is not held back by the old one.
  EXPECT_EQ(attempt(), 100);
  EXPECT_TRUE(record().connected);
}

TEST_F(Attempt, DisconnectBetweenTheReplyAndItsWriteBackChangesNothing) {
  // The disconnect comes while the accepted reply is being decrypted, before the write-back.
  int64_t attemptseen = -1;
  spy->after = [&](const std::string& name, const std::vector<std::string>&, VeskProcessResult&) {
    if (name != "tolvenaraes") return;
    disconnect();
    attemptseen = record().attempt;
  };
  start();
  thread.join();
  EXPECT_EQ(attemptseen, 1);
  const RecordCopy r = record();
  EXPECT_FALSE(r.connected);
  EXPECT_EQ(r.connexionid, "");
  EXPECT_EQ(thread.finitetape, 0);
}

TEST_F(Attempt, DisconnectDuringDiscoveryStopsTheAttemptBeforeAnyWrite) {
  ASSERT_TRUE(
      command(
          {{"cmd", "discovery"}, {"endpoint", "d1"}, {"servers", {"m1"}}, {"directories", {"a1"}}})
          .value("ok", false));
  // The discovery's answer is held until the attempt has ended.
  behave({{"server", "d1"}, {"mode", "hold"}});
  {
    semholder hold(w);
    w.fsemaphore->fserveurs = {"https://ancien/"};
  }
  start();
  ASSERT_TRUE(eventually([&] { return !service.requests("d1").empty(); }));
  ASSERT_TRUE(thread.isbusy());
  disconnect();
  command({{"cmd", "release"}});
  thread.join();
  const RecordCopy r = record();
  EXPECT_EQ(r.nbser, 0);
  EXPECT_EQ(r.serveurs, std::vector<std::string>{"https://ancien/"});
  EXPECT_EQ(thread.finitetape, 0);
  // Neither the second endpoint nor any message server was asked.
  EXPECT_EQ(asked(), std::vector<std::string>{"d1 getvesk2.php"});
  EXPECT_TRUE(log("logins").empty());
}

TEST_F(Attempt, DisconnectWhileAskingTheServerTimeSendsNoFurtherRequest) {
  // Long enough for the discovery's answer on a loaded machine; the silent server waits it out.
  thread.ftimeout = std::chrono::seconds(10);
  behave({{"server", "m1"}, {"mode", "silent"}, {"endpoint", "veskgettime.php"}});
  start();
  ASSERT_TRUE(eventually([&] { return !service.requests("m1").empty(); }));
  disconnect();
  thread.join();
  EXPECT_EQ(thread.finitetape, 0);
  EXPECT_FALSE(record().connected);
  // Without the disconnect m2 would give the time and the login would follow.
  EXPECT_EQ(asked(), (std::vector<std::string>{"d1 getvesk2.php", "m1 veskgettime.php"}));
  EXPECT_TRUE(spy->programs().empty());
}

TEST_F(Attempt, TheStopFlagEndsTheAttemptWithoutFurtherRequests) {
  thread.ftimeout = std::chrono::seconds(60);
  behave({{"server", "d1"}, {"mode", "silent"}});
  start();
  ASSERT_TRUE(eventually([&] { return !service.requests("d1").empty(); }));
  stop = true;
  thread.join();
  EXPECT_EQ(thread.finitetape, 50);
  EXPECT_EQ(asked(), std::vector<std::string>{"d1 getvesk2.php"});
}

TEST_F(Attempt, AppendLogFileAddsDatedLinesToVeskLog) {
  w.fclock = std::make_unique<FakeClock>(2030, 1, 2, 3, 4, 5);
  thread.AppendLogFile("connexion", "r\xc3\xa9ussie");
  thread.AppendLogFile("deux", "");
  std::ifstream in(documents / "vesk.log", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "2030-01-02 03:04:05\tconnexion\tr\xc3\xa9ussie\n2030-01-02 03:04:05\tdeux\t\n");
  EXPECT_FALSE(std::filesystem::exists(documents / "vesk2.log"));
}

TEST_F(Attempt, AStartWaitsForThePreviousRunToReturn) {
  // The service holds the first attempt's login reply; a disconnect overtakes it, and the next
  // start comes at once. The new run may begin only once the old one has returned: while the old
  // run decrypts its reply, the new one has not yet asked discovery.
  behave({{"server", "m1"}, {"mode", "hold"}, {"endpoint", "veskconnect.php"}, {"count", 1}});
  size_t discoveriesatdecryption = 0;
  spy->after = [&](const std::string& name, const std::vector<std::string>&, VeskProcessResult&) {
    if (name == "tolvenaraes" && discoveriesatdecryption == 0) {
      discoveriesatdecryption = service.requests("d1").size();
    }
  };
  start();
  ASSERT_TRUE(eventually([&] { return service.asked("m1", "veskconnect.php") == 1; }));
  disconnect();
  command({{"cmd", "release"}});
  start();
  // Run returned: the old run has returned before it, its reply decrypted and discarded.
  EXPECT_EQ(spy->count("tolvenaraes"), 1u);
  EXPECT_EQ(discoveriesatdecryption, 1u);
  thread.join();
  EXPECT_EQ(thread.finitetape, 100);
  const auto logins = log("logins");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(record().connexionid, logins[1]["id"].get<std::string>());
  EXPECT_NE(record().password, logins[0]["pw"].get<std::string>());
}

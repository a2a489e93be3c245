// The acknowledgement queue, its batches to the stand-in service and the confirmations.
#include "SendSupport.h"
#include "threadcheck.h"

using sendtest::entries;
using sendtest::readfile;
using sendtest::writefile;

namespace {

class AckTest : public SendTest {
 protected:
  // A message queued by the service for "moi"; its id.
  std::string received() {
    const auto answer = service.command({{"cmd", "queue"}, {"to", "moi"}, {"from", "bob"}, {"text", "x"}});
    return answer["mid"];
  }
  std::set<std::string> queue() { return entries(w.fackfolder); }
  // One batch, from start to harvest; the service's log entry of it.
  nlohmann::json batch() {
    // Counted first so that a test can call batch twice and still see exactly one new entry each
    // time.
    const size_t before = log("acks").size();
    w.ackssend();
    EXPECT_TRUE(ackreplied());
    w.ackconfirmed();
    // vie is not called here, so the state is put back by hand; a worker left at 10 would keep the
    // next ackssend from starting.
    w.fthreadack->fetape = 100;
    const auto acks = log("acks");
    EXPECT_EQ(acks.size(), before + 1);
    // The failed expectation above does not stop the function, and back() on an empty array is
    // undefined.
    return acks.empty() ? nlohmann::json() : acks.back();
  }
  // The worker's batch marked as sent under the session of now, as preparepayload marks it.
  void thissession() {
    // The session fields are read under the semaphore, which is released on return, before confirm
    // calls ackconfirmed.
    semholder hold(w);
    w.fthreadack->fattempt = w.fsemaphore->fattempt;
    w.fthreadack->fconnexionid = w.fsemaphore->fconnexionid;
  }
  // The harvest of a reply holding clear, enciphered under the connection password.
  void confirm(const std::string& clear) {
    thissession();
    // The error code travels in clear ahead of the enciphered list of confirmed ids.
    w.fthreadack->fresult = "<ERR>0</ERR>" + w.aesutil(clear, password(), 0);
    w.fthreadack->fetape = 10;
    w.ackconfirmed();
  }
};

TEST_F(AckTest, EveryReceivedIdIsQueuedAsItsOwnFile) {
  w.ack("1001");
  w.ack("1002");
  w.ack("1001");
  EXPECT_EQ(queue(), (std::set<std::string>{"1001.ack", "1002.ack"}));
  EXPECT_EQ(readfile(w.fackfolder / "1001.ack"), "<A>1001</A>");
}

TEST_F(AckTest, TheLoopQueuesSendsAndDeletesTheAcknowledgementsOfAPoll) {
  const std::string a = received(), b = received();
  w.viecheck();
  ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
  // One tick takes the poll in, queues its ids and starts the batch.
  w.vie();
  EXPECT_EQ(queue(), (std::set<std::string>{a + ".ack", b + ".ack"}));
  ASSERT_TRUE(ackreplied());
  const auto acks = log("acks");
  ASSERT_EQ(acks.size(), 1u);
  // The later id comes first because a batch lists the files in reverse name order.
  EXPECT_EQ(acks[0]["clear"], "<A>" + b + "</A><A>" + a + "</A><QTE>2</QTE>");
  // The next tick applies the confirmations.
  w.vie();
  EXPECT_EQ(w.fthreadack->fetape.load(), 100);
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(service.command({{"cmd", "queued"}, {"to", "moi"}})["mids"].empty());
  // With the queue empty, later ticks post nothing.
  w.vie();
  // Joining first means that a batch started by mistake would already be in the log when it is
  // counted.
  w.fthreadack->join();
  EXPECT_EQ(log("acks").size(), 1u);
}

TEST_F(AckTest, OnlyDecimalIdsBecomeFileNames) {
  // The twenty nines are all digits but exceed the largest 64-bit value, 18446744073709551615, so
  // a digits-only check would not be enough.
  for (const char* id : {"", "../x", "12/13", "-5", "1e3", "12.ack", " 12", "99999999999999999999", ".", "x"}) {
    w.ack(id);
  }
  EXPECT_TRUE(queue().empty());
  // The parent folder is listed too, since "../x" would put its file beside the queue, not in it.
  EXPECT_EQ(entries(w.fveskfolder), (std::set<std::string>{"Conversations", "TmpAck"}));
}

TEST_F(AckTest, ABatchListsTheFilesInReverseNameOrderWithTheirCount) {
  const std::string a = received(), b = received(), c = received();
  // Queued in an order that is neither ascending nor descending, so the expected order can't come
  // from the order of creation.
  for (const std::string& id : {b, c, a}) w.ack(id);
  const auto entry = batch();
  EXPECT_EQ(entry["clear"], "<A>" + c + "</A><A>" + b + "</A><A>" + a + "</A><QTE>3</QTE>");
  EXPECT_TRUE(entry["qte_ok"].get<bool>());
  EXPECT_TRUE(entry["layout_ok"].get<bool>());
  EXPECT_TRUE(entry["accepted"].get<bool>());
  EXPECT_TRUE(queue().empty());
}

TEST_F(AckTest, AnUnconfirmedFileGoesAgainInTheNextBatch) {
  const std::string known = received();
  w.ack(known);
  w.ack("999");  // never queued by the service: never confirmed
  auto entry = batch();
  EXPECT_EQ(entry["confirmed"], nlohmann::json::array({known}));
  EXPECT_EQ(queue(), std::set<std::string>{"999.ack"});
  entry = batch();
  EXPECT_EQ(entry["clear"], "<A>999</A><QTE>1</QTE>");
  EXPECT_EQ(queue(), std::set<std::string>{"999.ack"});
}

TEST_F(AckTest, EmptyAndHiddenFilesAreNeitherSentNorCounted) {
  writefile(w.fackfolder / "5.ack", "");
  // This one has content, so only its hidden name keeps it out of the batch.
  writefile(w.fackfolder / ".ack", "<A></A>");
  writefile(w.fackfolder / ".DS_Store", "x");
  EXPECT_FALSE(w.ackssend());
  EXPECT_EQ(w.fthreadack->fetape.load(), 0);
  w.ack("7");
  const auto entry = batch();
  EXPECT_EQ(entry["clear"], "<A>7</A><QTE>1</QTE>");
  // 7.ack was sent but stays, because the service never queued a message 7 and so does not confirm
  // it.
  EXPECT_EQ(queue(), (std::set<std::string>{"5.ack", ".ack", ".DS_Store", "7.ack"}));
}

TEST_F(AckTest, AnEmptyQueueStartsNothing) {
  w.fthreadack->fetape = 100;
  EXPECT_FALSE(w.ackssend());
  EXPECT_EQ(w.fthreadack->fetape.load(), 100);
  w.fthreadack->join();
  EXPECT_TRUE(log("acks").empty());
}

TEST_F(AckTest, NoBatchStartsOverAnUnharvestedReply) {
  w.ack("7");
  // Starting a batch now would overwrite the reply and lose its confirmations.
  w.fthreadack->fetape = 10;
  w.fthreadack->fresult = "gard\xC3\xA9";
  w.ackssend();
  EXPECT_EQ(w.fthreadack->fetape.load(), 10);
  EXPECT_EQ(w.fthreadack->fresult, "gard\xC3\xA9");
}

TEST_F(AckTest, TheWorkersTakeTheirTimeOutsFromTheCore) {
  EXPECT_EQ(w.fthreadack->ftimeout, w.facktimeout);
  // A core without the fixture's settings shows the default time-outs, which createworkers hands
  // to the workers.
  FakeCore fresh;
  EXPECT_EQ(fresh.facktimeout, std::chrono::milliseconds(5000));
  fresh.createworkers();
  EXPECT_EQ(fresh.fthreadack->ftimeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(fresh.fthreadsend->ftimeout, std::chrono::milliseconds(10000));
}

TEST_F(AckTest, AConfirmationDeletesExactlyTheConfirmedFiles) {
  // "0012" and "12" are the same number but different files: a confirmation matches the text of
  // the id. 77 has no file and is passed over.
  for (const char* id : {"12", "13", "14", "0012"}) w.ack(id);
  confirm("<A>13</A><A></A><A>12</A><A>77</A>");
  EXPECT_EQ(queue(), (std::set<std::string>{"14.ack", "0012.ack"}));
}

TEST_F(AckTest, HostileConfirmationsDeleteNothingOutsideTheQueue) {
  writefile(w.fveskfolder / "x.ack", "dehors");
  writefile(w.fackfolder / ".ack", "<A></A>");
  // 15 is a valid id, but its entry is a folder, which a plain filesystem remove would delete when
  // empty.
  std::filesystem::create_directory(w.fackfolder / "15.ack");
  w.ack("14");
  confirm("<A>../x</A><A></A><A>.</A><A>/etc/passwd</A><A>14/../../x</A><A>15</A>");
  EXPECT_EQ(readfile(w.fveskfolder / "x.ack"), "dehors");
  EXPECT_EQ(queue(), (std::set<std::string>{".ack", "15.ack", "14.ack"}));
}

TEST_F(AckTest, OnlyTheFirstThousandConfirmationsAreApplied) {
  w.ack("1");
  w.ack("2");
  std::string clear = "<A>1</A>";
  // One id before and 999 here make 1000, so the id 2 is the 1001st and is left. Repeated ids
  // without a file count towards the limit.
  for (int i = 0; i < 999; ++i) clear += "<A>5000</A>";
  clear += "<A>2</A>";
  confirm(clear);
  EXPECT_EQ(queue(), std::set<std::string>{"2.ack"});
}

TEST_F(AckTest, AReplyUnderAnotherPasswordConfirmsNothing) {
  w.ack("12");
  // With the session matching, only the wrong password can be what stops the confirmation.
  thissession();
  w.fthreadack->fresult = "<ERR>0</ERR>" + w.aesutil("<A>12</A>", std::string(64, 'A'), 0);
  w.ackconfirmed();
  w.fthreadack->fresult = "";
  w.ackconfirmed();
  EXPECT_EQ(queue(), std::set<std::string>{"12.ack"});
}

// A batch's reply that comes after its session ended (another identity's queue, maybe, now)
// confirms nothing: the files left go in a later batch.
TEST_F(AckTest, AReplyOfAnEndedSessionConfirmsNothing) {
  w.ack("12");
  w.ack("13");
  for (const char* change : {"attempt", "login"}) {
    SCOPED_TRACE(change);
    thissession();
    {
      // The inner block releases the semaphore before ackconfirmed runs. Each round starts again
      // from a matching session, so just one of the two fields differs.
      semholder hold(w);
      if (std::string(change) == "attempt") {
        w.fsemaphore->fattempt += 1;
      } else {
        w.fthreadack->fconnexionid += "0";
      }
    }
    w.fthreadack->fresult = "<ERR>0</ERR>" + w.aesutil("<A>12</A><A>13</A>", password(), 0);
    w.ackconfirmed();
    EXPECT_EQ(queue(), (std::set<std::string>{"12.ack", "13.ack"}));
  }
}

}  // namespace

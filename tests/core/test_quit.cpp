// A program that hangs holds neither a start nor a close: the kept messages are retried while
// the window answers, and the close ends every program under way. The quit must come well before
// the program's own 60-s limit; the close's promise (3 s) is checked end to end, where a loaded
// machine's slowness is not this test's business.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "CoreFixture.h"
#include "HangingProgram.h"
#include "threadaside.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

class QuitTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w.tools = service.makecomponents(root.path());
    earlierrun("alice", "");
    usablekey("alice", "secret");
  }

  // The program hangs on an input that holds marker (on every input when marker is empty).
  HangingProgram hangs(const std::string& program, const std::string& marker) {
    return HangingProgram(w.tools, program, marker, root.path());
  }

  // The window's close and the program's quit (its workers stopped), in seconds.
  double closeandquit() {
    const auto closed = std::chrono::steady_clock::now();
    w.Event_Close();
    w.stopworkers();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    std::printf("the quit ended %.3f s after the close\n", took);
    return took;
  }

  int status = -1;
};

TEST_F(QuitTest, AKeptMessageTheAesProgramHangsOnHoldsNeitherTheStartNorTheClose) {
  const HangingProgram program = hangs("tolvenaraes", "BLOQUE");
  const auto aside = documents / "Vesk" / "MisDeCote";
  const std::string record = keepdecipheredaside(aside);
  const std::string hung = "<M><MID>1002</MID><F>bob</F><D>alice</D><AT>2026-01-01 10:01:00</AT><DA><IV>00</IV><AE>"
                           "BLOQUE</AE></DA><G></G><TX>0</TX></M><PW>" +
                           std::string(64, 'A') + "</PW>";
  Window1Store::writeFileContent(aside, "000001002.xml", hung, false);

  // The start returns while the program hangs on the second one, and the ticks store the first.
  ASSERT_TRUE(w.Event_Open(status));
  const long pid = program.pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ticks(w, [&] { return !std::filesystem::exists(aside / "000001001.xml"); }));
  EXPECT_EQ(Window1Store::getFileContent(documents / "Vesk" / "Conversations" / "bob", "000001001.vesk"), record);
  EXPECT_FALSE(HangingProgram::gone(pid));

  EXPECT_LT(closeandquit(), 30.0);
  EXPECT_TRUE(eventually([&] { return HangingProgram::gone(pid); }));
  // Kept for the next start, and nothing told of a run the quit ended.
  EXPECT_EQ(Window1Store::getFileContent(aside, "000001002.xml"), hung);
  for (const std::string& told : w.takenotices()) EXPECT_EQ(told.find("toujours"), std::string::npos) << told;
}

TEST_F(QuitTest, ASignatureProgramHangingDuringTheLoginHoldsNotTheClose) {
  const HangingProgram program = hangs("tolvenarsign", "");
  ASSERT_TRUE(w.Event_Open(status));
  const long pid = program.pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
  EXPECT_LT(closeandquit(), 30.0);
  EXPECT_TRUE(eventually([&] { return HangingProgram::gone(pid); }));
  // The login ended without a session, and started no other program after the quit.
  EXPECT_FALSE(w.fthreadveskconnexion->running());
  semholder hold(w);
  EXPECT_FALSE(w.fsemaphore->fconnected);
}

// A quit signal while the send's block is enciphered (on the main thread): nothing goes, and the
// close keeps the message as the composer held it, text and picture, for the next start.
TEST_F(QuitTest, ASendWhoseEnciphermentTheQuitEndedIsKeptUnsent) {
  std::filesystem::create_directories(documents / "Vesk" / "Conversations" / "bob");
  const std::filesystem::path picture = root.path() / "scanner.png";
  const std::string bytes = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, 's');
  std::ofstream(picture, std::ios::binary) << bytes;
  const std::string text = "Le compte rendu du scanner, envoy\xC3\xA9 \xC3\xA0 la d\xC3\xA9" "connexion";
  // Only the send's block holds <DS>.
  const HangingProgram program = hangs("tolvenaraes", "<DS>");
  ASSERT_TRUE(w.Event_Open(status));
  ASSERT_TRUE(ticks(w, [&] {
    semholder hold(w);
    return w.fsemaphore->fconnected;
  }));
  ASSERT_TRUE(w.selectname("bob"));
  w.listconversations_Change();
  w.setcurrentpj(picture);
  w.setcontroltext(VeskControl::messagetosend, text);
  std::thread logout([&] {
    if (program.pid() > 0) VeskPosixProcessRunner::quitsignalled();
  });
  w.PushButtonSend_Action();
  logout.join();
  EXPECT_FALSE(w.fthreadsend->isbusy());
  EXPECT_EQ(w.beeps, 0);
  w.Event_Close();
  w.stopworkers();

  EXPECT_TRUE(service.command({{"cmd", "sent"}})["sent"].empty());
  const std::optional<VeskUnconfirmedSend> kept = w.unconfirmedsend("alice");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->destination, "bob");
  EXPECT_EQ(kept->text, text);
  EXPECT_EQ(Window1Store::getFileContent(kept->picture.parent_path(), kept->picture.filename().string()), bytes);
}

}  // namespace

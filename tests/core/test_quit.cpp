// A program that hangs holds neither a start nor a close: the kept messages are retried while
// the window answers, and the quit ends every program under way. The close's limit (the
// program ends within 3 s of it) is measured from the close.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoreFixture.h"
#include "threadaside.h"
#include "threadveskconnexion.h"

namespace {

class QuitTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w.tools = service.makecomponents(root.path());
    pidfile = root.path() / "hung.pid";
    earlierrun("alice", "");
    usablekey("alice", "secret");
  }

  // Puts a script in place of a program of the components folder: it hangs (its pid in pidfile)
  // when its input file holds marker, or always when marker is empty; else it runs the program.
  void hangs(const std::string& program, const std::string& marker) {
    const std::filesystem::path tools(w.tools);
    const std::filesystem::path real = root.path() / ("real-" + program);
    std::filesystem::rename(tools / program, real);
    std::ofstream out(tools / program);
    out << "#!/bin/sh\n"
        << "in=; prev=\n"
        << "for a in \"$@\"; do [ \"$prev\" = -f ] && in=$a; prev=$a; done\n"
        << "if [ -z '" << marker << "' ] || grep -q '" << marker << "' \"$in\" 2>/dev/null; then\n"
        << "  echo $$ > '" << pidfile.string() << "'; exec sleep 600\n"
        << "fi\n"
        << "exec '" << real.string() << "' \"$@\"\n";
    out.close();
    std::filesystem::permissions(tools / program, std::filesystem::perms::owner_all);
  }

  // The hung program's pid once it runs.
  long hungpid() {
    long pid = 0;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(pidfile);
      return static_cast<bool>(in >> pid) && pid > 0;
    }));
    return pid;
  }

  static bool gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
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

  std::filesystem::path pidfile;
  int status = -1;
};

TEST_F(QuitTest, AKeptMessageTheAesProgramHangsOnHoldsNeitherTheStartNorTheClose) {
  hangs("tolvenaraes", "BLOQUE");
  const auto aside = documents / "Vesk" / "MisDeCote";
  const std::string record = keepdecipheredaside(aside);
  const std::string hung = "<M><MID>1002</MID><F>bob</F><D>alice</D><AT>2026-01-01 10:01:00</AT><DA><IV>00</IV><AE>"
                           "BLOQUE</AE></DA><G></G><TX>0</TX></M><PW>" +
                           std::string(64, 'A') + "</PW>";
  Window1Store::writeFileContent(aside, "000001002.xml", hung, false);

  // The start returns while the program hangs on the second one, and the ticks store the first.
  ASSERT_TRUE(w.Event_Open(status));
  const long pid = hungpid();
  ASSERT_TRUE(ticks(w, [&] { return !std::filesystem::exists(aside / "000001001.xml"); }));
  EXPECT_EQ(Window1Store::getFileContent(documents / "Vesk" / "Conversations" / "bob", "000001001.vesk"), record);
  EXPECT_FALSE(gone(pid));

  EXPECT_LT(closeandquit(), 3.0);
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
  // Kept for the next start, and nothing told of a run the quit ended.
  EXPECT_EQ(Window1Store::getFileContent(aside, "000001002.xml"), hung);
  for (const std::string& told : w.takenotices()) EXPECT_EQ(told.find("toujours"), std::string::npos) << told;
}

TEST_F(QuitTest, ASignatureProgramHangingDuringTheLoginHoldsNotTheClose) {
  hangs("tolvenarsign", "");
  ASSERT_TRUE(w.Event_Open(status));
  const long pid = hungpid();
  EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
  EXPECT_LT(closeandquit(), 3.0);
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
  // The login ended without a session, and started no other program after the quit.
  EXPECT_FALSE(w.fthreadveskconnexion->running());
  semholder hold(w);
  EXPECT_FALSE(w.fsemaphore->fconnected);
}

}  // namespace

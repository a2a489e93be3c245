// The main window's start-up: folders, preference file, keys, key password, list, workers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreFixture.h"
#include "threadack.h"
#include "threadaside.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

std::string contentof(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StartupTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w.tools = service.makecomponents(root.path());
  }

  // A preference file as an earlier run left it.
  void preferences(const std::string& identity, const std::string& lastconversation) {
    earlierrun(identity, lastconversation, [](FakeCore& earlier) {
      {
        semholder hold(earlier);
        earlier.fsemaphore->flastidreceivedok = 1200;
      }
      earlier.fprefrxsound = false;
    });
  }

  // What the preferences window's OK writes into the record.
  void choose(const std::string& identity, const std::string& password) {
    semholder hold(w);
    w.fsemaphore->ftolmail = identity;
    w.fsemaphore->fcertpassword = password;
  }

  std::string record(std::string typconnexionsdata::*field) {
    semholder hold(w);
    return (*w.fsemaphore).*field;
  }

  // A file where a folder should be.
  void blocker(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  int status = -1;
};

TEST_F(StartupTest, FirstStartMakesTheFoldersAndCancelEndsWithZero) {
  w.onprefwindow = [&](bool duringinit) {
    EXPECT_TRUE(duringinit);
    // Nothing runs yet while the window is open.
    EXPECT_FALSE(w.fthreadveskconnexion);
    w.foktorun = false;  // the window's Cancel at start-up
  };
  EXPECT_FALSE(w.Event_Open(status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w.prefwindows, std::vector<bool>{true});
  for (const char* folder : {"TOLVENAR2/Clefs2", "Vesk/TmpAck", "Vesk/Conversations"}) {
    EXPECT_TRUE(std::filesystem::is_directory(documents / folder)) << folder;
  }
  EXPECT_EQ(std::filesystem::status(documents / "Vesk").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_regular_file(documents / "Vesk" / "Vesk.pref"));
  EXPECT_FALSE(w.fthreadveskconnexion);
  EXPECT_FALSE(w.fthreadcheck);
  EXPECT_TRUE(w.messageboxes.empty());
}

TEST_F(StartupTest, StartTakesFromOthersWhatEarlierRunsLeftReadable) {
  preferences("alice", "Dr Roux");
  const auto vesk = documents / "Vesk";
  const auto conversation = vesk / "Conversations" / "Dr Roux";
  std::filesystem::create_directories(conversation);
  std::ofstream(conversation / "000000001.vesk") << "<ID>1</ID>";
  std::ofstream(documents / "ailleurs.txt") << "x";
  using std::filesystem::perms;
  auto set = [](const std::filesystem::path& p, perms m) { std::filesystem::permissions(p, m); };
  for (const auto& folder : {vesk, vesk / "Conversations", vesk / "TmpAck", conversation}) set(folder, perms(0755));
  set(vesk / "Vesk.pref", perms(0644));
  set(conversation / "000000001.vesk", perms(0664));
  set(documents / "ailleurs.txt", perms(0644));

  w.onprefwindow = [&](bool) { w.foktorun = false; };
  w.Event_Open(status);
  auto mode = [](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p).permissions() & perms::all;
  };
  for (const auto& folder : {vesk, vesk / "Conversations", vesk / "TmpAck", conversation}) {
    EXPECT_EQ(mode(folder), perms::owner_all) << folder;
  }
  EXPECT_EQ(mode(vesk / "Vesk.pref"), perms(0600));
  EXPECT_EQ(mode(conversation / "000000001.vesk"), perms(0600));
  // Only the client's own folder is narrowed.
  EXPECT_EQ(mode(documents / "ailleurs.txt"), perms(0644));
}

// One client per data folder: a second start while the first runs, in another process, tells
// the user and ends without writing anything; once the first has ended (or was killed: the
// kernel drops its lock) the next start runs. The lock is on a regular file of the data folder,
// which a network file system carries to its server.
TEST_F(StartupTest, ASecondClientOnTheSameDataFolderEndsWithAClearMessage) {
  preferences("alice", "Dr Roux");
  const auto vesk = documents / "Vesk";
  int holding[2], ending[2];
  ASSERT_EQ(::pipe(holding), 0);
  ASSERT_EQ(::pipe(ending), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::close(ending[1]);
    const int lock = VeskLockDataFolder(vesk);
    const char held = lock >= 0 ? 'y' : 'n';
    char ignored;
    if (::write(holding[1], &held, 1) != 1 || ::read(ending[0], &ignored, 1) < 0) _exit(2);
    _exit(0);  // the lock goes with the process
  }
  char held = 0;
  ASSERT_EQ(::read(holding[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_TRUE(std::filesystem::is_regular_file(vesk / "Vesk.lock"));
  EXPECT_EQ(std::filesystem::status(vesk / "Vesk.lock").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  errno = 0;
  EXPECT_LT(VeskLockDataFolder(vesk), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);

  const std::string pref = contentof(vesk / "Vesk.pref");
  const auto modified = std::filesystem::last_write_time(vesk / "Vesk.pref");
  std::ofstream(vesk / "TmpAck" / ".vesktmp-a1B2c3") << "reste";
  w.onprefwindow = [&](bool) { ADD_FAILURE() << "the preferences window opened"; };
  EXPECT_FALSE(w.Event_Open(status));
  EXPECT_EQ(status, 1);
  ASSERT_EQ(w.messageboxes.size(), 1u);
  EXPECT_EQ(w.messageboxes[0], Window1Core::alreadyopentext(vesk));
  EXPECT_EQ(w.messageboxes[0].find("Vesk est d\xC3\xA9j\xC3\xA0 ouvert"), 0u) << w.messageboxes[0];
  EXPECT_NE(w.messageboxes[0].find(vesk.string()), std::string::npos);
  EXPECT_TRUE(w.prefwindows.empty());
  EXPECT_FALSE(w.fthreadveskconnexion);
  EXPECT_EQ(contentof(vesk / "Vesk.pref"), pref);
  EXPECT_EQ(std::filesystem::last_write_time(vesk / "Vesk.pref"), modified);
  // Not its to clean: the other client may be writing it.
  EXPECT_TRUE(std::filesystem::exists(vesk / "TmpAck" / ".vesktmp-a1B2c3"));

  ::close(ending[1]);
  int code = -1;
  ASSERT_EQ(::waitpid(first, &code, 0), first);
  for (int fd : {holding[0], holding[1], ending[0]}) ::close(fd);
  FakeCore next;
  next.documents = documents;
  next.tools = w.tools;
  next.onprefwindow = [&](bool) { next.foktorun = false; };
  int nextstatus = -1;
  next.Event_Open(nextstatus);
  EXPECT_EQ(nextstatus, 0);
  EXPECT_TRUE(next.messageboxes.empty());
  // And it holds the lock now, against another process.
  EXPECT_EQ(runinchild([&] { return VeskLockDataFolder(vesk) < 0 && errno == EWOULDBLOCK ? 0 : 1; }), 0);
}

// A lock the system cannot give (a file server without a lock manager: ENOLCK, which the kernel
// answers here in a process of its own whose lock calls a seccomp filter refuses) is no second
// client: the start-up goes on, and the user is told why in the status line and the log.
TEST_F(StartupTest, ALockErrorIsToldAndTheClientGoesOn) {
  preferences("alice", "");
  usablekey("alice", "secret");
  const auto vesk = documents / "Vesk";
  const int error = runinchild([&] {
    if (!refusefcntl(F_OFD_SETLK, ENOLCK)) return 255;
    const Window1Core::DataFolderLock lock = Window1Core::lockdatafolder(documents);
    return lock.fd < 0 ? lock.error : 0;
  });
  if (error == 255) GTEST_SKIP() << "no seccomp filter for this processor";
  ASSERT_EQ(error, ENOLCK);
  // The program hands what it met to the start-up, which takes no lock of its own.
  w.givelock({-1, error});
  ASSERT_TRUE(w.Event_Open(status));
  EXPECT_EQ(w.finstancelock, -1);
  EXPECT_TRUE(w.messageboxes.empty());
  w.vie();
  const std::string told = "Verrou impossible (" + std::string(std::strerror(ENOLCK)) + ") : dossier " + vesk.string();
  EXPECT_EQ(w.control(VeskControl::status).text.rfind(told, 0), 0u) << w.control(VeskControl::status).text;
  EXPECT_NE(contentof(documents / "vesk2.log").find(told), std::string::npos);
}

// The program takes the lock before any window exists and hands it to the start-up, which takes
// none of its own.
TEST_F(StartupTest, TheLockTakenBeforeTheWindowIsTheStartUps) {
  preferences("alice", "");
  usablekey("alice", "secret");
  const Window1Core::DataFolderLock lock = Window1Core::lockdatafolder(documents);
  ASSERT_GE(lock.fd, 0);
  w.givelock(lock);
  ASSERT_TRUE(w.Event_Open(status));
  EXPECT_EQ(w.finstancelock, lock.fd);
  EXPECT_TRUE(w.takenotices().empty());
  EXPECT_EQ(runinchild([&] { return VeskLockDataFolder(documents / "Vesk") < 0 && errno == EWOULDBLOCK ? 0 : 1; }),
            0);
}

// What interrupted atomic writes left is removed at start; nothing else.
TEST_F(StartupTest, LeftoverTemporaryFilesOfTheAtomicWritesAreRemoved) {
  preferences("alice", "");
  const auto vesk = documents / "Vesk";
  const auto bob = vesk / "Conversations" / "bob";
  std::filesystem::create_directories(bob);
  const std::vector<std::filesystem::path> leftovers = {
      vesk / ".vesktmp-Ab12Cd", bob / ".vesktmp-0123456789ab", vesk / "TmpAck" / ".vesktmp-zzzzzz"};
  const std::vector<std::filesystem::path> kept = {
      bob / "000001001.vesk", bob / ".vesktmp-toolongname", bob / "vesktmp-Ab12Cd", vesk / ".vesktmp-0123456789AB"};
  for (const auto& f : leftovers) std::ofstream(f) << "x";
  for (const auto& f : kept) std::ofstream(f) << "x";
  std::filesystem::create_directories(vesk / ".vesktmp-folder");
  w.onprefwindow = [&](bool) { w.foktorun = false; };
  w.Event_Open(status);
  for (const auto& f : leftovers) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_TRUE(std::filesystem::is_directory(vesk / ".vesktmp-folder"));
}

TEST_F(StartupTest, FirstStartWithAnIdentityChosenRunsOn) {
  w.onprefwindow = [&](bool) { choose("alice", "motdepasse"); };
  ASSERT_TRUE(w.Event_Open(status));
  EXPECT_EQ(w.prefwindows, std::vector<bool>{true});
  EXPECT_EQ(w.control(VeskControl::status).text, "Connexion en cours...    alice");
  EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0xFF8888u);
  EXPECT_EQ(w.control(VeskControl::versionlabel).text, "V 2.0.7");
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
  EXPECT_EQ(record(&typconnexionsdata::fcertpassword), "motdepasse");

  // The four workers exist; the connection thread was started, the others are idle.
  ASSERT_TRUE(w.fthreadveskconnexion && w.fthreadcheck && w.fthreadsend && w.fthreadack);
  EXPECT_NE(w.fthreadveskconnexion->finitetape.load(), 0);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 0);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  EXPECT_EQ(w.fthreadack->fetape.load(), 0);

  // The identity chosen was saved.
  FakeCore later;
  later.setupfolders(documents);
  later.LoadPreferences();
  semholder hold(later);
  EXPECT_EQ(later.fsemaphore->ftolmail, "alice");
}

TEST_F(StartupTest, RecordStartValues) {
  w.device = "02:42:ac:11:00:02";
  w.host = "poste 7\n";
  w.onprefwindow = [&](bool) { choose("alice", "pw"); };
  {
    // Values a previous life of the record might hold.
    semholder hold(w);
    w.fsemaphore->fconnected = true;
    w.fsemaphore->fpassword = "X";
    w.fsemaphore->fsequencenum = 9;
    w.fsemaphore->fproduction = 0;
    w.fsemaphore->fnbserannuaire = 4;
  }
  ASSERT_TRUE(w.Event_Open(status));
  semholder hold(w);
  const typconnexionsdata& r = *w.fsemaphore;
  EXPECT_FALSE(r.fconnected);
  EXPECT_EQ(r.fpassword, "");
  EXPECT_EQ(r.fpasswordpagesperso, "");
  // Start-up sets 1 for both, then the connection thread's start resets them to 0.
  EXPECT_EQ(r.fsequencenum, 0);
  EXPECT_EQ(r.fproduction, 0);
  EXPECT_EQ(r.fnbserannuaire, 0);
  EXPECT_EQ(r.flastidreceivedok, -1);
  EXPECT_EQ(r.flastackid, -1);
  EXPECT_EQ(r.flastidsentok, -1);
  EXPECT_EQ(r.fuid, "02:42:ac:11:00:02");
  EXPECT_EQ(r.fcomputername, "poste 7\n");
  EXPECT_EQ(r.fcurrentpemserveur, "serveur.vesk.a.118.pem");
  EXPECT_EQ(r.fcurrentplateforme, 1);
  EXPECT_EQ(w.ftolvenarexefilepath, w.tools);
  EXPECT_EQ(w.ftolsignexefile, root.path() / "VeskComposants");
  EXPECT_TRUE(w.fprefnotif && w.fprefrxsound && w.fprefsendbip);
}

TEST_F(StartupTest, KeyFolderThatCannotBeMadeEndsWithOneAndNoDataFolder) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"file TOLVENAR2", [&] { blocker(documents / "TOLVENAR2"); }},
      {"file Clefs2", [&] { blocker(documents / "TOLVENAR2" / "Clefs2"); }},
      {"no Documents", [&] { w.documents = root.path() / "absent"; }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(documents);
    w.documents = documents;
    w.messageboxes.clear();
    w.prefwindows.clear();
    c.arrange();
    testing::internal::CaptureStderr();
    status = -1;
    EXPECT_FALSE(w.Event_Open(status)) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.what;
    ASSERT_EQ(w.messageboxes.size(), 1u) << c.what;
    EXPECT_EQ(w.messageboxes[0].rfind("Vesk ne peut pas démarrer : ", 0), 0u) << w.messageboxes[0];
    EXPECT_EQ(err, w.messageboxes[0] + "\n");
    EXPECT_FALSE(std::filesystem::exists(documents / "Vesk")) << c.what;
    EXPECT_TRUE(w.prefwindows.empty()) << c.what;
    EXPECT_FALSE(w.fthreadveskconnexion) << c.what;
  }
}

TEST_F(StartupTest, DataFolderThatCannotBeMadeEndsWithOneAfterThePreferences) {
  const std::vector<std::string> blocked = {"Vesk", "Vesk/TmpAck", "Vesk/Conversations"};
  for (const std::string& b : blocked) {
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(documents);
    w.messageboxes.clear();
    w.prefwindows.clear();
    blocker(documents / b);
    w.onprefwindow = [&](bool) { choose("alice", "pw"); };
    testing::internal::CaptureStderr();
    status = -1;
    EXPECT_FALSE(w.Event_Open(status)) << b;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << b;
    ASSERT_EQ(w.messageboxes.size(), 1u) << b;
    EXPECT_NE(w.messageboxes[0].find((documents / b).string()), std::string::npos) << w.messageboxes[0];
    EXPECT_EQ(err, w.messageboxes[0] + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(documents / "TOLVENAR2" / "Clefs2")) << b;
    // The preferences still come first, then the program ends.
    EXPECT_EQ(w.prefwindows, std::vector<bool>{true}) << b;
    EXPECT_FALSE(w.fthreadveskconnexion) << b;
  }
  // The folder after a failed one is made all the same.
  EXPECT_TRUE(std::filesystem::is_directory(documents / "Vesk" / "TmpAck"));
}

TEST_F(StartupTest, CancelWithFoldersThatFailedStillEndsWithOne) {
  blocker(documents / "Vesk" / "Conversations");
  w.onprefwindow = [&](bool) { w.foktorun = false; };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.Event_Open(status));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(w.messageboxes.size(), 1u);
}

TEST_F(StartupTest, IdentityWithKeyAndKeyChainPasswordOpensNoWindow) {
  preferences("alice", "");
  usablekey("alice", "secret");
  ASSERT_TRUE(w.Event_Open(status));
  EXPECT_TRUE(w.prefwindows.empty());
  EXPECT_EQ(record(&typconnexionsdata::fcertpassword), "secret");
  EXPECT_EQ(record(&typconnexionsdata::ftolmail), "alice");
  EXPECT_EQ(w.favailablekeys, std::vector<std::string>{"alice"});
  EXPECT_FALSE(w.fprefrxsound);  // the preference file's value
  EXPECT_EQ(w.control(VeskControl::status).text, "Connexion en cours...    alice");
  // No conversation to reopen: none is open.
  EXPECT_EQ(w.getcurrentconversation(), "");
  EXPECT_NE(w.html.find("(Aucune conversation"), std::string::npos);
}

TEST_F(StartupTest, MissingKeyOrMissingPasswordOpensThePreferences) {
  struct Case {
    std::string what;
    bool key;
    bool password;
  };
  for (const Case& c : {Case{"no key", false, true}, Case{"no password", true, false}}) {
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(documents);
    keychain_->items.clear();
    w.prefwindows.clear();
    preferences("alice", "");
    if (c.key) usablekey("alice", "secret", false);
    if (c.password) keychain_->items["Vesk2 - signature - alice"] = "secret";
    w.onprefwindow = [&](bool) {};  // closed without a change
    status = -1;
    ASSERT_TRUE(w.Event_Open(status)) << c.what;
    EXPECT_EQ(w.prefwindows, std::vector<bool>{true}) << c.what;
    EXPECT_EQ(record(&typconnexionsdata::fcertpassword), "") << c.what;
    w.stopworkers();
  }
}

TEST_F(StartupTest, LastConversationIsSelectedAndOpened) {
  preferences("alice", "bob");
  usablekey("alice", "secret");
  const auto bob = documents / "Vesk" / "Conversations" / "bob";
  std::filesystem::create_directories(bob);
  std::filesystem::create_directories(documents / "Vesk" / "Conversations" / "carol");
  Window1Store::writeFileContent(
      bob, "000001001.vesk",
      "<ID>1001</ID><SR>0</SR><F>bob</F><G></G><D>alice</D><DA>U2FsdXQ=</DA><AT>2026-01-01 10:00:00</AT>", false);
  Window1Store::writeFileContent(bob, "nbunread.xml", "<UN>1</UN>", false);

  ASSERT_TRUE(w.Event_Open(status));
  EXPECT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(w.getcurrentconversation(), "bob");
  EXPECT_EQ(w.flastconversationname, "bob");
  ASSERT_EQ(w.fhistory.size(), 1u);
  EXPECT_NE(w.fhistory[0].find("<ID>1001</ID>"), std::string::npos);
  EXPECT_EQ(w.htmlbase, bob);
  EXPECT_NE(w.html.find("Salut"), std::string::npos);
  EXPECT_EQ(Window1Store::getFileContent(bob, "nbunread.xml"), "");
  EXPECT_EQ(w.control(VeskControl::destlabel).text, "bob");
  EXPECT_FALSE(w.control(VeskControl::PushButtonSend).enabled);  // not connected yet
  {
    semholder hold(w);
    EXPECT_EQ(w.fsemaphore->flastidreceivedok, 1200);
  }
}

// A start stores what an earlier run kept aside: the conversation is listed, marked unread, and
// the user told once; the kept copy is gone, so the next start stores nothing twice.
TEST_F(StartupTest, AStartStoresTheMessagesKeptAside) {
  preferences("alice", "");
  usablekey("alice", "secret");
  const auto aside = documents / "Vesk" / "MisDeCote";
  const std::string record = keepdecipheredaside(aside);

  ASSERT_TRUE(w.Event_Open(status));
  // Stored by the ticks once the aside worker has read it, while the window answers.
  ASSERT_TRUE(eventually([&] {
    w.vie();
    return w.fthreadaside->done();
  }));
  EXPECT_FALSE(std::filesystem::exists(aside / "000001001.xml"));
  const auto bob = documents / "Vesk" / "Conversations" / "bob";
  EXPECT_EQ(Window1Store::getFileContent(bob, "000001001.vesk"), record);
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0][1], "bob");
  EXPECT_NE(w.rows[0][0], "");
  w.vie();
  EXPECT_EQ(w.control(VeskControl::status).text.rfind("Message de bob du 2026-01-01 10:00:00 enregistr", 0), 0u)
      << w.control(VeskControl::status).text;

  w.stopworkers();
  ::close(w.finstancelock);
  w.finstancelock = -1;
  Window1Store::writeFileContent(bob, "nbunread.xml", "", false);
  FakeCore next;
  next.documents = documents;
  next.tools = w.tools;
  next.fkeychain = std::make_unique<FakeKeyChain>(*keychain_);
  ASSERT_TRUE(next.Event_Open(status));
  ASSERT_TRUE(eventually([&] {
    next.vie();
    return next.fthreadaside->done();
  }));
  EXPECT_EQ(Window1Store::getFileContent(bob, "000001001.vesk"), record);
  EXPECT_EQ(Window1Store::getFileContent(bob, "nbunread.xml"), "");
  // The ticks showed nothing of a kept message.
  next.vie();
  EXPECT_EQ(next.control(VeskControl::status).text.find("Message"), std::string::npos)
      << next.control(VeskControl::status).text;
  next.stopworkers();
}

}  // namespace

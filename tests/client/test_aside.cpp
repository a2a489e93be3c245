// A message that cannot be stored: a fault of this machine told from a fault of the message alone;
// the message kept aside whole, and stored once by a later start; a kept message that is damaged.
#include <gtest/gtest.h>

#include <functional>

#include "StoreFixture.h"
#include "StoreText.h"

namespace {

const std::string kSealed = "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>c2VhbGVk</AE>";
const std::string kClear = "<DA>U2FsdXQ=</DA><PJ><T>PNG</T><F>eC5wbmc=</F><DB>AAEC</DB></PJ>";
const std::string kPicture("\x00\x01\x02", 3);

std::string block(const std::string& sender, const std::string& mid = "12345") {
  return "<MID>" + mid + "</MID><F>" + sender + "</F><D>moi</D><AT>2026-12-14 09:05:59</AT><DA>" + kSealed +
         "</DA><G></G><TX>0</TX>";
}

VeskProcessResult crashed(int signal) {
  VeskProcessResult r;
  r.started = true;
  r.signal = signal;
  return r;
}

VeskProcessResult hanging() {
  VeskProcessResult r;
  r.started = true;
  r.timedout = true;
  return r;
}

class AsideTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    aes->answers[kSealed] = kClear;
  }

  // A conversation whose name is too long for a folder name: its folder keeps it in a file.
  const std::string longname = std::string(300, 'n');
  std::filesystem::path hashedfolder() { return conversations / Window1Store::conversationfoldername(longname); }
};

// Only a fault of the message itself (its conversation's folder, the AES program crashing or
// hanging on its text) is told as such, with its cause; a fault of the disk or of the program
// on every text stays a fault of this machine.
TEST_F(AsideTest, AFaultOfOneMessageIsToldFromAFaultOfTheMachine) {
  VeskProcessResult hung = crashed(0);
  hung.timedout = true;
  const struct {
    const char* what;
    std::string sender;
    std::function<void()> fault;
    VeskIntakeFault kind;
    std::string cause;  // the start of the status line's words
  } cases[] = {
      {"a file where its conversation's folder should be", "bob",
       [this] { writefile(conversations / "bob", "x"); }, VeskIntakeFault::folder,
       "Dossier de conversation inutilisable : "},
      {"a dangling link there", "bob",
       [this] { std::filesystem::create_symlink(root.path() / "none", conversations / "bob"); },
       VeskIntakeFault::folder, "Dossier de conversation inutilisable : "},
      {"a damaged name file", longname,
       [this] {
         std::filesystem::create_directories(hashedfolder());
         writefile(hashedfolder() / "nom.txt", "une autre conversation");
       },
       VeskIntakeFault::folder, "Dossier de conversation inutilisable : "},
      {"a name file that is a folder", longname,
       [this] { std::filesystem::create_directories(hashedfolder() / "nom.txt"); },
       VeskIntakeFault::folder, "Dossier de conversation inutilisable : "},
      {"the AES program killed on its text", "bob", [this] { aes->failures[kSealed] = crashed(11); },
       VeskIntakeFault::program, "Programme de d\xC3\xA9" "chiffrement arr\xC3\xAAt\xC3\xA9 (signal 11)"},
      {"the AES program hanging on its text", "bob", [this, hung] { aes->failures[kSealed] = hung; },
       VeskIntakeFault::program, "Programme de d\xC3\xA9" "chiffrement sans r\xC3\xA9ponse"},
      {"no conversations folder", "bob", [this] { std::filesystem::remove_all(conversations); },
       VeskIntakeFault::machine, ""},
      {"the record cannot be written", "bob",
       [this] { std::filesystem::create_directories(conversations / "bob" / "000012345.vesk"); },
       VeskIntakeFault::machine, ""},
      {"the AES program cannot start", "bob", [this] { aes->cannotstart = true; },
       VeskIntakeFault::machine, ""},
      {"the AES program's output cannot be written (-7)", "bob",
       [this] {
         VeskProcessResult r;
         r.started = r.exited = true;
         r.status = 249;
         aes->failures[kSealed] = r;
       },
       VeskIntakeFault::machine, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(conversations);
    std::filesystem::create_directories(conversations);
    aes->failures.clear();
    aes->cannotstart = false;
    c.fault();
    const VeskReceived got = w.takereceived(block(c.sender));
    EXPECT_EQ(got.fault, c.kind);
    EXPECT_EQ(got.cause.rfind(c.cause, 0), 0u) << got.cause;
    EXPECT_TRUE(got.id.empty());
    EXPECT_EQ(got.mid, "12345");
    if (c.kind == VeskIntakeFault::folder) {
      // The message is whole in hand, to be kept: its record and its picture.
      EXPECT_NE(got.cause.find(w.conversationpath(c.sender).string()), std::string::npos) << got.cause;
      EXPECT_NE(got.record.find("<DA>U2FsdXQ=</DA>"), std::string::npos) << got.record;
      EXPECT_EQ(got.picture, kPicture);
      EXPECT_TRUE(got.deciphered);
    }
    // Told by its own cause, not as the disk's.
    if (c.kind != VeskIntakeFault::machine) {
      EXPECT_EQ(w.writefaulttext(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(w.asidefolder()));
    EXPECT_EQ(lastreceived(), -1);
    std::filesystem::create_directories(conversations);
    w.notewrite(Window1Store::VeskWhere::data, {}, 0);
    w.notewrite(Window1Store::VeskWhere::runtime, {}, 0);
  }
}

// Kept aside, the message is whole on the disk (deciphered when only its folder failed, as it
// came with its password when the program failed on it), the user told once by sender and time;
// a start that can store it stores it once, in its conversation, unread, and the kept copy goes.
TEST_F(AsideTest, AMessageKeptAsideIsStoredOnceByALaterStart) {
  const std::string password(64, 'A');
  struct Case {
    const char* what;
    std::function<void()> fault, mend;
    std::string kept;  // the kept file's content
  } cases[] = {
      {"its folder", [this] { writefile(conversations / "bob", "x"); },
       [this] { std::filesystem::remove(conversations / "bob"); },
       "<REC><ID>12345</ID><SR>0</SR><F>bob</F><G></G><D>moi</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:05:59</AT>"
       "<PJ><UF>000012345.PNG</UF><F>eC5wbmc=</F><T>PNG</T></PJ></REC><DB>AAEC</DB>"},
      {"the AES program", [this] { aes->failures[kSealed] = crashed(6); },
       [this] { aes->failures.clear(); }, "<M>" + block("bob") + "</M><PW>" + password + "</PW>"},
      {"the AES program hanging", [this] { aes->failures[kSealed] = hanging(); },
       [this] { aes->failures.clear(); }, "<M>" + block("bob") + "</M><PW>" + password + "</PW>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(conversations);
    std::filesystem::create_directories(conversations);
    c.fault();
    VeskReceived got = w.takereceived(block("bob"));
    ASSERT_NE(got.fault, VeskIntakeFault::none);
    w.takenotices();
    ASSERT_TRUE(w.keepaside(block("bob"), got));
    EXPECT_TRUE(got.aside);
    EXPECT_EQ(got.id, "12345");
    const std::filesystem::path file = w.asidefolder() / "000012345.xml";
    EXPECT_EQ(readfile(file), c.kept);
    EXPECT_EQ(std::filesystem::status(w.asidefolder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(w.takenotices(), std::vector<std::string>{"Message de bob du 2026-12-14 09:05:59 mis de c\xC3\xB4t\xC3\xA9 : dossier " +
                                                        w.asidefolder().string()});
    // Sent again before its acknowledgement reached the service: found kept, not told again.
    VeskReceived again = w.takereceived(block("bob"));
    ASSERT_TRUE(w.keepaside(block("bob"), again));
    EXPECT_TRUE(again.already);
    EXPECT_TRUE(w.takenotices().empty());

    // A start while the fault lasts leaves it there, runs the program on it once at most, and
    // tells it once.
    const int runs = aes->runs;
    EXPECT_EQ(w.retryaside(), 0);
    EXPECT_EQ(readfile(file), c.kept);
    EXPECT_EQ(aes->runs - runs, c.kept.rfind("<M>", 0) == 0 ? 1 : 0);
    const std::vector<std::string> told = w.takenotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("Message de bob du 2026-12-14 09:05:59 toujours mis de c\xC3\xB4t\xC3\xA9 : ", 0), 0u)
        << told[0];

    // The session's password is another one by then: the kept one deciphers the tex
    {
      semholder hold(w);
      w.fsemaphore->fpassword = std::string(64, 'B');
    }
    c.mend();
    EXPECT_EQ(w.retryaside(), 1);
    EXPECT_EQ(aes->lastpassword, password);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readfile(conversations / "bob" / "000012345.vesk"),
              "<ID>12345</ID><SR>0</SR><F>bob</F><G></G><D>moi</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:05:59</AT>"
              "<PJ><UF>000012345.PNG</UF><F>eC5wbmc=</F><T>PNG</T></PJ>");
    EXPECT_EQ(readfile(conversations / "bob" / "000012345.PNG"), kPicture);
    EXPECT_EQ(readfile(conversations / "bob" / "nbunread.xml"), "<UN>1</UN>");
    EXPECT_EQ(w.takenotices().size(), 1u);
    // Once: a later start finds nothing more to do.
    writefile(conversations / "bob" / "nbunread.xml", "");
    EXPECT_EQ(w.retryaside(), 0);
    EXPECT_EQ(readfile(conversations / "bob" / "nbunread.xml"), "");
    {
      semholder hold(w);
      w.fsemaphore->fpassword = password;
    }
  }
}

// A message sent again while its kept copy is there is found kept (acknowledged again, told no
// more); a kept message whose record is in its conversation already (a start that ended between
// the two) only leaves the kept folder, and the record stays as it is.
TEST_F(AsideTest, AKeptMessageIsFoundKeptAndStoredNoMoreThanOnce) {
  writefile(conversations / "bob", "x");
  VeskReceived got = w.takereceived(block("bob"));
  ASSERT_TRUE(w.keepaside(block("bob"), got));
  std::filesystem::remove(conversations / "bob");
  w.takenotices();
  const VeskReceived again = w.takereceived(block("bob"));
  EXPECT_EQ(again.fault, VeskIntakeFault::none);
  EXPECT_TRUE(again.aside && again.already);
  EXPECT_EQ(again.id, "12345");
  EXPECT_FALSE(std::filesystem::exists(conversations / "bob"));
  EXPECT_TRUE(w.takenotices().empty());

  std::filesystem::create_directories(conversations / "bob");
  const std::string stored = "<AC><A>12345</A><AN>x</AN></AC><ID>12345</ID><SR>0</SR><F>bob</F><AT>t</AT>";
  writefile(conversations / "bob" / "000012345.vesk", stored);
  EXPECT_EQ(w.retryaside(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(w.asidefolder()));
  EXPECT_EQ(readfile(conversations / "bob" / "000012345.vesk"), stored);
  EXPECT_FALSE(std::filesystem::exists(conversations / "bob" / "nbunread.xml"));
}

// A kept message that is damaged on the disk is told, once per start, and left as it is; the
// others are stored all the same.
TEST_F(AsideTest, ADamagedKeptMessageIsToldAndLeftInPlace) {
  const std::string record = "<ID>7</ID><SR>0</SR><F>bob</F><G></G><D>moi</D><DA>YQ==</DA><AT>x</AT>";
  const std::vector<std::string> damaged = {
      "",
      "n'importe quoi",
      "<REC>" + record,
      "<REC>" + record + "</REC>trailing",
      "<REC>" + record + "</REC><DB>!!</DB>",
      "<REC><ID>7</ID><F>bob</F></REC>",
      "<M>" + block("bob", "7") + "</M>",
      "<M>" + block("bob", "7") + "</M><PW>court</PW>",
      "<M>" + block("bob", "7"),
  };
  std::filesystem::create_directories(w.asidefolder());
  for (size_t i = 0; i < damaged.size(); ++i) {
    writefile(w.asidefolder() / (Window1Store::strndigits(static_cast<int64_t>(i + 1), 8) + ".xml"), damaged[i]);
  }
  writefile(w.asidefolder() / "000000100.xml", "<REC>" + record + "</REC>");
  EXPECT_EQ(w.retryaside(), 1);
  const std::vector<std::string> told = w.takenotices();
  ASSERT_EQ(told.size(), damaged.size() + 1);
  for (size_t i = 0; i < damaged.size(); ++i) {
    const std::filesystem::path file = w.asidefolder() / (Window1Store::strndigits(static_cast<int64_t>(i + 1), 8) + ".xml");
    EXPECT_EQ(told[i], "Message mis de c\xC3\xB4t\xC3\xA9 illisible, laiss\xC3\xA9 en place : " + file.string());
    EXPECT_EQ(readfile(file), damaged[i]) << i;
  }
  EXPECT_EQ(told.back(), "Message de bob du x enregistr\xC3\xA9 dans sa conversation");
  EXPECT_FALSE(std::filesystem::exists(w.asidefolder() / "000000100.xml"));
  EXPECT_TRUE(std::filesystem::is_regular_file(conversations / "bob" / "000000007.vesk"));
}

}  // namespace

// A message that fails alone (its conversation's folder unusable, the AES program crashing or
// hanging on its text) holds back no other: the later ones are stored and acknowledged, no id
// passes it, and at its third poll in a row it is kept aside, acknowledged and told once; a
// fault of the machine still stops the intake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "IntakeFixture.h"
#include "StoreText.h"

namespace {

const std::string kSigned = "Programme de d\xC3\xA9" "chiffrement arr\xC3\xAAt\xC3\xA9 (signal 11)";
const std::string kHung = "Programme de d\xC3\xA9" "chiffrement sans r\xC3\xA9ponse";
const std::string kAside = " mis de c\xC3\xB4t\xC3\xA9 : dossier ";

class AsideIntakeTest : public IntakeTest {
 protected:
  std::filesystem::path program() const { return w.ftolvenarexefilepath + "tolvenaraes"; }

  // The AES program replaced by a stand-in that runs it, then, when it deciphered a text holding
  // marker (any text: ""), crashes (SIGSEGV) or hangs.
  void standin(const std::string& marker, bool hang) {
    std::filesystem::path real = program();
    real += ".real";
    if (!std::filesystem::exists(real)) std::filesystem::rename(program(), real);
    std::ofstream(program()) << "#!/bin/sh\n"
                                "out=; prev=; decipher=\n"
                                "for a in \"$@\"; do\n"
                                "  [ \"$prev\" = -o ] && out=$a\n"
                                "  [ \"$a\" = -d ] && decipher=1\n"
                                "  prev=$a\n"
                                "done\n"
                                "\"$0.real\" \"$@\"; status=$?\n"
                                "if [ -n \"$decipher\" ] && grep -q -e '"
                             << marker << "' \"$out\" 2>/dev/null; then "
                             << (hang ? "exec sleep 600" : "kill -SEGV $$") << "; fi\n"
                                "exit $status\n";
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }

  void realprogram() {
    std::filesystem::path real = program();
    real += ".real";
    if (std::filesystem::exists(real)) std::filesystem::rename(real, program());
  }

  std::string status() {
    w.vie();
    return w.controls[VeskControl::status].text;
  }

  int64_t lastreceived() { return record(&typconnexionsdata::flastidreceivedok); }

  std::filesystem::path keptfile(const std::string& id) { return w.asidefolder() / Window1Store::asidefilename(id); }

  bool acknowledged(const std::string& user, const std::string& id) {
    const auto mids = service.command({{"cmd", "queued"}, {"to", user}})["mids"];
    return std::find(mids.begin(), mids.end(), id) == mids.end();
  }
};

// Each case: the fault, the conversation it hits, the status line's words while it lasts, how
// the message is kept (deciphered, or as it came with its password), and its mending.
struct Alone {
  const char* what;
  std::string sender;
  std::function<void()> fault, mend;
  std::string cause;
  std::string kept;
};

TEST_F(AsideIntakeTest, AMessageThatFailsAloneHoldsNoOtherBackAndIsKeptAsideAtItsThirdPoll) {
  const std::string longname(300, 'n');
  const std::vector<Alone> cases = {
      {"a file where its conversation's folder should be", "bob",
       [&] { std::ofstream(w.conversationpath("bob")) << "x"; },
       [&] { std::filesystem::remove(w.conversationpath("bob")); }, "Dossier de conversation inutilisable : ",
       "<REC>"},
      {"a damaged name file", longname,
       [&] {
         std::filesystem::create_directories(w.conversationpath(longname));
         std::ofstream(w.conversationpath(longname) / "nom.txt") << "autre";
       },
       [&] { std::filesystem::remove_all(w.conversationpath(longname)); },
       "Dossier de conversation inutilisable : ", "<REC>"},
      {"the AES program crashing on it", "bob", [this] { standin("cGxhbnRl", false); },
       [this] { realprogram(); }, kSigned + " : message de bob du ", "<M>"},
      {"the AES program hanging on it", "bob",
       [this] {
         // Each other run ends well within it on a loaded machine.
         w.fprogramtimeout = std::chrono::seconds(10);
         standin("cGxhbnRl", true);
       },
       [this] { realprogram(); }, kHung + " : message de bob du ", "<M>"},
  };
  int n = 0;
  for (const Alone& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = "seul" + std::to_string(++n);
    freshcase(user);
    // "plante": its text's Base64 is the stand-in's marker.
    const std::string sick = queue({{"to", user}, {"from", c.sender}, {"text", "plante"}});
    {
      semholder hold(w);
      w.fsemaphore->flastidreceivedok = std::stoll(sick) - 1;
    }
    c.fault();
    const std::string later = queue({{"to", user}, {"from", "carol"}, {"text", "deux"}});
    pollandtake();
    // The later message is stored and acknowledged; no id passes the one that failed.
    EXPECT_EQ(records("carol"), std::vector<std::string>{Window1Store::getveskfilename(later)});
    EXPECT_TRUE(std::filesystem::is_regular_file(w.fackfolder / (later + ".ack")));
    EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (sick + ".ack")));
    EXPECT_EQ(lastreceived(), std::stoll(sick) - 1);
    // The status line names what it saw, never the work folder.
    const std::string shown = status();
    const std::string cause =
        c.cause + (c.cause.rfind("Dossier", 0) == 0 ? w.conversationpath(c.sender).string() : "");
    EXPECT_EQ(shown.rfind(cause, 0), 0u) << shown;
    EXPECT_EQ(shown.find("dossier de travail"), std::string::npos) << shown;

    pollandtake();
    EXPECT_FALSE(std::filesystem::exists(keptfile(sick)));
    EXPECT_EQ(lastreceived(), std::stoll(sick) - 1);

    // The third poll in a row: kept aside whole, synced, then acknowledged; the ids pass it.
    pollandtake();
    ASSERT_TRUE(std::filesystem::is_regular_file(keptfile(sick)));
    EXPECT_EQ(Window1Store::getFileContent(w.asidefolder(), keptfile(sick).filename().string()).rfind(c.kept, 0), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(w.fackfolder / (sick + ".ack")));
    EXPECT_GE(lastreceived(), std::stoll(sick));
    const std::string told = status();
    // The sender as one line, cut short.
    EXPECT_EQ(told.rfind("Message de " + c.sender.substr(0, Window1Store::kToldLength) + " du ", 0), 0u) << told;
    EXPECT_NE(told.find(kAside + w.asidefolder().string()), std::string::npos) << told;
    EXPECT_NE(Window1Store::getFileContent(documents, "vesk2.log").find(told.substr(0, told.find("    "))),
              std::string::npos);
    ASSERT_TRUE(eventually([&] {
      w.vie();
      return acknowledged(user, sick);
    }));
    // Told once: the line stays a minute, and no later poll tells it again; then the connection's
    // state comes back.
    const int redraws = w.controls[VeskControl::status].redraws;
    pollandtake();
    w.clock += 59;
    EXPECT_EQ(status(), told);
    EXPECT_EQ(w.controls[VeskControl::status].redraws, redraws);
    w.clock += 1;
    EXPECT_EQ(status().rfind("Connexion OK", 0), 0u);
    EXPECT_TRUE(records(w.conversationpath(c.sender).filename().string()).empty());

    // Once the fault is gone, the next start stores it, once.
    c.mend();
    EXPECT_EQ(w.retryaside(), 1);
    const std::string stored =
        Window1Store::getFileContent(w.conversationpath(c.sender), Window1Store::getveskfilename(sick));
    EXPECT_NE(stored.find("<DA>" + vesktext::base64encode("plante") + "</DA>"), std::string::npos) << stored;
    EXPECT_FALSE(std::filesystem::exists(keptfile(sick)));
    EXPECT_EQ(w.retryaside(), 0);
    w.fprogramtimeout = std::chrono::seconds(60);
  }
}

// The three polls are in a row: a poll at which the message does not fail alone (here the AES
// program cannot start, a fault of this machine that stops the intake before it) starts the
// count again. The others need not be there: the program deciphers a text of its own.
TEST_F(AsideIntakeTest, TheThreePollsAreInARow) {
  const std::string sick = queue({{"from", "bob"}, {"text", "plante"}});
  standin("cGxhbnRl", false);
  pollandtake();
  poll();
  const std::filesystem::path aside = program().string() + ".aside";
  std::filesystem::rename(program(), aside);
  w.vie();
  std::filesystem::rename(aside, program());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  pollandtake();
  pollandtake();
  EXPECT_FALSE(std::filesystem::exists(keptfile(sick)));
  EXPECT_FALSE(std::filesystem::exists(w.fackfolder / (sick + ".ack")));
  pollandtake();
  EXPECT_TRUE(std::filesystem::is_regular_file(keptfile(sick)));
  EXPECT_TRUE(std::filesystem::is_regular_file(w.fackfolder / (sick + ".ack")));
  realprogram();
}

// The AES program that fails on every text is a fault of this machine: the intake stops at the
// first message, as for a full disk, however many polls; nothing is kept aside, no id rises,
// and the status line names the program. Once it works, every message comes in.
TEST_F(AsideIntakeTest, TheAesProgramFailingOnEveryTextStillStopsTheIntake) {
  conversations({"bob"}, "");
  const std::string a = queue({{"from", "bob"}, {"text", "un"}});
  const std::string b = queue({{"from", "carol"}, {"text", "deux"}});
  {
    semholder hold(w);
    w.fsemaphore->flastidreceivedok = std::stoll(a) - 1;
  }
  standin("", false);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    pollandtake();
    EXPECT_EQ(polls().back()["mids"], (nlohmann::json{a, b}));
    EXPECT_TRUE(records("bob").empty());
    EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "carol"));
    EXPECT_TRUE(std::filesystem::is_empty(w.fackfolder));
    EXPECT_FALSE(std::filesystem::exists(w.asidefolder()));
    EXPECT_EQ(lastreceived(), std::stoll(a) - 1);
    const std::string shown = status();
    EXPECT_EQ(shown.rfind(kSigned + " : " + program().string(), 0), 0u) << shown;
  }
  realprogram();
  pollandtake();
  EXPECT_EQ(records("bob"), std::vector<std::string>{Window1Store::getveskfilename(a)});
  EXPECT_EQ(records("carol"), std::vector<std::string>{Window1Store::getveskfilename(b)});
  EXPECT_EQ(lastreceived(), std::stoll(b));
  EXPECT_EQ(status().rfind("Connexion OK", 0), 0u);
}

}  // namespace

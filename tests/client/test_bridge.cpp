/*
 * Checks how the client hands text and passwords to its external programs and how it judges what
 * comes back. The Bridge tests write shell stubs into a temporary tools folder, call the window's
 * sign, seal and AES methods, then read the files the stubs left to see which arguments and
 * variables arrived. A stub has to be written before the call, since an absent program is itself a
 * tested case, and the session's fields are changed only while a semholder is held. The
 * ProcessRunner tests drive VeskPosixProcessRunner directly: output bound, time limit, forced end,
 * environment and descriptors. Where VESK_TOLVENARAES is defined, the real AES program is run too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "FakeWindow.h"
#include "FdList.h"

namespace {

// An absent file reads as an empty string, so a stub that never ran shows up as an empty list of
// arguments, not as an error here.
std::string readall(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each part must be closed by its own NUL, as the stubs write them: "-s\0dupont\0" gives two parts
// and "\0" gives one empty part. Bytes after the last NUL are dropped.
std::vector<std::string> splitnul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Whether the process ends (absent, or a zombie waiting for its reaper) within a guard of 30 s.
bool ends(long pid) {
  // 3000 turns of 10 ms make the 30 s.
  for (int i = 0; i < 3000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The state letter follows the command name's closing parenthesis in the stat line, so ") Z "
    // is a zombie. An orphan may stay in that state until its new parent reaps it, though it has
    // already ended; waiting for the entry to vanish could fail for no reason.
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A window whose tools folder holds stub programs written by the test. Each stub records its
// arguments (NUL-separated) in <tool>.args and the secret variables in <tool>.env.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    tools = root.path() / "VeskComposants";
    keys = root.path() / "TOLVENAR2" / "Clefs2";
    std::filesystem::create_directories(tools);
    std::filesystem::create_directories(keys);
    std::filesystem::create_directories(root.path() / "tmp");
    // The slash is part of the value: the path reaches the programs after -k as it is, and the
    // expected arguments are built with the same ending.
    w.ftolvenarexefilepath = tools.string() + "/";
    w.fkeyfolder = keys;
    w.ftempfolder = root.path() / "tmp";
    // Held to the end of SetUp, so both session fields below are written under it.
    semholder hold(w);
    w.fsemaphore->ftolmail = "dupont";
    // If this password ever went through a shell unquoted, the semicolon or the substitution would
    // create a file named pwned, which the signing test looks for.
    w.fsemaphore->fcertpassword = "s3cret pass;$(touch pwned)";
  }

  // Writing a stub again replaces the earlier one, which lets a test change the program's
  // behaviour between two calls. The recorded files are truncated at each run, so they describe
  // the last run only. The body comes after the recording, so arguments are noted even when it
  // exits with an error or kills itself.
  void stub(const std::string& tool, const std::string& body) {
    const auto path = tools / tool;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n"
        << "d=$(dirname \"$0\")\n"
        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/" << tool << ".args\"\n"
        << "printf 'P=%s\\0I=%s\\0Q=%s\\0' \"$TOLVENAR_P\" \"$TOLVENAR_I\" \"$TOLVENAR_Q\" > \"$d/" << tool
        << ".env\"\n"
        << body << "\n";
    // Closed before the program is used: the text has to be flushed, and Linux refuses to execute
    // a file that is still open for writing.
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> args(const std::string& tool) { return splitnul(readall(tools / (tool + ".args"))); }
  std::vector<std::string> env(const std::string& tool) { return splitnul(readall(tools / (tool + ".env"))); }

  TempDir root;
  std::filesystem::path tools, keys;
  FakeWindow w;
};

// No call of the bridge puts data on a command line: the text and the password go in the
// environment.
TEST_F(Bridge, SignPassesTheTextAndThePasswordInTheEnvironment) {
  stub("tolvenarsign", "echo '<SIGN>abc</SIGN>'");
  // Quotes, backquotes, a dollar sign and a two-byte UTF-8 letter: each would be altered by a
  // shell, so the exact match below shows that none handled the text.
  const std::string text = "it's a \"test\"; echo `id` $HOME \xC3\xA9";
  VeskRunState state;
  // The newline that echo adds is kept: the output is returned as printed, not trimmed to its
  // element.
  EXPECT_EQ(w.signprivate(text, state), "<SIGN>abc</SIGN>\n");
  EXPECT_EQ(state, VeskRunState::ok);
  // The whole list is compared, so a text or password slipped in as an extra argument would fail
  // here.
  const std::vector<std::string> expected = {"-s", "dupont", "-k", keys.string() + "/", "-x"};
  EXPECT_EQ(args("tolvenarsign"), expected);
  EXPECT_EQ(env("tolvenarsign")[0], "P=s3cret pass;$(touch pwned)");
  EXPECT_EQ(env("tolvenarsign")[1], "I=" + text);
  // Looked for both beside the programs and in the current folder, as a shell could have run in
  // either.
  EXPECT_FALSE(std::filesystem::exists(tools / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(Bridge, SignEmptyPasswordIsAnEmptyVariableNotAMissingWord) {
  {
    semholder hold(w);
    w.fsemaphore->fcertpassword = "";
  }
  stub("tolvenarsign", "echo '<SIGN>x</SIGN>'");
  EXPECT_NE(w.signprivate("test"), "");
  // Still five arguments, as with a password that is not empty: its value has no effect on the
  // command line.
  EXPECT_EQ(args("tolvenarsign").size(), 5u);
  EXPECT_EQ(env("tolvenarsign")[0], "P=");
}

// One run of the signing program and what signprivate must make of it. An empty body means that no
// stub is written, so the program is absent.
struct OutcomeCase {
  const char* label;
  std::string body;
  bool expectoutput;
  VeskRunState state;
};

// The parameter comes on top of the Bridge fixture, so each case gets its own temporary folder and
// window, and no stub or shortened time limit carries over to the next.
class SignOutcome : public Bridge, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SignOutcome, OnlyACleanExitWithSignCounts) {
  const OutcomeCase& c = GetParam();
  if (!c.body.empty()) stub("tolvenarsign", c.body);
  // The run that never ends meets a short limit; the others run under the client's own.
  if (std::string(c.label) == "runs_too_long") w.fprogramtimeout = std::chrono::milliseconds(1500);
  // Starts as ok so that the failing cases prove the call writes the state itself.
  VeskRunState state = VeskRunState::ok;
  const std::string out = w.signprivate("test", state);
  EXPECT_EQ(state, c.state);
  if (c.expectoutput) {
    EXPECT_NE(out.find("<SIGN>"), std::string::npos);
  } else {
    // The output must be empty even where the stub printed a complete SIGN element before it
    // failed; a caller that looks only at the text is not misled.
    EXPECT_EQ(out, "");
  }
}

// Two kinds of failure are told apart. A program that ran to its own exit without giving a
// signature is refused; one that was killed, ran too long or was absent is notrun. An exit status
// keeps only the low byte, so -104 is seen as 256 - 104 = 152. The labels become test names, in
// which GoogleTest takes letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignOutcome,
    ::testing::Values(
        OutcomeCase{"signed", "printf 'x<SIGN>\\nAAAA\\n</SIGN>'", true, VeskRunState::ok},
        OutcomeCase{"no_sign_element", "echo 'err = 0'", false, VeskRunState::refused},
        OutcomeCase{"wrong_password", "echo '<SIGN>partial'; echo 'err = -104'; exit 152", false,
                    VeskRunState::refused},
        OutcomeCase{"killed_by_signal", "echo '<SIGN>x</SIGN>'; kill -9 $$", false, VeskRunState::notrun},
        OutcomeCase{"runs_too_long", "echo '<SIGN>x</SIGN>'; sleep 30", false, VeskRunState::notrun},
        OutcomeCase{"absent_program", "", false, VeskRunState::notrun}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.label); });

TEST_F(Bridge, SignRefusesAnIdentityThatWouldSteerThePath) {
  stub("tolvenarsign", "echo '<SIGN>x</SIGN>'");
  {
    semholder hold(w);
    w.fsemaphore->ftolmail = "../other";
  }
  VeskRunState state;
  EXPECT_EQ(w.signprivate("test", state), "");
  EXPECT_EQ(state, VeskRunState::refused);
  EXPECT_FALSE(std::filesystem::exists(tools / "tolvenarsign.args"));
}

TEST_F(Bridge, PublicKeySealHandsTheTextInTheEnvironment) {
  stub("tolvenaraescryptpub", "printf '<AESPUB>k</AESPUB>\\n'");
  const std::string text = "<LOGIN>a b 'c' \"d\"; e</LOGIN>";
  VeskRunState state;
  EXPECT_EQ(w.cryptaeclefpub(text, state), "<AESPUB>k</AESPUB>\n");
  EXPECT_EQ(state, VeskRunState::ok);
  // The key is given as a file name and its folder separately, and the folder is the programs'
  // own, not the user's key folder that signing uses.
  const std::vector<std::string> expected = {"-s", "serveur.vesk.a.118.pem", "-k", tools.string() + "/", "-x"};
  EXPECT_EQ(args("tolvenaraescryptpub"), expected);
  EXPECT_EQ(env("tolvenaraescryptpub")[1], "I=" + text);
}

// Unlike signprivate, this call looks for no element in the output: a zero exit is ok even with
// nothing printed. A non-zero exit is refused and its output dropped, even when it holds a
// complete AESPUB element.
TEST_F(Bridge, PublicKeySealTakesAnyOutputOfACleanExit) {
  stub("tolvenaraescryptpub", "exit 0");
  VeskRunState state = VeskRunState::notrun;
  EXPECT_EQ(w.cryptaeclefpub("x", state), "");
  EXPECT_EQ(state, VeskRunState::ok);
  stub("tolvenaraescryptpub", "echo no element");
  EXPECT_EQ(w.cryptaeclefpub("x"), "no element\n");
  stub("tolvenaraescryptpub", "echo '<AESPUB>k</AESPUB>'; exit 1");
  EXPECT_EQ(w.cryptaeclefpub("x", state), "");
  EXPECT_EQ(state, VeskRunState::refused);
}

// The AES stub copies its input, prefixed, to its output, and records the input's mode.
const char* kAesCopy =
    "while [ $# -gt 0 ]; do case \"$1\" in -f) in=\"$2\"; shift;; -o) out=\"$2\"; shift;; esac; shift; done\n"
    "stat -c %a \"$in\" > \"$d/in.mode\"; stat -c %a \"$(dirname \"$in\")\" > \"$d/folder.mode\"\n"
    "cp \"$in\" \"$d/in.copy\"\n"
    "{ printf 'R:'; cat \"$in\"; } > \"$out\"";

TEST_F(Bridge, AesArgumentsByMode) {
  stub("tolvenaraes", kAesCopy);
  const std::string pass(64, 'A');
  // Only mode 1 adds -d; modes 0 and 2 give the program the same four arguments.
  for (int64_t mode : {0, 1, 2}) {
    ASSERT_EQ(w.aesutil("data", pass, mode), "R:data");
    const std::vector<std::string> a = args("tolvenaraes");
    ASSERT_EQ(a.size(), mode == 1 ? 5u : 4u);
    EXPECT_EQ(a[0], "-f");
    EXPECT_EQ(std::filesystem::path(a[1]).filename(), "tempvesk.xml");
    EXPECT_EQ(a[2], "-o");
    EXPECT_EQ(std::filesystem::path(a[3]).filename(), "tempvesk2.xml");
    if (mode == 1) {
      EXPECT_EQ(a[4], "-d");
    }
    EXPECT_EQ(env("tolvenaraes")[0], "P=" + pass);
  }
}

TEST_F(Bridge, AesInputHoldsTheExactDataInPrivateFilesThatAreRemoved) {
  stub("tolvenaraes", kAesCopy);
  // An array with its length, because a string built from a plain pointer would stop at the NUL
  // byte after the IV tag. The final NUL of the literal is taken off.
  static const char raw[] = "<IV>\0\xFF</IV> a'b\"c;d\n\xC3\xA9";
  const std::string data(raw, sizeof raw - 1);
  VeskRunState state;
  EXPECT_EQ(w.aesutil(data, "P", 1, state), "R:" + data);
  EXPECT_EQ(state, VeskRunState::ok);
  EXPECT_EQ(readall(tools / "in.copy"), data);
  // The stub notes the modes while it runs, as the input file is gone once the call returns. 600
  // and 700 leave group and others no access.
  EXPECT_EQ(readall(tools / "in.mode"), "600\n");
  EXPECT_EQ(readall(tools / "folder.mode"), "700\n");
  // Folders may stay for the next call, but no file may, neither the input nor the output.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(w.ftempfolder)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path() << " is left after the call";
  }
}

// The work folder is made once: later calls reuse it, and the private folder holds no more.
TEST_F(Bridge, AesReusesItsWorkFolder) {
  stub("tolvenaraes", kAesCopy);
  ASSERT_EQ(w.aesutil("one", "P", 0), "R:one");
  // Argument 1 is the input's full path, so an equal value on the second call means the same work
  // folder.
  const std::string first = args("tolvenaraes")[1];
  ASSERT_EQ(w.aesutil("two", "P", 1), "R:two");
  EXPECT_EQ(args("tolvenaraes")[1], first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.ftempfolder), {}), 1);
}

TEST_F(Bridge, AesMakesItsPrivateFolderWhenNoneIsSet) {
  // A window of its own, as the fixture's already has its temporary folder set.
  FakeWindow fresh;
  fresh.ftolvenarexefilepath = w.ftolvenarexefilepath;
  stub("tolvenaraes", kAesCopy);
  EXPECT_EQ(fresh.aesutil("x", "P", 0), "R:x");
  ASSERT_FALSE(fresh.ftempfolder.empty());
  struct stat st{};
  ASSERT_EQ(stat(fresh.ftempfolder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Bridge, StaleOutputIsNeverTakenAsAResult) {
  stub("tolvenaraes", kAesCopy);
  // This success comes first on purpose: had its output file stayed in the reused work folder, a
  // later run that writes nothing would hand back "R:first" as its own result.
  ASSERT_EQ(w.aesutil("first", "P", 0), "R:first");
  struct Case {
    std::string body;
    VeskRunState state;
  };
  // These runs either write nothing or write a partial output before failing. A zero exit is not
  // enough: with no output file the result is notrun. For the others the status decides, and the
  // partial text is never returned.
  const Case cases[] = {
      {"exit 0", VeskRunState::notrun},  // success claimed but no output written
      {"exit 158", VeskRunState::refused},  // -98: the check value differs
      {"while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done; echo partial > \"$out\"; exit 185",
       VeskRunState::refused},  // -71: Base64 that does not decode
      {"while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done; echo partial > \"$out\"; exit 249",
       VeskRunState::notrun},  // -7: its output could not be written
      {"while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done; echo partial > \"$out\"; kill -9 $$",
       VeskRunState::notrun},
  };
  for (const Case& c : cases) {
    stub("tolvenaraes", c.body);
    VeskRunState state = VeskRunState::ok;
    EXPECT_EQ(w.aesutil("second", "P", 1, state), "") << c.body;
    EXPECT_EQ(state, c.state) << c.body;
  }
}

// Only a refusal of the text itself is a refusal; a fault of this machine, told by the program's
// status or not, leaves the message to come again.
TEST(AesState, OnlyARefusalOfTheTextIsARefusal) {
  // Builds the result of a program that ended by itself, the only kind whose status is looked at.
  auto exited = [](int status) {
    VeskProcessResult r;
    r.started = r.exited = true;
    r.status = status;
    return r;
  };
  struct Case {
    const char* label;
    int status;
    VeskRunState state;
  };
  // The program's negative codes arrive as their low byte: -98 is 256 - 98 = 158 and -7 is 256 - 7
  // = 249. A status outside the known ones counts as notrun, so an unexpected ending does not pass
  // for a verdict on the text.
  const Case cases[] = {
      {"ok", 0, VeskRunState::ok},
      {"check value differs (-98)", 158, VeskRunState::refused},
      {"no IV or AE element (-69)", 187, VeskRunState::refused},
      {"Base64 (-71)", 185, VeskRunState::refused},
      {"not a block length (-100)", 156, VeskRunState::refused},
      {"cannot open a file (-9)", 247, VeskRunState::notrun},
      {"short write (-7)", 249, VeskRunState::notrun},
      {"short read (-8)", 248, VeskRunState::notrun},
      {"sync or close (-1)", 255, VeskRunState::notrun},
      {"no memory (-96)", 160, VeskRunState::notrun},
      {"input absent (-43)", 213, VeskRunState::notrun},
      {"empty text (-61)", 195, VeskRunState::refused},
      {"a password that is no key (-88)", 168, VeskRunState::refused},
      {"a status the program never gives", 1, VeskRunState::notrun},
  };
  for (const Case& c : cases) EXPECT_EQ(Window1Store::aesstateof(exited(c.status)), c.state) << c.label;
  // The lists are run through as well, so a status added to one of them without the matching
  // outcome in aesstateof fails here.
  for (int status : Window1Store::aeslocalfaultstatuses()) {
    EXPECT_EQ(Window1Store::aesstateof(exited(status)), VeskRunState::notrun) << status;
  }
  for (int status : Window1Store::aesrefusalstatuses()) {
    EXPECT_EQ(Window1Store::aesstateof(exited(status)), VeskRunState::refused) << status;
  }
  // 158 alone would be a refusal; the time-out outranks it, as a program that was cut short has
  // judged nothing.
  VeskProcessResult timedout = exited(158);
  timedout.timedout = true;
  EXPECT_EQ(Window1Store::aesstateof(timedout), VeskRunState::notrun);
  // Neither exited nor timed out: a run without an exit status of its own is notrun.
  VeskProcessResult signalled;
  signalled.started = true;
  EXPECT_EQ(Window1Store::aesstateof(signalled), VeskRunState::notrun);
}

// An output that cannot be read back is no result.
TEST_F(Bridge, AesOutputThatCannotBeReadIsALocalFault) {
  // The stub makes a folder where its output file should be and exits with zero, so the run itself
  // looks successful and only the reading back fails.
  stub("tolvenaraes",
       "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done; mkdir \"$out\"");
  VeskRunState state = VeskRunState::ok;
  EXPECT_EQ(w.aesutil("x", "P", 1, state), "");
  EXPECT_EQ(state, VeskRunState::notrun);
}

// The AES program's local fault is the runtime folder's, whatever the text is for (a poll, a
// login, an acknowledgement): told until a run as large works again.
TEST_F(Bridge, AesLocalFaultIsToldAsTheRuntimeFoldersUntilARunWorks) {
  // The fault is remembered with the size of the text: "poll block" has 10 bytes, so the run of
  // "poll", with 4, must not clear it, while a run of 10 bytes does. A refusal also clears it at
  // that size, which is why the fault is provoked again before the smaller run.
  stub("tolvenaraes", "exit 249");  // -7: its output could not be written
  EXPECT_EQ(w.aesutil("poll block", "P", 0), "");
  const std::string told = w.writefaulttext();
  EXPECT_NE(told.find("dossier de travail " + w.ftempfolder.string()), std::string::npos) << told;
  stub("tolvenaraes", "exit 158");  // -98: a refusal of the text; its input was written there
  EXPECT_EQ(w.aesutil("poll block", "P", 1), "");
  EXPECT_EQ(w.writefaulttext(), "");
  stub("tolvenaraes", "exit 249");
  EXPECT_EQ(w.aesutil("poll block", "P", 0), "");
  EXPECT_NE(w.writefaulttext(), "");
  // A smaller run that works tells nothing of room for the larger one that failed.
  stub("tolvenaraes", kAesCopy);
  EXPECT_EQ(w.aesutil("poll", "P", 0), "R:poll");
  EXPECT_NE(w.writefaulttext(), "");
  EXPECT_EQ(w.aesutil("poll block", "P", 0), "R:poll block");
  EXPECT_EQ(w.writefaulttext(), "");
}

// No stub is written, so there is nothing to start.
TEST_F(Bridge, AesAbsentProgramCouldNotRun) {
  VeskRunState state = VeskRunState::ok;
  EXPECT_EQ(w.aesutil("x", "P", 0, state), "");
  EXPECT_EQ(state, VeskRunState::notrun);
}

// The pause of 0.3 s makes the two runs overlap. If both used the same input or output path, one
// call would return the other's text or lose its own.
TEST_F(Bridge, TwoAesCallsAtOnceKeepTheirOwnFiles) {
  stub("tolvenaraes",
       "while [ $# -gt 0 ]; do case \"$1\" in -f) in=\"$2\"; shift;; -o) out=\"$2\"; shift;; esac; shift; done\n"
       "sleep 0.3; cat \"$in\" > \"$out\"");
  std::string a, b;
  std::thread t1([&] { a = w.aesutil("first call", "P", 0); });
  std::thread t2([&] { b = w.aesutil("second call", "P", 0); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "first call");
  EXPECT_EQ(b, "second call");
}

// 64 digits are 32 bytes, read here two by two. The set of keys shows that 400 calls gave no
// repeat; the set of values shows that the range is covered up to both ends.
TEST(GenerateAesPass, SixtyFourUpperHexDigitsWithoutZeroBytes) {
  std::set<std::string> seen;
  std::set<int> values;
  for (int i = 0; i < 400; ++i) {
    const std::string p = Window1Store::generateaespass();
    ASSERT_EQ(p.size(), 64u);
    for (size_t k = 0; k < 64; k += 2) {
      ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(p[k])) && !std::islower(static_cast<unsigned char>(p[k])));
      ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(p[k + 1])) && !std::islower(static_cast<unsigned char>(p[k + 1])));
      const int v = std::stoi(p.substr(k, 2), nullptr, 16);
      ASSERT_NE(v, 0) << p;
      values.insert(v);
    }
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 400u);
  // 12800 draws reach every byte value from 1 to 255.
  EXPECT_EQ(values.size(), 255u);
}

// A program's output is read whole up to the bound; past it, the program is ended at once (not
// at its time limit), its run fails and says so, and nothing of its output is kept.
TEST(ProcessRunner, OutputIsReadWholeUpToTheBoundAndRefusedPastIt) {
  // The scripts are built from the runner's own constant, so the test follows it if it changes.
  const size_t bound = VeskPosixProcessRunner::kMaxOutput;
  const struct {
    const char* what;
    std::string script;
    bool overflowed;
  } cases[] = {
      {"exactly the bound", "head -c " + std::to_string(bound) + " /dev/zero | tr '\\0' x; exit 7", false},
      {"one byte more", "head -c " + std::to_string(bound + 1) + " /dev/zero | tr '\\0' x; exit 0", true},
      {"without end", "exec yes", true},
      {"without end, from a child of its own", "yes & wait", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VeskPosixProcessRunner runner;
    testing::internal::CaptureStderr();
    // The limit is far longer than the scripts need to pass the bound, so a run that ends without
    // timedout was ended by its output.
    const VeskProcessResult r = runner.run("/bin/sh", {"-c", c.script}, {}, std::chrono::seconds(600));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.overflowed, c.overflowed);
    EXPECT_FALSE(r.timedout);
    // No case succeeds, for different reasons: the first exits with 7, the others are ended. The
    // one-byte-more script would exit with 0, so only the bound can make it fail.
    EXPECT_FALSE(r.succeeded());
    if (c.overflowed) {
      EXPECT_FALSE(r.exited);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(said.find("/bin/sh : plus de " + std::to_string(bound) + " octets en sortie, programme arr"),
                std::string::npos)
          << said;
    } else {
      EXPECT_EQ(r.status, 7);
      // The content is compared, not just the length, so a lost or repeated piece between two
      // reads would show.
      EXPECT_EQ(r.out, std::string(bound, 'x'));
      EXPECT_EQ(said, "");
    }
  }
}

#ifdef VESK_TOLVENARAES
// The AES program's largest output on standard output, the text form of its largest text (text
// mode; the client runs it in file mode), is read whole.
TEST(ProcessRunner, TheAesProgramsLargestTextFormIsReadWhole) {
  VeskPosixProcessRunner runner;
  const VeskProcessResult r = runner.run(VESK_TOLVENARAES, {"-x"},
                                         {{"TOLVENAR_P", std::string(64, 'A')}, {"TOLVENAR_I", std::string(8191, 'x')}},
                                         std::chrono::seconds(60));
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.overflowed);
  EXPECT_EQ(r.out.rfind("<IV>", 0), 0u);
  // Base64 writes 4 characters for 3 bytes, so 8191 bytes take more than 8191 × 4 / 3 = 10921
  // characters, before the IV and the tags are counted.
  EXPECT_GT(r.out.size(), 8191u * 4 / 3);
}
#endif

// endall, or a quit signal taken by any thread, ends every program under way, whatever it does
// (waits on its output, or closed it and waits on), with what it started; the runs return
// stopped, not failed nor timed out, and no program starts until resume.
static void onsignalquit(int) { VeskPosixProcessRunner::quitsignalled(); }

// Both ways of ending go through the same steps. The programs must be known to run before the end
// is asked for, otherwise the test would only show that they were refused at the start.
TEST(ProcessRunner, EndAllOrAQuitSignalEndsEveryProgramUnderWayAndStartsNoneUntilResume) {
  const struct {
    const char* what;
    std::function<void(VeskPosixProcessRunner&)> end;
  } cases[] = {
      {"endall", [](VeskPosixProcessRunner& runner) { runner.endall(); }},
      {"a quit signal", [](VeskPosixProcessRunner&) {
         // The handler is in place only around the signal, and the former one is put back so that
         // later tests are not affected.
         struct sigaction action {}, old {};
         action.sa_handler = onsignalquit;
         sigemptyset(&action.sa_mask);
         action.sa_flags = SA_RESTART;
         sigaction(SIGUSR1, &action, &old);
         kill(getpid(), SIGUSR1);
         sigaction(SIGUSR1, &old, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    VeskPosixProcessRunner runner;
    // Each shell starts a sleep of its own and notes its process number. The second closes its
    // standard output first, so the runner meets the end of the output while the program is still
    // going.
    const std::string scripts[] = {"sleep 600 & echo $! > '" + (dir.path() / "a").string() + "'; wait",
                                   "exec >&-; sleep 600 & echo $! > '" + (dir.path() / "b").string() + "'; wait"};
    // Sized before the threads start: each writes its own element, and the vector never moves
    // under them.
    std::vector<VeskProcessResult> results(2);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < 2; ++i) {
      // The index is captured by copy, as the loop changes it while the thread starts.
      runs.emplace_back([&, i] { results[i] = runner.run("/bin/sh", {"-c", scripts[i]}, {}, std::chrono::seconds(600)); });
    }
    std::vector<long> pids;
    for (const char* name : {"a", "b"}) {
      long pid = 0;
      for (int i = 0; i < 30000 && pid == 0; ++i) {
        std::ifstream in(dir.path() / name);
        // The file may be absent or still empty when it is opened; the number is then set back to
        // zero and the file opened again, for up to 30000 × 10 ms = 300 s.
        if (!(in >> pid)) {
          pid = 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      ASSERT_NE(pid, 0) << name;
      pids.push_back(pid);
    }
    const auto ended = std::chrono::steady_clock::now();
    c.end(runner);
    for (std::thread& t : runs) t.join();
    // Long before the runs' own limit (600 s): the close's 3 s are checked end to end.
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(60));
    for (const VeskProcessResult& r : results) {
      EXPECT_TRUE(r.started);
      EXPECT_TRUE(r.stopped);
      EXPECT_FALSE(r.timedout);
      EXPECT_FALSE(r.exited);
      // The programs were ended by force, yet no signal is reported: a caller must look at
      // stopped, not take this for a crash.
      EXPECT_EQ(r.signal, 0);
      EXPECT_FALSE(r.succeeded());
    }
    // These are the sleeps, not the shells, so this shows that the programs' children went too.
    for (const long pid : pids) EXPECT_TRUE(ends(pid)) << pid;
    // After the end, a run is turned away before it starts: started is false and stopped is true,
    // which differs from a program that could not be found.
    const VeskProcessResult refused = runner.run("/bin/sh", {"-c", "echo ran"}, {}, std::chrono::seconds(20));
    EXPECT_FALSE(refused.started);
    EXPECT_TRUE(refused.stopped);
    // The same runner is usable again after this call, whichever way the programs were ended.
    runner.resume();
    const VeskProcessResult again = runner.run("/bin/sh", {"-c", "echo ran"}, {}, std::chrono::seconds(20));
    EXPECT_TRUE(again.succeeded());
    EXPECT_EQ(again.out, "ran\n");
  }
}

TEST(ProcessRunner, ReplacesInheritedVariables) {
  setenv("TOLVENAR_Q", "inherited", 1);
  VeskPosixProcessRunner runner;
  // The variable exists in the client's environment and in the list given to the run; the program
  // must see the given value.
  VeskProcessResult r = runner.run("/bin/sh", {"-c", "printf '%s|%s' \"$TOLVENAR_Q\" \"$TOLVENAR_P\""},
                                   {{"TOLVENAR_P", "p w"}, {"TOLVENAR_Q", "mine"}}, std::chrono::seconds(20));
  unsetenv("TOLVENAR_Q");
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "mine|p w");
}

TEST(ProcessRunner, InheritsNoSecretVariable) {
  setenv("TOLVENAR_I", "inherited text", 1);
  setenv("TOLVENAR_Q", "inherited pass", 1);
  VeskPosixProcessRunner runner;
  // The form ${NAME-unset} prints "unset" only when the variable does not exist, so an inherited
  // value replaced by an empty one would fail too. The caller names neither of the two, and the
  // runner still keeps them from the program.
  VeskProcessResult r = runner.run("/bin/sh", {"-c", "printf '[%s|%s|%s]' \"${TOLVENAR_I-unset}\" \"${TOLVENAR_Q-unset}\" \"$TOLVENAR_P\""},
                                   {{"TOLVENAR_P", "mine"}}, std::chrono::seconds(20));
  unsetenv("TOLVENAR_I");
  unsetenv("TOLVENAR_Q");
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "[unset|unset|mine]");
}

TEST(ProcessRunner, ChildKeepingThePipeOpenIsKilledAtTheLimit) {
  VeskPosixProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  // exec turns the shell into the sleep, which holds the pipe open without writing, so reading
  // until the end of the output would last 30 s. The word printed before the limit is dropped.
  VeskProcessResult r = runner.run("/bin/sh", {"-c", "echo early; exec sleep 30"}, {},
                                   std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(r.timedout);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.out, "");
}

// With SIGCHLD ignored the system reaps the child and its status is lost: whatever it printed,
// the run is no success.
TEST(ProcessRunner, LostExitStatusIsNoSuccess) {
  // The handling of SIGCHLD belongs to the whole process, so it is put back right after the runs
  // and the results are checked later.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  VeskPosixProcessRunner runner;
  std::vector<VeskProcessResult> results;
  // Even the script that really exits with 0 must fail: without a status, the runner cannot tell
  // it from the one that exits with 3.
  for (const char* script : {"echo '<SIGN>x</SIGN>'; exit 3", "echo '<SIGN>x</SIGN>'; exit 0"}) {
    results.push_back(runner.run("/bin/sh", {"-c", script}, {}, std::chrono::seconds(20)));
  }
  sigaction(SIGCHLD, &old, nullptr);
  for (const VeskProcessResult& r : results) {
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.succeeded());
  }
}

// A program gets descriptors 0, 1 and 2 alone, whatever the client holds open and inheritable:
// files, sockets, pipes, shared memory, at low and high numbers.
TEST(ProcessRunner, TheProgramHoldsNoDescriptorOfTheClient) {
  TempDir dir;
  const std::vector<int> held = holddescriptors(dir.path());
  // A held descriptor below 3 would be confused with the three that a program is meant to have.
  for (const int fd : held) ASSERT_GE(fd, 3);

  // Started without the runner, the helper sees them all: they are the client's to pass on.
  char* argv[] = {const_cast<char*>(VESK_FDLIST), nullptr};
  int out[2];
  // Close-on-exec keeps both ends of this pipe out of the helper; the copy made on descriptor 1
  // does not carry that flag and stays open.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VESK_FDLIST, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the read loop would never meet the end of the output, as this process would still
  // hold a writing end.
  close(out[1]);
  std::string plain;
  char buf[4096];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) plain.append(buf, static_cast<size_t>(got));
  close(out[0]);
  // Reaped only once the output is drained, so the helper cannot be stuck on a full pipe while it
  // is waited for.
  waitpid(pid, nullptr, 0);
  const auto inherited = fdlistread(plain);
  // This is the control: it proves that the descriptors do pass to a child, so their absence below
  // is the runner's doing.
  for (const int fd : held) EXPECT_EQ(inherited.count(fd), 1u) << fd << " in\n" << plain;

  VeskPosixProcessRunner runner;
  const VeskProcessResult r = runner.run(VESK_FDLIST, {}, {}, std::chrono::seconds(20));
  ASSERT_TRUE(r.succeeded());
  const auto given = fdlistread(r.out);
  // Exactly three entries, so a descriptor opened by the runner itself would fail here as well as
  // one held by the client.
  ASSERT_EQ(given.size(), 3u) << r.out;
  EXPECT_EQ(given.at(0), "/dev/null");
  EXPECT_EQ(given.at(1).rfind("pipe:", 0), 0u) << r.out;
  EXPECT_EQ(given.count(2), 1u) << r.out;
  for (const int fd : held) close(fd);
}

// A time-out also ends what the program started (its whole process group).
TEST(ProcessRunner, TimeOutEndsTheChildsOwnChildren) {
  TempDir dir;
  const std::string pidfile = (dir.path() / "grandchild.pid").string();
  VeskPosixProcessRunner runner;
  // Time for a loaded machine's shell to start its child and note it; the child sleeps far longer.
  VeskProcessResult r = runner.run("/bin/sh", {"-c", "sleep 600 & echo $! > '" + pidfile + "'; wait"}, {},
                                   std::chrono::seconds(5));
  EXPECT_TRUE(r.timedout);
  std::ifstream in(pidfile);
  long pid = 0;
  // The grandchild's number has to be readable, or the check after it would prove nothing.
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(ends(pid));
}

#ifdef VESK_TOLVENARAES
TEST_F(Bridge, RoundTripThroughTheRealAesProgram) {
  // Copied into the fixture's tools folder under the name the window calls, so the whole path
  // through aesutil is used as with the stubs.
  std::filesystem::copy_file(VESK_TOLVENARAES, tools / "tolvenaraes");
  std::filesystem::permissions(tools / "tolvenaraes", std::filesystem::perms::owner_all);
  const std::string pass = Window1Store::generateaespass();
  const std::string clear = "<T>Bonjour \xC3\xA9l\xC3\xA8ve, a'b \"c\"; d</T>\n";
  VeskRunState state;
  const std::string sealed = w.aesutil(clear, pass, 0, state);
  ASSERT_EQ(state, VeskRunState::ok);
  std::string iv, ae;
  ASSERT_TRUE(Window1Store::ExtractXMLBlock(sealed, "IV", 1, iv)) << sealed;
  // 32 hexadecimal digits are 16 bytes, the AES block size.
  EXPECT_EQ(iv.size(), 32u);
  ASSERT_TRUE(Window1Store::ExtractXMLBlock(sealed, "AE", 1, ae));
  EXPECT_EQ(sealed.find(clear), std::string::npos);
  // The sealed text is opened from inside another element, as the program finds IV and AE within
  // the surrounding text. The clear text must come back exact, with its final newline.
  EXPECT_EQ(w.aesutil("<REPLY>" + sealed + "</REPLY>", pass, 1, state), clear);
  EXPECT_EQ(state, VeskRunState::ok);

  // The real program confirms two refusals of the status table: a fault in the text or the
  // password is refused, not notrun.
  EXPECT_EQ(w.aesutil("", pass, 0, state), "") << "an empty input file is refused";
  EXPECT_EQ(state, VeskRunState::refused);
  EXPECT_EQ(w.aesutil(clear, "not hex", 0, state), "");
  EXPECT_EQ(state, VeskRunState::refused);
}
#endif

}  // namespace

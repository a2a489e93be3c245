/*
 * Starts the tolvenaraes executable as a separate process and judges it by its exit status, its
 * printed text and the files it leaves. Text tests go through Aes with arguments and an
 * environment; file tests put their input in a Folder, pass paths inside it and read the result
 * back once the process has ended. Failed writes and kills are provoked through the file size
 * limit of RunProgram. The Interop tests then exchange messages with the openssl command in both
 * directions, so format, key use and zero padding are measured against a second implementation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

const std::string kProgram = TOLVENARAES_PATH;
// 64 hexadecimal digits, 32 bytes, are the AES-256 key itself: the Interop tests hand the same
// digits to openssl -K, which derives nothing from them.
const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const std::string kKey2 = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";

// Without env the program starts with an empty environment, so a TOLVENAR_P or TOLVENAR_I set in
// the shell that runs the tests cannot change a result.
RunResult Aes(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return RunProgram(kProgram, "tolvenaraes", args, env);
}

std::string Encrypted(const std::string& text) {
  RunResult r = Aes({"-i", text, "-p", kKey, "-x"});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out.substr(0, r.out.size() - 1);
}

// A temporary directory that is removed with all its content when the object goes. Calling the
// object with a name gives a full path; with an empty name it gives the directory itself, which
// the tests use to list its entries.
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/vesk-aes-prog-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string operator()(const std::string& name) const { return path_ + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream((*this)(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const { return ReadWhole((*this)(name)); }

 private:
  std::string path_;
};

TEST(Tolvenaraes, NoWordPrintsBannerAndUsage) {
  RunResult r = Aes({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nmainTolvenarAES version: 2.04 - 2018-05-23\n"
            "Outil de chiffrement/dechiffrement AES\n\n"
            "usage : tolvenaraes -i 'data' -p hexpassword [-v] [-d (decrypt)] [-x (afficher en xml)] \n"
            "usage : tolvenaraes -f filein -o fileout -p hexpassword [-q newhexpassword][-v] [-d (decrypt)]|[-r "
            "(recrypt)]  \n");
  EXPECT_EQ(r.err, "");
}

// A word that is no option is enough to get past the usage text into text mode, here with an empty
// text. That text still gets a whole block of padding: 16 bytes make 24 Base64 characters, of
// which the last two are equals signs, hence the 22 in the pattern. Without a password the code is
// -88, and 256 - 88 = 168.
TEST(Tolvenaraes, StrayWordRunsTextModeOnEmptyText) {
  RunResult r = Aes({"stray", "-x"}, {"TOLVENAR_P=" + kKey});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("<IV>[0-9A-F]{32}</IV><AE>[A-Za-z0-9+/]{22}==</AE>\n"))) << r.out;
  RunResult none = Aes({"stray"});
  EXPECT_EQ(none.out, "err = -88\n") << "no password anywhere is refused";
  EXPECT_EQ(none.status, 168);
}

TEST(Tolvenaraes, EquivalentSpellings) {
  const std::string form = Encrypted("grouped");
  const std::vector<std::vector<std::vector<std::string>>> groups = {
      {{"-vdx", "-i", form, "-p", kKey}, {"-v", "-d", "-x", "-i", form, "-p", kKey},
       {"-vd", "-x", "-i" + form, "-p" + kKey}},
  };
  for (const auto& group : groups) {
    RunResult first = Aes(group[0]);
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("\ngrouped\nerr = 0\n"), std::string::npos) << first.out;
    for (const auto& args : group) {
      RunResult r = Aes(args);
      EXPECT_EQ(r.out, first.out);
      EXPECT_EQ(r.status, first.status);
    }
  }
}

TEST(Tolvenaraes, VerboseLinesWithoutPasswords) {
  const std::string form = Encrypted("shown");
  RunResult r = Aes({"-v", "-x", "-d", "-i", form, "-p", kKey, "-q", kKey2});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Input Args:\ninput : " + form +
                       "\noutputfile : \ninputfile : \nverbose : 1\ndecrypt : 1\nxmloutput human : 1\nshown\nerr = 0\n");
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  RunResult e = Aes({"-v", "-i", "t", "-p", kKey});
  EXPECT_NE(e.out.find("chiffrement aes result=0\nerr = 0\n"), std::string::npos) << e.out;
}

// Both letters set the same mode value, shown as 1 for -d and 2 for -r, so the later one replaces
// the earlier.
TEST(Tolvenaraes, LastOfDecryptAndRecryptWins) {
  RunResult dr = Aes({"-v", "-d", "-r", "-i", "x", "-p", kKey});
  EXPECT_NE(dr.out.find("decrypt : 2\n"), std::string::npos);
  RunResult rd = Aes({"-v", "-r", "-d", "-i", "x", "-p", kKey});
  EXPECT_NE(rd.out.find("decrypt : 1\n"), std::string::npos);
}

TEST(Tolvenaraes, RecryptInTextModeDoesNothing) {
  RunResult r = Aes({"-r", "-x", "-i", "text", "-p", kKey});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n");
}

// The password comes from the environment, so a refused -p still leaves a valid call and status 0.
// A word that begins with a dash is not taken as a value: in -p -abc the p is refused, then -abc
// is read as three flags of which b and c are refused, making three complaints. A lone dash passes
// in silence. Messages start with word 0, here my-aes.
TEST(Tolvenaraes, RefusedOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    size_t wrongChoices;
  };
  const std::string illegal = "\nmy-aes: illegal option -- ";
  const std::vector<Case> cases = {
      {{"-z"}, illegal + "z", 1},
      {{"--"}, illegal + "-", 1},
      {{"-"}, "", 0},
      {{"-p", "-abc"}, illegal + "p" + illegal + "b" + illegal + "c", 3},
      {{"-i"}, illegal + "i", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    RunResult r = RunProgram(kProgram, "my-aes", args, {"TOLVENAR_P=" + kKey});
    EXPECT_EQ(r.err, c.err);
    size_t count = 0;
    for (size_t at = r.out.find("\nWrong choice\n"); at != std::string::npos;
         at = r.out.find("\nWrong choice\n", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.wrongChoices) << r.out;
    EXPECT_EQ(r.status, 0) << "parsing goes on and the call is made";
  }
}

// An exit status holds eight bits, so a negative code arrives as code & 0xFF: -88 becomes 168, and
// -2064, which is -9 * 256 + 240, becomes 240. The full code is read from the printed line.
TEST(Tolvenaraes, ExitStatusIsLowByteOfCode) {
  Folder dir;
  dir.Put("empty", "");
  dir.Put("plain", "x");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The cases also fix the order of the checks. With a 300-character output name, too long for a
  // Linux file name, an empty input still gives -61 and an input that is no form gives -69; -99
  // comes once the input itself is accepted. QUJD decodes to three bytes, which is not a whole
  // number of AES blocks.
  const std::vector<Case> cases = {
      {{"-d", "-i", "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>QUJD</AE>", "-p", kKey}, -2064},
      {{"-f", dir("empty"), "-o", dir("out"), "-p", kKey}, -61},
      {{"-i", "x", "-p", "ABCD"}, -88},
      {{"-d", "-i", "no form", "-p", kKey}, -69},
      {{"-d", "-i", "<IV>0</IV><AE>QUJD</AE>", "-p", kKey}, -70},
      {{"-d", "-i", "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>QU JD</AE>", "-p", kKey}, -71},
      {{"-f", dir("absent"), "-o", dir("out"), "-p", kKey}, -9},
      {{"-i", std::string(8192, 'a'), "-p", kKey}, -70},
      {{"-i", "x", "-p", std::string(8192, 'A')}, -88},
      {{"-f", std::string(8192, 'f'), "-o", dir("out"), "-p", kKey}, -99},
      {{"-f", dir("empty"), "-o", std::string(300, 'o'), "-p", kKey}, -61},
      {{"-d", "-f", dir("plain"), "-o", std::string(300, 'o'), "-p", kKey}, -69},
      {{"-f", dir("plain"), "-o", std::string(300, 'o'), "-p", kKey}, -99},
  };
  for (const auto& c : cases) {
    RunResult r = Aes(c.args);
    EXPECT_EQ(r.status, c.code & 0xFF) << c.code;
    EXPECT_EQ(r.out, "err = " + std::to_string(c.code) + "\n");
  }
  EXPECT_EQ(ReadWhole(dir("out")), "");
}

// 8191 characters grow to 8192 with padding, to 10924 in Base64 and to 10974 with the tags. That
// is more than -i accepts, so the way back goes through files.
TEST(Tolvenaraes, LongestTextFitsItsArea) {
  const std::string text(8191, 'q');
  RunResult e = Aes({"-x", "-i", text, "-p", kKey});
  ASSERT_EQ(e.status, 0);
  const std::string form = e.out.substr(0, e.out.size() - 1);
  EXPECT_GT(form.size(), 5000u);
  Folder dir;
  dir.Put("form", form);
  RunResult d = Aes({"-d", "-f", dir("form"), "-o", dir("back"), "-p", kKey});
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(dir.Get("back"), text);
}

// TOLVENAR_P, TOLVENAR_I and TOLVENAR_Q stand in for the options of the same letter. The last
// decryption uses kKey2, which proves that recrypting took its new key from TOLVENAR_Q.
TEST(Tolvenaraes, SecretsFromTheEnvironment) {
  const std::vector<std::string> env = {"TOLVENAR_P=" + kKey, "TOLVENAR_I=from env"};
  RunResult e = Aes({"-x"}, env);
  ASSERT_EQ(e.status, 0);
  const std::string form = e.out.substr(0, e.out.size() - 1);
  RunResult d = Aes({"-d", "-x", "-i", form}, {"TOLVENAR_P=" + kKey});
  EXPECT_EQ(d.out, "from env\n");
  RunResult given = Aes({"-d", "-x", "-i", form, "-p", kKey}, {"TOLVENAR_P=" + kKey2});
  EXPECT_EQ(given.out, "from env\n") << "-p wins over the environment";
  RunResult wrong = Aes({"-d", "-x", "-i", form}, {"TOLVENAR_P=" + kKey2});
  EXPECT_NE(wrong.out, "from env\n");

  Folder dir;
  dir.Put("form", form);
  RunResult re = Aes({"-r", "-f", dir("form"), "-o", dir("re")}, {"TOLVENAR_P=" + kKey, "TOLVENAR_Q=" + kKey2});
  ASSERT_EQ(re.status, 0) << re.out;
  EXPECT_EQ(re.out.find(kKey2), std::string::npos) << "the new password is not printed";
  EXPECT_EQ(re.out.find("from env"), std::string::npos) << "the clear text is not printed";
  RunResult back = Aes({"-d", "-f", dir("re"), "-o", dir("clear"), "-p", kKey2});
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(dir.Get("clear"), "from env");
}

// In file mode with -x, standard output carries a lone newline and the result is in the -o file.
// Decrypting plain text must fail without touching the output: dec keeps the text put there
// beforehand.
TEST(Tolvenaraes, FileModeResultIsTheOutputFile) {
  Folder dir;
  dir.Put("in", "payload");
  RunResult e = Aes({"-x", "-f", dir("in"), "-o", dir("enc"), "-p", kKey});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "\n");
  RunResult d = Aes({"-d", "-f", dir("enc"), "-o", dir("dec"), "-p", kKey});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(dir.Get("dec"), "payload");
  dir.Put("dec", "kept");
  RunResult bad = Aes({"-d", "-f", dir("in"), "-o", dir("dec"), "-p", kKey});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(dir.Get("dec"), "kept");
  // -f without -o is text mode on the -i text.
  RunResult half = Aes({"-f", dir("in"), "-i", "t", "-x", "-p", kKey});
  EXPECT_EQ(half.out.substr(0, 4), "<IV>");
}

// The 65536-byte limit, with SIGXFSZ ignored, makes a write fail inside the program in both modes,
// as the clear text has 1000000 bytes and its form over 1333000. The three entries expected at the
// end are in, form and out.
TEST(Tolvenaraes, FailedWriteLeavesOutputUntouched) {
  Folder dir;
  const std::string text(1000000, 'w');
  dir.Put("in", text);
  ASSERT_EQ(Aes({"-f", dir("in"), "-o", dir("form"), "-p", kKey}).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"-f", dir("in"), "-o", dir("out"), "-p", kKey},
      {"-d", "-f", dir("form"), "-o", dir("out"), "-p", kKey},
  };
  for (const auto& args : runs) {
    dir.Put("out", "previous");
    RunResult r = RunProgram(kProgram, "tolvenaraes", args, {}, 65536);
    EXPECT_EQ(r.status, -7 & 0xFF);
    EXPECT_EQ(r.out, "err = -7\n");
    EXPECT_EQ(dir.Get("out"), "previous");
  }
  const auto entries = std::distance(std::filesystem::directory_iterator(dir("")), {});
  EXPECT_EQ(entries, 3) << "a temporary file was left behind";
}

// Recrypting never prints the clear text: its length stands in its place.
TEST(Tolvenaraes, RecryptPrintsTheClearTextsLengthOnly) {
  Folder dir;
  const std::string clear = "secret line\n" + std::string(5000, 's');
  dir.Put("clear", clear);
  ASSERT_EQ(Aes({"-f", dir("clear"), "-o", dir("form"), "-p", kKey}).status, 0);
  RunResult re = Aes({"-r", "-f", dir("form"), "-o", dir("re"), "-p", kKey, "-q", kKey2});
  ASSERT_EQ(re.status, 0) << re.out;
  const std::string form = dir.Get("re");
  EXPECT_EQ(re.out, "in (5012 octets)\n" + std::string(64, '*') + "\nout  " + form + "\n");
  RunResult back = Aes({"-d", "-f", dir("re"), "-o", dir("back"), "-p", kKey2});
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(dir.Get("back"), clear);
}

// A run killed while it writes deciphered text leaves no file of it behind.
TEST(Tolvenaraes, KilledDecryptionLeavesNoClearText) {
  Folder dir;
  dir.Put("clear", std::string(300000, 'k'));
  ASSERT_EQ(Aes({"-f", dir("clear"), "-o", dir("form"), "-p", kKey}).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"-d", "-f", dir("form"), "-o", dir("out"), "-p", kKey},
      {"-r", "-f", dir("form"), "-o", dir("out"), "-p", kKey, "-q", kKey2},
  };
  for (const auto& args : runs) {
    const std::string& mode = args[0];
    // The first write past 65536 bytes kills the program through SIGXFSZ, so it gets no chance to
    // clean up after itself. RunProgram reports a death by signal as -1.
    RunResult r = RunProgram(kProgram, "tolvenaraes", args, {}, 65536, true);
    EXPECT_EQ(r.status, -1) << mode << ": the run was not killed";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir(""))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clear", "form"})) << mode;
  }
}

// ---- interoperability with an independent AES-256-CBC (openssl) ----

std::string Which(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = dir + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Bytes run from 1 to 255, without zero: padding is made of zero bytes, so a text ending in zero
// could not be told from its padding after decryption. The seed makes a failing text repeatable.
std::string RandomText(size_t length, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s(length, ' ');
  for (auto& c : s) c = static_cast<char>(byte(gen));
  return s;
}

class Interop : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    openssl_ = Which("openssl");
    if (openssl_.empty()) GTEST_FAIL() << "openssl command line missing";
  }
  RunResult Openssl(const std::vector<std::string>& args) { return RunProgram(openssl_, "openssl", args); }
  std::string openssl_;
  Folder dir_;
};

TEST_P(Interop, OurFormDecryptsWithOpenssl) {
  const size_t length = GetParam();
  const std::string text = RandomText(length, static_cast<unsigned>(length));
  dir_.Put("in", text);
  ASSERT_EQ(Aes({"-f", dir_("in"), "-o", dir_("form"), "-p", kKey}).status, 0);
  const std::string form = dir_.Get("form");
  // <IV>32 digits</IV><AE>Base64</AE>, nothing around it.
  ASSERT_GT(form.size(), 50u);
  ASSERT_EQ(form.substr(0, 4), "<IV>");
  ASSERT_EQ(form.substr(36, 9), "</IV><AE>");
  ASSERT_EQ(form.substr(form.size() - 5), "</AE>");
  // The opening tag fills positions 0 to 3, the digits 4 to 35 and the middle tags 36 to 44.
  // Base64 starts at 45 and the closing tag takes five more, so 50 characters are frame.
  const std::string iv = form.substr(4, 32);
  const std::string ae = form.substr(45, form.size() - 50);
  ASSERT_EQ(iv.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ASSERT_EQ(ae.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
  dir_.Put("ae", ae);
  ASSERT_EQ(Openssl({"base64", "-d", "-A", "-in", dir_("ae"), "-out", dir_("cipher")}).status, 0);
  RunResult d = Openssl({"enc", "-d", "-aes-256-cbc", "-nopad", "-K", kKey, "-iv", iv, "-in",
                         dir_("cipher"), "-out", dir_("clear")});
  ASSERT_EQ(d.status, 0) << d.err;
  // A text that already ends on a block edge gets a full extra block: length 15 is padded with 1
  // byte, 16 with 16 and 17 with 15. openssl shows these bytes because of -nopad.
  const std::string padded = text + std::string(16 - length % 16, '\0');
  EXPECT_TRUE(dir_.Get("clear") == padded) << "length " << length;
}

TEST_P(Interop, OpensslFormDecryptsWithUs) {
  const size_t length = GetParam();
  const std::string text = RandomText(length, static_cast<unsigned>(length) + 7);
  dir_.Put("padded", text + std::string(16 - length % 16, '\0'));
  const std::string iv = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  RunResult e = Openssl({"enc", "-aes-256-cbc", "-nopad", "-a", "-A", "-K", kKey, "-iv", iv, "-in",
                         dir_("padded"), "-out", dir_("ae")});
  ASSERT_EQ(e.status, 0) << e.err;
  std::string ae = dir_.Get("ae");
  while (!ae.empty() && ae.back() == '\n') ae.pop_back();
  dir_.Put("form", "<IV>" + iv + "</IV><AE>" + ae + "</AE>\n");
  ASSERT_EQ(Aes({"-d", "-f", dir_("form"), "-o", dir_("clear"), "-p", kKey}).status, 0);
  EXPECT_TRUE(dir_.Get("clear") == text) << "length " << length;
}

// Lengths around 16, 32 and 48 are where padding jumps between one byte and a full block. The last
// one, 3 MiB + 5, is far beyond what -i accepts and shows that file mode has no such bound.
INSTANTIATE_TEST_SUITE_P(BlockEdges, Interop,
                         testing::Values(1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 1000, 3u * 1024 * 1024 + 5));

// Without -A openssl breaks Base64 into lines of 64 characters: 500 bytes pad to 512, which make
// 684 characters on 11 lines. The program must pass over these line ends, although a space inside
// the Base64 is refused with -71.
TEST(InteropLineBroken, OpensslBase64WithLineBreaksDecrypts) {
  const std::string openssl = Which("openssl");
  ASSERT_FALSE(openssl.empty());
  Folder dir;
  const std::string text = RandomText(500, 3);
  dir.Put("padded", text + std::string(16 - 500 % 16, '\0'));
  const std::string iv = "00000000000000000000000000000001";
  ASSERT_EQ(RunProgram(openssl, "openssl",
                       {"enc", "-aes-256-cbc", "-nopad", "-a", "-K", kKey, "-iv", iv, "-in", dir("padded"), "-out",
                        dir("ae")})
                .status,
            0);
  const std::string ae = dir.Get("ae");
  ASSERT_NE(ae.find('\n'), ae.size() - 1) << "expected a Base64 text broken into lines";
  dir.Put("form", "<IV>" + iv + "</IV><AE>" + ae + "</AE>");
  ASSERT_EQ(Aes({"-d", "-f", dir("form"), "-o", dir("clear"), "-p", kKey}).status, 0);
  EXPECT_TRUE(dir.Get("clear") == text);
}

}  // namespace

// tolvenarsign and tolvenaraescryptpub run as the client runs them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "TolAesPub.h"

namespace {

// Both paths are set by the build, so the tests run the programs of this build and not installed
// ones.
const std::string kSign = TOLVENARSIGN_PATH;
const std::string kSeal = TOLVENARAESCRYPTPUB_PATH;

using Env = std::vector<std::pair<std::string, std::string>>;

// args is taken by value because the program's path goes in front of it as the first word. env is
// handed to RunProgram beside the arguments, for the tests that pass secrets that way.
RunResult Sign(std::vector<std::string> args, const Env& env = {}, const std::string& cwd = "") {
  args.insert(args.begin(), kSign);
  return RunProgram(args, env, cwd);
}

RunResult Seal(std::vector<std::string> args, const Env& env = {}) {
  args.insert(args.begin(), kSeal);
  return RunProgram(args, env);
}

// Gets the signed text back with openssl and the user's certificate. The line breaks inside S are
// removed before decoding. A text in angle brackets stands for a broken element, so a failed
// comparison shows the reason.
std::string Recovered(const std::string& element, const std::string& user) {
  const SignParts parts = SplitSign(element);
  if (!parts.ok) return "<not a SIGN element>";
  std::string s = parts.s;
  std::erase(s, '\n');
  return OpensslRecover(Keys().CertFile(user), Base64Decode(s));
}

// Opens the element through the library with the test keys. A failure comes back as text, such as
// "<err -69>", which cannot match an expected clear text.
std::string Unsealed(const std::string& element) {
  std::vector<char> out(TOL_AESPUB_CLEAR_MAX, 0);
  const int status =
      Tol2DeAesPriv(element.c_str(), Keys().password.c_str(), Keys().folder.c_str(), out.data(), 0);
  return status == 0 ? std::string(out.data()) : "<err " + std::to_string(status) + ">";
}

// The 5 skips "<AED>". When the program printed an error line instead of an element the result is
// "<absent>", whose 8 characters match none of the sizes expected below.
std::string Aed(const std::string& element) {
  const size_t a = element.find("<AED>");
  const size_t b = element.find("</AED>");
  return a == std::string::npos || b == std::string::npos ? "<absent>"
                                                          : element.substr(a + 5, b - a - 5);
}

TEST(Programs, BannerWithoutAnyWord) {
  struct Case {
    std::string program;
    std::string out;
  } cases[] = {
      {kSign,
       "\nmainTolvenarSign version: 2.02 - 2017-10-11\nOutil de signatureTolvenar V2\n\n"
       "usage : tolvenarsign -i 'data_a_chiffrer_avec_clef_signature' -s nom_clef_signature -p "
       "motdepasse -k signkeyfolderpath (/ \xC3\xA0 la fin du chemin) [-v] [-x (afficher en "
       "xml)]\n"},
      {kSeal,
       "\nmainTolvenarAESCryptPub version: 2.02 - 2018-04-16\nOutil de chiffrement AES + "
       "chiffrement du mot de passe AES via clef publique\n\nusage : tolvenaraescryptpub -i "
       "'data_a_chiffrer_avec_clef_signature' -s nom_fichier_pem (complet avec extension) -k "
       "signkeyfolderpath (/ \xC3\xA0 la fin du chemin) [-v] [-x (afficher en xml)]\n"},
  };
  for (const Case& c : cases) {
    // Both variables are set to show that the word count alone decides: without arguments the
    // program prints its usage and ends with 0, even when the environment supplies a text and a
    // password.
    const RunResult r = RunProgram({c.program}, {{"TOLVENAR_P", "x"}, {"TOLVENAR_I", "y"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(SignProgram, PrintsOnlyTheElement) {
  const KeySet& k = Keys();
  const RunResult r =
      Sign({"-i", "test", "-s", k.user2048, "-p", k.password, "-k", k.folder, "-x"});
  ASSERT_EQ(r.status, 0) << r.out;
  // rfind with position 0 tests the beginning and searches no further.
  EXPECT_EQ(r.out.rfind("<SIGN><N>" + k.Stem(k.user2048) + "</N>\n<S>", 0), 0u);
  // The last 11 characters are the closing tags, so no line end follows the element.
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "</S></SIGN>");
  EXPECT_EQ(Recovered(r.out, k.user2048), "test");
  // Without -x nothing is printed on success.
  EXPECT_EQ(Sign({"-i", "test", "-s", k.user2048, "-p", k.password, "-k", k.folder}).out, "");
}

TEST(SignProgram, VerboseShowsArgumentsButNotThePassword) {
  const KeySet& k = Keys();
  const RunResult r =
      Sign({"-vx", "-i", "hello", "-s", k.user2048, "-p", k.password, "-k", k.folder});
  ASSERT_EQ(r.status, 0);
  // The password appears as its length, 16 characters here. "-vx" also shows that two flags may
  // share one word.
  const std::string head = "Input Args:\ninput : hello\nclef signature : " + k.user2048 +
                           "\nmotdepasse : (16 caracteres)\nsignkeyfolderpath : " + k.folder +
                           "\nverbose : 1\nxmloutput human : 1\n<SIGN><N>";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find(k.password), std::string::npos);
  // The 11 characters of the closing tags and the 8 of the status line: with -v the status follows
  // the element directly, on the same line.
  EXPECT_EQ(r.out.substr(r.out.size() - 19), "</S></SIGN>err = 0\n");
}

TEST(SignProgram, SecretsFromTheEnvironment) {
  const KeySet& k = Keys();
  // Neither -p nor -i is given, so both values have to come from the environment.
  RunResult r = Sign({"-s", k.user2048, "-k", k.folder, "-x"},
                     {{"TOLVENAR_P", k.password}, {"TOLVENAR_I", "from env"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Recovered(r.out, k.user2048), "from env");
  // A given option wins over the environment.
  r = Sign({"-s", k.user2048, "-k", k.folder, "-x", "-p", "wrong", "-i", "x"},
           {{"TOLVENAR_P", k.password}});
  // A process status keeps the low 8 bits, so -104 arrives as 152. That code means a wrong
  // password, which shows that "wrong" was used and not the good one in the environment.
  EXPECT_EQ(r.status, 256 - 104);
}

struct SignErrorCase {
  const char* what;
  std::vector<std::string> args;
  int code;
};

TEST(SignProgram, ErrorStatuses) {
  const KeySet& k = Keys();
  // The limits are tested from just above. A 2048-bit key signs at most 256 - 11 = 245 bytes with
  // PKCS#1 v1.5 padding, so 246 gives -94, whereas 2048 characters already fail the check of the
  // text's area with -93.
  const SignErrorCase cases[] = {
      {"wrong password", {"-i", "t", "-s", k.user2048, "-p", "nope", "-k", k.folder}, -104},
      {"no key", {"-i", "t", "-s", "nobody", "-p", "x", "-k", k.folder}, -103},
      {"bad PEM", {"-i", "t", "-s", k.userBadPem, "-p", "x", "-k", k.folder}, -95},
      {"text too long for the key",
       {"-i", std::string(246, 'a'), "-s", k.user2048, "-p", k.password, "-k", k.folder},
       -94},
      {"text too long for its area",
       {"-i", std::string(2048, 'a'), "-s", k.user2048, "-p", k.password, "-k", k.folder},
       -93},
      {"name of 40 characters", {"-i", "t", "-s", std::string(40, 'n'), "-k", k.folder}, -87},
      {"password of 33 characters",
       {"-i", "t", "-s", "u", "-p", std::string(33, 'p'), "-k", k.folder},
       -88},
      {"folder too long for its area", {"-i", "t", "-s", "u", "-k", std::string(2048, 'f')}, -86},
  };
  for (const SignErrorCase& c : cases) {
    const RunResult r = Sign(c.args);
    EXPECT_EQ(r.status, c.code & 0xFF) << c.what;
    // The printed line carries the full code, which the 8-bit status cannot.
    EXPECT_EQ(r.out, "err = " + std::to_string(c.code) + "\n") << c.what;
  }
}

TEST(SignProgram, StrayWordStillCallsTheLibrary) {
  // A word that is no option still counts as an argument, so the usage text is not printed. The
  // run takes place in a new folder, where no key can be found by chance, and ends with -103, seen
  // as 256 - 103 = 153.
  const RunResult r = Sign({"stray"}, {}, NewFolder());
  EXPECT_EQ(r.status, 153);
  EXPECT_EQ(r.out, "err = -103\n");
}

TEST(SignProgram, RefusedOptionAndRepeatedOption) {
  const KeySet& k = Keys();
  // The later of two equal options wins: "nobody" would give -103 and "first" would be the
  // recovered text. The unknown -z is reported on both outputs without ending the run.
  const RunResult r = Sign({"-z", "-s", "nobody", "-i", "first", "-s", k.user2048, "-p", k.password,
                            "-k", k.folder, "-i", "second", "-x"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("illegal option -- z"), std::string::npos);
  EXPECT_EQ(r.out.rfind("\nWrong choice\n<SIGN>", 0), 0u) << r.out;
  // 14 is the length of "Wrong choice" with a line end on either side.
  EXPECT_EQ(Recovered(r.out.substr(14), k.user2048), "second");
}

TEST(SealProgram, PrintsElementAndOneLineEnd) {
  const KeySet& k = Keys();
  const std::string cert = k.Stem(k.user2048) + ".pem";
  const RunResult r = Seal({"-i", "login block", "-s", cert, "-k", k.folder, "-x"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out.back(), '\n');
  // Unlike the signing program, this one ends its element with a line end, which is cut off before
  // the element is checked.
  const std::string element = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(element.rfind("<AESPUB><N>" + cert + "</N><S>", 0), 0u);
  EXPECT_EQ(element.find('\n'), std::string::npos);
  EXPECT_EQ(Unsealed(element), "login block");
}

TEST(SealProgram, TwoRunsDifferAndBothUnseal) {
  const KeySet& k = Keys();
  const std::string cert = k.Stem(k.user2048) + ".pem";
  const RunResult a = Seal({"-i", "same", "-s", cert, "-k", k.folder, "-x"});
  const RunResult b = Seal({"-i", "same", "-s", cert, "-k", k.folder, "-x"});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // The same text and certificate must still give different output, since a new AES key is drawn
  // for each run.
  EXPECT_NE(a.out, b.out);
  EXPECT_EQ(Unsealed(a.out.substr(0, a.out.size() - 1)), "same");
  EXPECT_EQ(Unsealed(b.out.substr(0, b.out.size() - 1)), "same");
}

TEST(SealProgram, PasswordOptionIsRefusedAndRunGoesOn) {
  const KeySet& k = Keys();
  // -p is no option of this program, so "secret" is left as a stray word; the options behind it
  // are still read.
  const RunResult r =
      Seal({"-p", "secret", "-s", k.Stem(k.user2048) + ".pem", "-k", k.folder, "-x"},
           {{"TOLVENAR_I", "text from env"}});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("illegal option -- p"), std::string::npos);
  ASSERT_EQ(r.out.rfind("\nWrong choice\n<AESPUB>", 0), 0u) << r.out;
  // 15 is the 14 characters of the message in front and the line end behind.
  EXPECT_EQ(Unsealed(r.out.substr(14, r.out.size() - 15)), "text from env");
}

TEST(SealProgram, EmptyAndBlockSizedTexts) {
  const KeySet& k = Keys();
  const std::string cert = k.Stem(k.user2048) + ".pem";
  // Without -i the text is empty and is filled to one block of 16 bytes, 24 characters in Base64.
  // A text of 16 bytes gets a second block, and 32 bytes make 44.
  EXPECT_EQ(Aed(Seal({"-s", cert, "-k", k.folder, "-x"}).out).size(), 24u);
  EXPECT_EQ(Aed(Seal({"-i", std::string(16, 'b'), "-s", cert, "-k", k.folder, "-x"}).out).size(),
            44u);
}

TEST(SealProgram, ErrorStatuses) {
  const KeySet& k = Keys();
  const std::string cert = k.Stem(k.user2048) + ".pem";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no certificate", {"-i", "x", "-s", "absent.pem", "-k", k.folder, "-x"}, -501},
      {"element too long", {"-i", std::string(3440, 't'), "-s", cert, "-k", k.folder, "-x"}, -93},
      {"text too long for its area",
       {"-i", std::string(8192, 't'), "-s", cert, "-k", k.folder},
       -93},
      {"certificate path too long", {"-i", "x", "-s", std::string(2048, 'c'), "-k", k.folder}, -86},
      // A certificate name never leaves the folder, even to a certificate that exists.
      {"name climbing out of the folder", {"-i", "x", "-s", "../" + cert, "-k", NewFolder(), "-x"}, -501},
      {"absolute path as the name", {"-i", "x", "-s", k.folder + cert, "-x"}, -501},
      {"hidden name", {"-i", "x", "-s", ".hidden.pem", "-k", k.folder, "-x"}, -501},
  };
  for (const Case& c : cases) {
    const RunResult r = Seal(c.args);
    // -501 & 0xFF is 11 and -93 & 0xFF is 163.
    EXPECT_EQ(r.status, c.code & 0xFF) << c.what;
    EXPECT_EQ(r.out, "err = " + std::to_string(c.code) + "\n") << c.what;
  }
}

TEST(SealProgram, VerboseTraceHidesKeyBytes) {
  const KeySet& k = Keys();
  const RunResult r = Seal({"-v", "-i", "abc", "-s", k.Stem(k.user2048) + ".pem", "-k", k.folder});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Input Args:\ninput : abc\nclef signature : ", 0), 0u);
  // The three bytes of "abc" are filled up to one AES block of 16.
  EXPECT_NE(r.out.find("input data len=3\ninput data len padding=16\n"), std::string::npos);
  EXPECT_NE(r.out.find("chiffrement aes result=0\n"), std::string::npos);
  // The trace may report lengths and results, but no line about the characters of the AES key.
  EXPECT_EQ(r.out.find("Pass char nb"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "err = 0\n");
}

}  // namespace

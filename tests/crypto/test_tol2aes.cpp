/*
 * Tests password-based AES encryption of text into a form with an IV element and an AE element,
 * and back again, through a memory entry point, a file entry point and a text entry point that
 * takes a length. Mode 0 encrypts, mode 1 decrypts, and in file mode 2 decrypts with one password
 * and encrypts again under another. Small helpers make forms and cut them apart, so the failure
 * tests can damage one element at a time. The file tests also check that a failed call leaves the
 * output as it was and no temporary file behind, by counting the folder's entries. The last test
 * needs a fresh process, since it checks that decryption leaves the random generator unseeded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "Tol2Aes.h"
#include "TolRandom.h"
#include "TolStatus.h"

namespace {

// 64 hexadecimal digits make a key of 32 bytes. Capitals in the first half and small letters in
// the second make each use cover both.
const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
const std::string kOtherKey(64, 'F');

// Runs Tol2Aes with an area of exactly the announced size.
int Aes(const std::string& text, const std::string& password, int mode, std::string* out) {
  // Filled with Zs so that a terminator found later was written by the call and was not there by
  // luck.
  std::vector<char> area(Tol2AesResultSize(text.c_str(), mode), 'Z');
  int rc = Tol2Aes(text.c_str(), password.c_str(), mode, area.data(), 0);
  if (std::strlen(area.data()) + 1 > area.size()) ADD_FAILURE() << "result overran its area";
  *out = area.data();
  return rc;
}

// A failure here is recorded but does not stop the calling test, which goes on with whatever came
// back.
std::string Encrypt(const std::string& text, const std::string& key = kKey) {
  std::string out;
  EXPECT_EQ(Aes(text, key, 0, &out), TOL_OK);
  return out;
}

std::string AeOf(const std::string& form) {
  // Expects both tags to be present, so it is meant for forms that Encrypt has made; the 4 is the
  // length of the opening tag.
  auto a = form.find("<AE>"), b = form.find("</AE>");
  return form.substr(a + 4, b - a - 4);
}

// The IV element comes first in an encrypted form, so its 32 digits always start right after the 4
// characters of the tag.
std::string IvOf(const std::string& form) { return form.substr(4, 32); }

TEST(Tol2Aes, TextFormShape) {
  const std::regex shape("<IV>[0-9A-F]{32}</IV><AE>[A-Za-z0-9+/]+={0,2}</AE>");
  for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
    std::string text(length, 'a');
    std::string form = Encrypt(text);
    EXPECT_TRUE(std::regex_match(form, shape)) << form;
    // Padding adds 1 to 16 bytes, never none: 15 bytes become 16, but 16 become 32.
    size_t padded = length + 16 - length % 16;
    // The tags and the IV digits take 4 + 32 + 5 + 4 + 5 = 50 characters, and Base64 turns each
    // started group of 3 bytes into 4. An empty text pads to 16 bytes, hence 24 characters and 74
    // in all.
    EXPECT_EQ(form.size(), 50 + 4 * ((padded + 2) / 3)) << length;
    std::string back;
    ASSERT_EQ(Aes(form, kKey, 1, &back), TOL_OK);
    EXPECT_EQ(back, text);
  }
  std::string empty = Encrypt("");
  EXPECT_EQ(empty.size(), 74u);
  EXPECT_EQ(AeOf(empty).size(), 24u);
  // 16 bytes are five groups of 3 and one byte over, which Base64 closes with two equal signs.
  EXPECT_EQ(AeOf(empty).substr(22), "==");
  EXPECT_EQ(AeOf(Encrypt("0123456789abcdef")).size(), 44u);
}

TEST(Tol2Aes, FreshIvEachCall) {
  std::string a = Encrypt("same text"), b = Encrypt("same text");
  EXPECT_NE(IvOf(a), IvOf(b));
  EXPECT_NE(a, b);
  std::string back;
  ASSERT_EQ(Aes(b, kKey, 1, &back), TOL_OK);
  EXPECT_EQ(back, "same text");
}

TEST(Tol2Aes, OnlyTheFirst64DigitsMakeTheKey) {
  // The added characters include some that are not hexadecimal, so nothing after the 64th digit is
  // even checked.
  std::string form = Encrypt("k", kKey + "0123456789XYZ");
  std::string back;
  ASSERT_EQ(Aes(form, kKey, 1, &back), TOL_OK);
  EXPECT_EQ(back, "k");
  // The status under a wrong key is left open on purpose; only getting the original text back
  // counts as a failure.
  int rc = Aes(form, kOtherKey, 1, &back);
  EXPECT_FALSE(rc == TOL_OK && back == "k") << "another key must not give the text back";
}

TEST(Tol2Aes, DecryptionTakesElementsAnywhere) {
  std::string form = Encrypt("hello");
  std::string iv = IvOf(form), ae = AeOf(form);
  std::string lowerIv = iv;
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : lowerIv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string broken = ae.substr(0, 10) + "\n" + ae.substr(10, 5) + "\r\n" + ae.substr(15);
  // In turn: text around and between the elements, the elements in reverse order, an IV in small
  // letters, and line ends inside the Base64 text.
  const std::vector<std::string> inputs = {
      "before<IV>" + iv + "</IV>between<AE>" + ae + "</AE>after\n",
      "<AE>" + ae + "</AE><IV>" + iv + "</IV>",
      "<IV>" + lowerIv + "</IV><AE>" + ae + "</AE>",
      "<IV>" + iv + "</IV><AE>" + broken + "</AE>",
  };
  for (const auto& input : inputs) {
    std::string back;
    EXPECT_EQ(Aes(input, kKey, 1, &back), TOL_OK) << input;
    EXPECT_EQ(back, "hello") << input;
  }
}

TEST(Tol2Aes, ClearTextEndsAtFirstZeroByte) {
  // Encrypting stops at the zero byte too, so build the form by round trip of the prefix.
  std::string back;
  ASSERT_EQ(Aes(Encrypt(std::string("abc")), kKey, 1, &back), TOL_OK);
  EXPECT_EQ(back, "abc");
}

struct FailCase {
  std::string name;
  std::string text;
  std::string password;
  int mode;
  int status;
};

TEST(Tol2Aes, FailureCodes) {
  std::string form = Encrypt("hello");
  std::string iv = IvOf(form), ae = AeOf(form);
  // The password is checked before the text: "x" holds no tags, yet an empty password in mode 1 is
  // what gets reported. An IV that is too long, too short or not hexadecimal shares one status.
  // Line ends inside the AE element are skipped, but a blank is an error, and an element with
  // nothing else in it is one too. The last row is valid Base64, but its four characters carry
  // three bytes, which is no whole AES block.
  const std::vector<FailCase> cases = {
      {"short password", "x", std::string(63, 'A'), 0, TOL_ERR_PASSWORD},
      {"empty password", "x", "", 1, TOL_ERR_PASSWORD},
      {"non-hex password", "x", std::string(63, 'A') + "G", 0, TOL_ERR_PASSWORD},
      {"no IV", "<AE>" + ae + "</AE>", kKey, 1, TOL_ERR_TAG_NOT_FOUND},
      {"IV unclosed", "<IV>" + iv + "<AE>" + ae + "</AE>", kKey, 1, TOL_ERR_TAG_NOT_FOUND},
      {"no AE", "<IV>" + iv + "</IV>", kKey, 1, TOL_ERR_TAG_NOT_FOUND},
      {"empty text", "", kKey, 1, TOL_ERR_TAG_NOT_FOUND},
      {"IV over 64", "<IV>" + iv + iv + "0</IV><AE>" + ae + "</AE>", kKey, 1, TOL_ERR_VALUE_TOO_LONG},
      {"IV of 31", "<IV>" + iv.substr(1) + "</IV><AE>" + ae + "</AE>", kKey, 1, TOL_ERR_VALUE_TOO_LONG},
      {"IV of 33", "<IV>" + iv + "0</IV><AE>" + ae + "</AE>", kKey, 1, TOL_ERR_VALUE_TOO_LONG},
      {"IV not hex", "<IV>" + iv.substr(1) + "G</IV><AE>" + ae + "</AE>", kKey, 1, TOL_ERR_VALUE_TOO_LONG},
      {"blank in AE", "<IV>" + iv + "</IV><AE>" + ae.substr(0, 4) + " " + ae.substr(4) + "</AE>", kKey, 1,
       TOL_ERR_BASE64},
      {"blank ends AE", "<IV>" + iv + "</IV><AE>" + ae + " </AE>", kKey, 1, TOL_ERR_BASE64},
      {"bad character", "<IV>" + iv + "</IV><AE>" + ae.substr(0, 4) + "*" + ae.substr(5) + "</AE>", kKey, 1,
       TOL_ERR_BASE64},
      {"empty AE", "<IV>" + iv + "</IV><AE></AE>", kKey, 1, TOL_ERR_BASE64},
      {"AE of line ends", "<IV>" + iv + "</IV><AE>\n\r\n</AE>", kKey, 1, TOL_ERR_BASE64},
      {"cipher not 16", "<IV>" + iv + "</IV><AE>QUJD</AE>", kKey, 1, TOL_DEP_AES_INPUT_LENGTH},
  };
  for (const auto& c : cases) {
    std::string out = "unset";
    EXPECT_EQ(Aes(c.text, c.password, c.mode, &out), c.status) << c.name;
    // Each failure must also end the result as an empty text, so a caller never reads leftovers of
    // the area.
    EXPECT_EQ(out, "") << c.name;
  }
}

TEST(Tol2Aes, AbsentArgumentsAndOtherModes) {
  char area[8] = "junk";
  EXPECT_EQ(Tol2Aes(nullptr, kKey.c_str(), 0, area, 0), TOL_ERR_DATA_ABSENT);
  EXPECT_STREQ(area, "");
  EXPECT_EQ(Tol2Aes("x", nullptr, 0, area, 0), TOL_ERR_PASSWORD);
  EXPECT_EQ(Tol2Aes("x", kKey.c_str(), 0, nullptr, 0), TOL_ERR_RESULT_ABSENT);
  // With everything absent, the missing text is reported first.
  EXPECT_EQ(Tol2Aes(nullptr, nullptr, 0, nullptr, 0), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(Tol2AesResultSize(nullptr, 0), 0u);
  std::strcpy(area, "junk");
  // Modes other than 0 and 1 succeed with an empty result, and the password is not checked: an
  // empty one passes here.
  EXPECT_EQ(Tol2Aes("x", "", 2, area, 0), TOL_OK);
  EXPECT_STREQ(area, "");
  EXPECT_EQ(Tol2Aes("x", kKey.c_str(), -1, area, 0), TOL_OK);
  EXPECT_STREQ(area, "");
}

TEST(Tol2Aes, VerbosePrintsCipherStatus) {
  std::vector<char> area(Tol2AesResultSize("v", 0));
  testing::internal::CaptureStdout();
  EXPECT_EQ(Tol2Aes("v", kKey.c_str(), 0, area.data(), 1), TOL_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "chiffrement aes result=0\n");
}

// ---- file mode ----

class Tol2AesFileTest : public FileFolderTest {
 protected:
  // The new password q comes before p so that p can have a default; the call below passes them the
  // other way round.
  int File(const std::string& in, const std::string& out, int mode, const char* q = nullptr,
           const std::string& p = kKey) {
    return Tol2AesFile(P(in).c_str(), P(out).c_str(), p.c_str(), q, mode, 0);
  }
};

TEST_F(Tol2AesFileTest, RoundTripWithPrivateOutput) {
  Put("in", "file text\n");
  ASSERT_EQ(File("in", "enc", 0), TOL_OK);
  struct stat st {};
  ASSERT_EQ(stat(P("enc").c_str(), &st), 0);
  // Only the owner may read or write the output, whatever the umask of the run allows.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string form = Get("enc");
  EXPECT_EQ(form.substr(0, 4), "<IV>");
  EXPECT_EQ(form.substr(form.size() - 5), "</AE>") << "no line end added";
  // The added line end lies outside the elements and must not disturb decryption.
  Put("enc2", form + "\n");
  ASSERT_EQ(File("enc2", "dec", 1), TOL_OK);
  EXPECT_EQ(Get("dec"), "file text\n");
  // in, enc, enc2 and dec; a fifth entry would be a forgotten temporary file.
  EXPECT_EQ(Entries().size(), 4u);
}

TEST_F(Tol2AesFileTest, ZeroByteEndsTheText) {
  // The explicit length is needed, as the string would otherwise be built only up to the zero
  // byte.
  Put("in", std::string("abc\0def", 7));
  ASSERT_EQ(File("in", "enc", 0), TOL_OK);
  ASSERT_EQ(File("enc", "dec", 1), TOL_OK);
  EXPECT_EQ(Get("dec"), "abc");
}

TEST_F(Tol2AesFileTest, ReEncryptUnderNewPassword) {
  Put("in", "secret");
  ASSERT_EQ(File("in", "enc", 0), TOL_OK);
  testing::internal::CaptureStdout();
  ASSERT_EQ(File("enc", "re", 2, kOtherKey.c_str()), TOL_OK);
  std::string printed = testing::internal::GetCapturedStdout();
  std::string form = Get("re");
  // The clear text is never printed: its length stands in its place.
  EXPECT_EQ(printed, "in (6 octets)\n" + std::string(64, '*') + "\nout  " + form + "\n");
  ASSERT_EQ(File("re", "dec", 1, nullptr, kOtherKey), TOL_OK);
  EXPECT_EQ(Get("dec"), "secret");
  // No new password given to the library: the clear text is written.
  ASSERT_EQ(File("enc", "clear", 2, nullptr), TOL_OK);
  EXPECT_EQ(Get("clear"), "secret");
}

TEST_F(Tol2AesFileTest, FailuresLeaveOutputUntouched) {
  // The lambda leaves two files for the table below: "plain", which holds no form, and "good", its
  // encrypted form.
  const std::string form = [&] {
    Put("plain", "x");
    EXPECT_EQ(File("plain", "good", 0), TOL_OK);
    return Get("good");
  }();
  Put("empty", "");
  Put("bad", "<IV>00</IV><AE>QUJD</AE>");
  Put("short", "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>QUJD</AE>");
  ASSERT_EQ(mkdir(P("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(P("outdir").c_str(), 0700), 0);

  struct Case {
    std::string name, in;
    int mode;
    const char* q;
    std::string p;
    int status;
  };
  const std::vector<Case> cases = {
      {"absent input", "nothing", 0, nullptr, kKey, TOL_ERR_OPEN_FAILED},
      {"folder input", "folder", 0, nullptr, kKey, TOL_ERR_OPEN_FAILED},
      {"empty input", "empty", 0, nullptr, kKey, TOL_ERR_EMPTY_INPUT},
      {"bad IV", "bad", 1, nullptr, kKey, TOL_ERR_VALUE_TOO_LONG},
      {"cipher length", "short", 1, nullptr, kKey, TOL_DEP_AES_INPUT_LENGTH},
      {"wrong password length", "plain", 0, nullptr, "ABC", TOL_ERR_PASSWORD},
      {"bad new password", "good", 2, "ABC", kKey, TOL_ERR_PASSWORD},
      {"empty new password", "good", 2, "", kKey, TOL_ERR_PASSWORD},
      {"re-encrypt of a non-form", "plain", 2, kOtherKey.c_str(), kKey, TOL_ERR_TAG_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Each case runs twice: without an output, where none may appear, and with one, whose content
    // must survive.
    for (bool existing : {false, true}) {
      if (existing) {
        Put("out", "previous");
      } else {
        unlink(P("out").c_str());
      }
      EXPECT_EQ(File(c.in, "out", c.mode, c.q, c.p), c.status) << c.name;
      if (existing) {
        EXPECT_EQ(Get("out"), "previous") << c.name;
      } else {
        EXPECT_FALSE(Present("out")) << c.name;
      }
    }
  }
  EXPECT_EQ(File("plain", "outdir", 0), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(File("plain", "no/such/folder", 0), TOL_ERR_OPEN_FAILED);
  // Seven entries made by the set-up above, and "out", which still holds its text from the last
  // pass.
  EXPECT_EQ(Entries().size(), 8u) << "a temporary file was left behind";
}

TEST_F(Tol2AesFileTest, OutputThatCannotBeCreatedFails) {
  Put("in", "x");
  // A regular file standing where the output's folder should be.
  EXPECT_EQ(File("in", "in/out", 0), TOL_ERR_OPEN_FAILED);
  // The text is handled before the output is opened, so the missing tags are reported and not the
  // impossible path.
  EXPECT_EQ(File("in", "in/out", 1), TOL_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(Get("in"), "x");
}

TEST_F(Tol2AesFileTest, AbsentArgumentsAndNames) {
  // None of these files exists; the absent argument is reported before anything is opened.
  EXPECT_EQ(Tol2AesFile(nullptr, "o", kKey.c_str(), nullptr, 0, 0), TOL_ERR_INPUT_ABSENT);
  EXPECT_EQ(Tol2AesFile("i", nullptr, kKey.c_str(), nullptr, 0, 0), TOL_ERR_OUTPUT_ABSENT);
  EXPECT_EQ(Tol2AesFile("i", "o", nullptr, nullptr, 0, 0), TOL_ERR_PASSWORD);
  Put("in", "x");
  std::string longName(256, 'n');
  // The input is real and good here, so that the call gets as far as the output's name, one
  // character over the limit.
  EXPECT_EQ(Tol2AesFile(P("in").c_str(), longName.c_str(), kKey.c_str(), nullptr, 0, 0), TOL_ERR_FILE_NAME);
  EXPECT_EQ(Tol2AesFile(longName.c_str(), P("o").c_str(), kKey.c_str(), nullptr, 0, 0), TOL_ERR_FILE_NAME);
  EXPECT_FALSE(Present("o"));
}

// The output is written only after the text has been read and handled: a
// failure of the input or of the text form is reported before any failure of
// the output, and an output that does not open does not stop the call.
TEST_F(Tol2AesFileTest, OutputFailsOnlyAfterTheText) {
  Put("plain", "x");
  Put("empty", "");
  Put("noform", "no form here");
  Put("badiv", "<IV>0</IV><AE>QUJD</AE>");
  ASSERT_EQ(mkdir(P("folder").c_str(), 0700), 0);
  // Too long a name whatever the folder, so writing to it would fail with TOL_ERR_FILE_NAME.
  const std::string longOut = P(std::string(256, 'o'));
  struct Case {
    std::string name, in, out;
    int mode;
    int status;
  };
  // The first six rows have a fault in the input and one in the output, and must report the
  // input's. The last two have a good input, so that the output's own status shows.
  const std::vector<Case> cases = {
      {"absent input, long output", P("absent"), longOut, 0, TOL_ERR_OPEN_FAILED},
      {"empty input, long output", P("empty"), longOut, 0, TOL_ERR_EMPTY_INPUT},
      {"empty input, folder output", P("empty"), P("folder"), 0, TOL_ERR_EMPTY_INPUT},
      {"no form, long output", P("noform"), longOut, 1, TOL_ERR_TAG_NOT_FOUND},
      {"bad IV, folder output", P("badiv"), P("folder"), 1, TOL_ERR_VALUE_TOO_LONG},
      {"re-encrypt of no form, long output", P("noform"), longOut, 2, TOL_ERR_TAG_NOT_FOUND},
      {"good input, long output", P("plain"), longOut, 0, TOL_ERR_FILE_NAME},
      {"good input, folder output", P("plain"), P("folder"), 0, TOL_ERR_OPEN_FAILED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tol2AesFile(c.in.c_str(), c.out.c_str(), kKey.c_str(), kOtherKey.c_str(), c.mode, 0), c.status)
        << c.name;
  }
  // The text's own lines come first; the output's failure ends the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Tol2AesFile(P("plain").c_str(), P("folder").c_str(), kKey.c_str(), nullptr, 0, 1), TOL_ERR_OPEN_FAILED);
  // The line with the output's length, which a successful run prints last, is missing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "inptextlen==1\nchiffrement aes result=0\nTol2Aes==0\n");
  // The four input files and the folder; the failed outputs added nothing.
  EXPECT_EQ(Entries().size(), 5u) << "a temporary file was left behind";
}

// An existing output that this run may not write is refused (-9) and kept,
// even where the folder would allow replacing it.
TEST_F(Tol2AesFileTest, WriteProtectedOutputIsKept) {
  // Anyone may create or replace entries in this folder, so only the file's own permissions can
  // protect "locked".
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Put("in", "x");
  Put("form", [&] {
    EXPECT_EQ(File("in", "enc", 0), TOL_OK);
    return Get("enc");
  }());
  Put("locked", "kept");
  // The child may run as another user, who must still be able to read both inputs.
  ASSERT_EQ(chmod(P("in").c_str(), 0644), 0);
  ASSERT_EQ(chmod(P("form").c_str(), 0644), 0);
  ASSERT_EQ(chmod(P("locked").c_str(), 0444), 0);
  for (int mode : {0, 1}) {
    const std::string in = P(mode == 0 ? "in" : "form");
    const std::string out = P("locked");
    // Buffered output would otherwise be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The group is changed before the user, because the right to change it is lost along with
    // root. Exit code 100 marks a failed switch, so it cannot pass for the expected status.
    if (pid == 0) {
      // Permissions do not bind root: run as an ordinary user.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
      // _exit ends the child at once, without running the test program's own clean-up. Only the
      // low 8 bits of the status reach the parent, so -9 arrives as 247 and the parent masks its
      // expected value in the same way.
      _exit(Tol2AesFile(in.c_str(), out.c_str(), kKey.c_str(), nullptr, mode, 0) & 0xFF);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), TOL_ERR_OPEN_FAILED & 0xFF) << "mode " << mode;
    EXPECT_EQ(Get("locked"), "kept") << "mode " << mode;
  }
  // in, enc, form and locked.
  EXPECT_EQ(Entries().size(), 4u) << "a temporary file was left behind";
}

TEST_F(Tol2AesFileTest, OtherModeWritesEmptyOutput) {
  Put("in", "x");
  Put("out", "previous");
  // An unknown mode counts as success, and its empty result replaces what the file held before.
  ASSERT_EQ(File("in", "out", 7), TOL_OK);
  EXPECT_EQ(Get("out"), "");
}

TEST_F(Tol2AesFileTest, VerboseLines) {
  Put("in", "12345");
  testing::internal::CaptureStdout();
  ASSERT_EQ(Tol2AesFile(P("in").c_str(), P("out").c_str(), kKey.c_str(), nullptr, 0, 1), TOL_OK);
  // Five bytes pad to one block of 16, so the form has 50 + 24 = 74 characters.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "inptextlen==5\nchiffrement aes result=0\nTol2Aes==0\noutputlen==74\n");
}

TEST(Tol2AesText, MatchesTheFlatEntryPoint) {
  TolSecureChars out;
  // The view's length takes in the zero byte and what follows, yet only "ab" comes back: the text
  // still ends at the zero byte.
  ASSERT_EQ(Tol2AesText(std::string_view("ab\0cd", 5), kKey.c_str(), 0, &out, 0), TOL_OK);
  // Built from the range, since the result is a container and need not end in a zero byte.
  std::string form(out.begin(), out.end());
  std::string back;
  ASSERT_EQ(Aes(form, kKey, 1, &back), TOL_OK);
  EXPECT_EQ(back, "ab");
  EXPECT_EQ(Tol2AesText("x", kKey.c_str(), 0, nullptr, 0), TOL_ERR_RESULT_ABSENT);
}

// Decrypts with both entry points; 0 when both gave the text and no
// generator was seeded.
int DecryptWithoutSeeding() {
  // A ready-made form, because encrypting one here would draw an IV and seed the generator under
  // test.
  const std::string form = "<IV>776DC6D5D908C81251CD6272FB585CC1</IV><AE>Az6USve7iusQUdWnRe6wUQ==</AE>";
  char clear[64] = {};
  const bool text = Tol2Aes(form.c_str(), kKey.c_str(), 1, clear, 0) == TOL_OK && std::string(clear) == "du texte";
  char dir[] = "/tmp/vesk-seed-XXXXXX";
  // The value 2 sets a missing folder apart from a failed check, which gives 1.
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string in = std::string(dir) + "/in";
  const std::string out = std::string(dir) + "/out";
  std::ofstream(in, std::ios::binary) << form;
  const bool file = Tol2AesFile(in.c_str(), out.c_str(), kKey.c_str(), nullptr, 1, 0) == TOL_OK;
  std::filesystem::remove_all(dir);
  return text && file && !TolRandomSeeded() ? 0 : 1;
}

// Decryption draws no random byte, so it seeds no generator: in a fresh
// process, both entry points decrypt and leave the generator unseeded.
TEST(Tol2AesCost, DecryptionSeedsNoGenerator) {
  // In this style the test program is started anew for the child, so seeding done by earlier tests
  // is not inherited; a plain fork would carry it over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(DecryptWithoutSeeding()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

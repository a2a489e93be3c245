// File mode reads its input in pieces: every rule of the text form must hold
// wherever a piece ends. Each case is checked against the in-memory path
// (Tol2AesText), which decodes the whole text at once.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "Tol2Aes.h"
#include "TolBase64.h"
#include "TolStatus.h"

namespace {

// Sixty-four hex digits make the 32 bytes of an AES-256 key. One half is in upper case and the
// other in lower case, so reading must accept both.
const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
const std::string kOtherKey(64, 'F');
constexpr size_t kPiece = kTol2AesFilePiece;

// The form of any bytes (zero bytes included), padded with zeros to whole
// blocks as encryption pads.
std::string FormOf(std::string clear, const std::string& ivHex = "0123456789ABCDEF0123456789abcdef") {
  // Between 1 and 16 zeros are added, never none: 8 characters become 16, and 16 become 32. CBC
  // needs whole blocks, and even an empty text gives one.
  clear.append(16 - clear.size() % 16, '\0');
  unsigned char key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(std::stoi(kKey.substr(2 * i, 2), nullptr, 16));
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(std::stoi(ivHex.substr(2 * i, 2), nullptr, 16));
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, key, 256);
  std::string cipher(clear.size(), '\0');
  // CBC encryption overwrites iv as it runs, so the form returned below takes the IV from ivHex
  // and not from this array.
  mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, clear.size(), iv,
                        reinterpret_cast<const unsigned char*>(clear.data()),
                        reinterpret_cast<unsigned char*>(cipher.data()));
  mbedtls_aes_free(&aes);
  std::string b64(TolBase64EncodedLength(cipher.size()), '\0');
  TolBase64Encode(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), b64.data());
  return "<IV>" + ivHex + "</IV><AE>" + b64 + "</AE>";
}

// Gives printable characters from blank to tilde, codes 32 to 126, so the text holds no zero byte
// unless a test puts one in. The same n and seed give the same text in every run, which keeps a
// failure repeatable.
std::string Text(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

// Splits a form into "<IV>…</IV>" and "<AE>…</AE>".
std::string IvElement(const std::string& form) { return form.substr(0, form.find("<AE>")); }
// Takes everything from the opening tag to the end, so this and IvElement split a form properly
// only while the IV stands first, as FormOf writes it.
std::string AeElement(const std::string& form) { return form.substr(form.find("<AE>")); }

// Breaks the AE value into lines with eol after every width characters.
std::string Lines(const std::string& form, size_t width, const std::string& eol) {
  // a is the first character of the value, past the four of the tag, and b the first one after it.
  // The last line may be shorter and also gets an eol: with width 3, abcdefgh becomes abc, def and
  // gh, each followed by eol. A width of zero would never end the loop.
  const size_t a = form.find("<AE>") + 4, b = form.find("</AE>");
  std::string out = form.substr(0, a);
  for (size_t i = a; i < b; i += width) out += form.substr(i, std::min(width, b - i)) + eol;
  return out + form.substr(b);
}

// The checks in Both are non-fatal and it returns the file-mode status, so a test can add its own
// expectation. Without one, a test shows that the two paths agree, not which status is right.
class Tol2AesStreamTest : public FileFolderTest {
 protected:
  // Decrypts input in file mode and in memory: same status, same clear text,
  // no output file on failure. Returns the status.
  int Both(const std::string& input, const std::string& what) {
    Put("in", input);
    // Calls within one test reuse the same names. An output left by an earlier success would spoil
    // the check that a failure leaves no file.
    std::filesystem::remove(P("out"));
    const int file = Tol2AesFile(P("in").c_str(), P("out").c_str(), kKey.c_str(), nullptr, 1, 0);
    TolSecureChars memory;
    const int reference = Tol2AesText(input, kKey.c_str(), 1, &memory, 0);
    EXPECT_EQ(file, reference) << what;
    if (reference == TOL_OK) {
      EXPECT_EQ(Get("out"), std::string(memory.begin(), memory.end())) << what;
    } else {
      EXPECT_FALSE(Present("out")) << what;
    }
    return file;
  }
};

TEST(Tol2AesBase64Stream, AnyCutGivesTheWholeDecoding) {
  const std::vector<std::string> texts = {
      "",          "QUJD",         "QUJDRA==",       "QUJDREU=",  "QUJD\nREVG",   "QUJD\r\nREVG\r\n", "QUJD\rREVG",
      "QUJDREU\r", "QU\r\n\r\nJD", "QUJD\r\r\nREVG", "QUJD RA==", "QUJDRA=\n=",   "QUJDR===",         "QUJDRA==QQ",
      "QUJDR",     "QUJDRA=",      "QU=JD",          "\n\n\r\n",  "QUJDREVGR0hJ", "QUJD<REVG",        "AB==\r\n",
  };
  // For QUJD, cuts 0 to 4 give two feeds, one of them empty at either extreme, and cut 5 stands
  // for four feeds of one character. For the empty text the last case makes no feed at all, just
  // Finish.
  for (const std::string& t : texts) {
    std::vector<unsigned char> whole(TolBase64DecodedCapacity(t.size()));
    size_t wholeLength = 0;
    const int wholeStatus = TolBase64Decode(t.data(), t.size(), whole.data(), whole.size(), &wholeLength);
    whole.resize(wholeLength);
    // Every single cut, and cuts after every character.
    for (size_t cut = 0; cut <= t.size() + 1; ++cut) {
      TolBase64Decoder d;
      std::vector<unsigned char> out;
      // Each part gets a buffer sized from its own length alone, so Feed has to keep within that
      // capacity even when characters from earlier parts complete a group here.
      auto feed = [&](size_t from, size_t n) {
        std::vector<unsigned char> part(TolBase64DecodedCapacity(n));
        part.resize(d.Feed(t.data() + from, n, part.data()));
        out.insert(out.end(), part.begin(), part.end());
      };
      if (cut <= t.size()) {
        feed(0, cut);
        feed(cut, t.size() - cut);
      } else {
        for (size_t i = 0; i < t.size(); ++i) feed(i, 1);
      }
      size_t length = 0;
      const int status = d.Finish(&length);
      EXPECT_EQ(status, wholeStatus) << "'" << t << "' cut at " << cut;
      // Bytes are compared only on success. A decoder fed in parts may have handed out bytes
      // before it meets the bad character, so after an error only the status has to agree.
      if (status == TOL_OK && wholeStatus == TOL_OK) {
        EXPECT_EQ(out, whole) << "'" << t << "' cut at " << cut;
        EXPECT_EQ(length, wholeLength);
      }
    }
  }
}

TEST_F(Tol2AesStreamTest, ElementsAnywhereAndInEitherOrder) {
  const std::string form = FormOf("du texte");
  const std::string iv = IvElement(form), ae = AeElement(form);
  // Large enough for the AE value to span several pieces.
  const std::string longForm = FormOf(Text(3 * kPiece, 1));
  const std::string longIv = IvElement(longForm), longAe = AeElement(longForm);
  struct Case {
    std::string what, input;
    int status;
  };
  // The table fixes which rule wins. The IV is judged before the AE and is found even inside the
  // AE value. An IV value other than exactly 32 hex digits gives TOL_ERR_VALUE_TOO_LONG, also when
  // it is too short. A zero byte ends the text, so an IV behind it is not found. longAe.substr(8)
  // drops the tag and four characters, that is three cipher bytes, which leaves a length that is
  // not a multiple of 16.
  const std::vector<Case> cases = {
      {"AE before IV", ae + iv, TOL_OK},
      {"IV after a long AE", longAe + "\n" + longIv, TOL_OK},
      {"IV after a long AE and junk", "x<A" + longAe + std::string(kPiece, 'j') + longIv + "<AE>", TOL_OK},
      {"junk around and between", "<I<IV\n" + iv + "<<</A" + ae + "</IV></AE>", TOL_OK},
      {"lower-case IV", "<IV>0123456789abcdef0123456789ABCDEF</IV>" + ae, TOL_OK},
      {"second elements ignored", form + "<IV>00</IV><AE>!</AE>", TOL_OK},
      {"IV inside the AE value", "<AE>" + iv + ae.substr(4), TOL_ERR_BASE64},
      {"AE inside the IV value", "<IV>" + ae + "</IV>", TOL_ERR_VALUE_TOO_LONG},
      {"IV value of 31 digits", "<IV>" + std::string(31, 'A') + "</IV>" + ae, TOL_ERR_VALUE_TOO_LONG},
      {"IV value of 33 digits", "<IV>" + std::string(33, 'A') + "</IV>" + ae, TOL_ERR_VALUE_TOO_LONG},
      {"IV value of 65 characters", "<IV>" + std::string(65, 'A') + "</IV>" + ae, TOL_ERR_VALUE_TOO_LONG},
      {"IV not hex", "<IV>" + std::string(31, 'A') + "G</IV>" + ae, TOL_ERR_VALUE_TOO_LONG},
      {"long IV never closed", "<IV>" + std::string(2 * kPiece, 'A') + ae, TOL_ERR_TAG_NOT_FOUND},
      {"bad IV wins over no AE", "<IV>1</IV>", TOL_ERR_VALUE_TOO_LONG},
      {"no IV wins over a bad AE", "<AE>!!</AE>", TOL_ERR_TAG_NOT_FOUND},
      {"no IV at all", ae, TOL_ERR_TAG_NOT_FOUND},
      {"IV after a zero byte", ae + std::string(1, '\0') + iv, TOL_ERR_TAG_NOT_FOUND},
      {"empty text", std::string(1, '\0') + form, TOL_ERR_TAG_NOT_FOUND},
      {"ends in the AE value", form.substr(0, form.size() - 8), TOL_ERR_TAG_NOT_FOUND},
      {"ends in the closing tag", form.substr(0, form.size() - 2), TOL_ERR_TAG_NOT_FOUND},
      {"long form ends in the AE value", longForm.substr(0, longForm.size() - 6), TOL_ERR_TAG_NOT_FOUND},
      {"AE before IV, long AE never closed", longAe.substr(0, longAe.size() - 5) + iv, TOL_ERR_TAG_NOT_FOUND},
      {"empty AE", iv + "<AE></AE>", TOL_ERR_BASE64},
      {"AE of line ends only", iv + "<AE>\r\n\n</AE>", TOL_ERR_BASE64},
      {"blank in the AE", iv + "<AE>" + ae.substr(4, 8) + " " + ae.substr(12), TOL_ERR_BASE64},
      {"carriage return before the closing tag", form.substr(0, form.size() - 5) + "\r</AE>", TOL_ERR_BASE64},
      {"bad character at the end of a long AE", longForm.substr(0, longForm.size() - 5) + "*</AE>", TOL_ERR_BASE64},
      {"cipher length not a multiple of 16", iv + "<AE>" + longAe.substr(8), TOL_DEP_AES_INPUT_LENGTH},
      {"short cipher length", iv + "<AE>QUJD</AE>", TOL_DEP_AES_INPUT_LENGTH},
  };
  for (const Case& c : cases) EXPECT_EQ(Both(c.input, c.what), c.status) << c.what;
}

TEST_F(Tol2AesStreamTest, LineEndsAcrossPieceBoundaries) {
  const std::string form = FormOf(Text(2 * kPiece, 2));
  for (const std::string eol : {"\n", "\r\n"}) {
    // A line end at every position around the first and second piece ends.
    for (size_t end : {kPiece, 2 * kPiece}) {
      // With \r\n inserted at end - 1, the carriage return is the last byte of one piece and the
      // line feed the first of the next. The other positions keep the pair wholly on one side of
      // the boundary.
      for (size_t at = end - 3; at <= end + 1; ++at) {
        std::string input = form;
        input.insert(at, eol);
        Both(input, "line end at " + std::to_string(at));
      }
    }
    // Lines of every width around 64 and 76, and a lone carriage return
    // (not Base64) at a piece's end.
    for (size_t width : {63u, 64u, 76u, 77u}) Both(Lines(form, width, eol), "lines of " + std::to_string(width));
  }
  std::string lone = form;
  // Offset kPiece - 1 is the last byte of the first piece. Whether this carriage return belongs to
  // a line end shows only from the next piece, so the decision has to be carried over.
  lone.insert(kPiece - 1, "\r");
  EXPECT_EQ(Both(lone, "carriage return at a piece's end"), TOL_ERR_BASE64);
}

TEST_F(Tol2AesStreamTest, TagsAcrossPieceBoundaries) {
  const std::string form = FormOf("court");
  const std::string iv = IvElement(form), ae = AeElement(form);
  // Every tag starting at every position around the end of the first piece.
  for (size_t shift = 0; shift < 8; ++shift) {
    // The pad is kPiece - 6 to kPiece + 1 characters long. In the first check below, shift 3
    // leaves <IV in the first piece and puts the closing bracket in the second.
    const std::string pad(kPiece - 6 + shift, 'x');
    EXPECT_EQ(Both(pad + iv + ae, "IV first, shift " + std::to_string(shift)), TOL_OK);
    EXPECT_EQ(Both(ae + pad + iv, "AE first, shift " + std::to_string(shift)), TOL_OK);
    EXPECT_EQ(Both(iv + pad + ae, "AE after junk, shift " + std::to_string(shift)), TOL_OK);
  }
}

TEST_F(Tol2AesStreamTest, ZeroByteAroundDecryptionSteps) {
  // The clear text of one piece of Base64 is about three quarters of it: a
  // zero byte at each position around there, and around one piece.
  for (size_t base : {kPiece * 3 / 4, kPiece}) {
    for (size_t zero = base - 64; zero <= base + 16; ++zero) {
      // The text runs 200 characters past base, so there is still clear text behind each zero byte
      // tried. That text must not reach the output.
      std::string clear = Text(base + 200, 3);
      clear[zero] = '\0';
      const std::string input = FormOf(clear);
      ASSERT_EQ(Both(input, "zero byte at " + std::to_string(zero)), TOL_OK);
      ASSERT_EQ(Get("out"), clear.substr(0, zero));
    }
  }
}

TEST_F(Tol2AesStreamTest, RoundTripsOfPieceSizes) {
  for (size_t n :
       {size_t{0}, size_t{15}, size_t{16}, size_t{17}, size_t{49152}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece}) {
    const std::string clear = Text(n, static_cast<unsigned>(n));
    Put("clear", clear);
    // Mode 0 encrypts and needs no second key. An empty file is refused, so there is no form to
    // decrypt for n = 0 and the loop goes on to the next size.
    ASSERT_EQ(Tol2AesFile(P("clear").c_str(), P("form").c_str(), kKey.c_str(), nullptr, 0, 0),
              n == 0 ? TOL_ERR_EMPTY_INPUT : TOL_OK);
    if (n == 0) continue;
    const std::string form = Get("form");
    ASSERT_EQ(Both(form, "text of " + std::to_string(n)), TOL_OK);
    EXPECT_EQ(Get("out"), clear);
  }
  // A whole input of exactly one piece, and one byte either side.
  const std::string form = FormOf(Text(kPiece / 2, 4));
  for (size_t size : {kPiece - 1, kPiece, kPiece + 1}) {
    // Half a piece of text makes a form of about two thirds of a piece, so the number of line
    // feeds to add stays positive. They follow the closing tag and are ignored.
    EXPECT_EQ(Both(form + std::string(size - form.size(), '\n'), "input of " + std::to_string(size)), TOL_OK);
  }
}

TEST_F(Tol2AesStreamTest, ReEncryptionStreams) {
  for (const std::string& clear : {std::string("du texte"), Text(2 * kPiece + 7, 5)}) {
    const std::string form = FormOf(clear);
    // The second input puts the IV last, so the old text cannot be decrypted until the whole AE
    // value has gone by.
    for (const std::string& input : {form, AeElement(form) + "\r\n" + IvElement(form)}) {
      Put("in", input);
      testing::internal::CaptureStdout();
      ASSERT_EQ(Tol2AesFile(P("in").c_str(), P("re").c_str(), kKey.c_str(), kOtherKey.c_str(), 2, 0), TOL_OK);
      const std::string printed = testing::internal::GetCapturedStdout();
      const std::string again = Get("re");
      // The count printed is that of the clear text without its zero padding, so 8 for the short
      // text and not 16. The new form is printed just as it is written to the file.
      EXPECT_EQ(printed,
                "in (" + std::to_string(clear.size()) + " octets)\n" + std::string(64, '*') + "\nout  " + again + "\n");
      EXPECT_EQ(again.find('\n'), std::string::npos);
      TolSecureChars back;
      ASSERT_EQ(Tol2AesText(again, kOtherKey.c_str(), 1, &back, 0), TOL_OK);
      EXPECT_EQ(std::string(back.begin(), back.end()), clear);
    }
  }
  // A failing old form: nothing printed, nothing written.
  Put("bad", FormOf(Text(kPiece, 6)).substr(0, kPiece + 100));
  // The cut at kPiece + 100 falls inside the AE value, so a full piece has been read before the
  // missing closing tag shows. Output produced on the way must not survive.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Tol2AesFile(P("bad").c_str(), P("re2").c_str(), kKey.c_str(), kOtherKey.c_str(), 2, 0),
            TOL_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(Present("re2"));
}

// Generated forms, cut, broken into lines, spoiled and rearranged at random:
// file mode and the in-memory path agree on every one.
TEST_F(Tol2AesStreamTest, AgreesWithTheInMemoryPathOnGeneratedInput) {
  std::mt19937 rng(27);
  // The "\0" entry becomes an empty string here, because a string built from a C literal stops at
  // the first zero byte. The insertion below recognises it by that emptiness and puts in a real
  // zero byte.
  const std::vector<std::string> noise = {"<",  "<A", "<AE", "</A", "</AE", "<I", "</IV",
                                          "\r", "\n", "=",   "\0",  " ",    "A"};
  for (int round = 0; round < 300; ++round) {
    // Every tenth round is at least one piece long and crosses piece ends. The others stay below
    // 600 characters, which keeps 300 rounds quick.
    const size_t size = round % 10 == 0 ? kPiece + rng() % kPiece : rng() % 600;
    std::string clear = Text(size, static_cast<unsigned>(round));
    if (rng() % 4 == 0 && size > 0) clear[rng() % size] = '\0';
    std::string form = FormOf(clear);
    switch (rng() % 4) {
      case 0:
        form = Lines(form, 1 + rng() % 100, rng() % 2 ? "\n" : "\r\n");
        break;
      case 1:
        form = AeElement(form) + IvElement(form);
        break;
      default:
        break;
    }
    // A few spoilt bytes, or none.
    for (int k = static_cast<int>(rng() % 4) - 1; k > 0; --k) {
      // k starts at -1, 0, 1 or 2, so about half the rounds stay unspoiled and the others get one
      // or two changes.
      const std::string& bit = noise[rng() % noise.size()];
      const size_t at = rng() % (form.size() + 1);
      if (rng() % 2) {
        form.insert(at, bit == "\0" ? std::string(1, '\0') : bit);
      } else if (at < form.size()) {
        form.erase(at, 1 + rng() % 3);
      }
    }
    // No status is expected in advance, since random damage may or may not break a form. The
    // in-memory path supplies the answer.
    Both(form, "round " + std::to_string(round));
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <mbedtls/base64.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TolBase64.h"
#include "TolBase64Paths.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"

namespace {

std::string Encode(const std::string& bytes) {
  std::string out(TolBase64EncodedLength(bytes.size()), '?');
  TolBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

int Decode(const std::string& text, std::string* out) {
  std::vector<unsigned char> buffer(TolBase64DecodedCapacity(text.size()) + 1);
  size_t n = 0;
  int rc = TolBase64Decode(text.data(), text.size(), buffer.data(), buffer.size(), &n);
  out->assign(reinterpret_cast<char*>(buffer.data()), n);
  return rc;
}

// mbed TLS's decoder, or ours that decodes as its 2.28 release does.
using MbedStyleDecoder = int (*)(unsigned char*, size_t, size_t*, const unsigned char*, size_t);

int MbedDecode(const std::string& text, std::string* out, MbedStyleDecoder decoder = TolBase64DecodeAsMbed) {
  std::vector<unsigned char> buffer(text.size() + 4);
  size_t n = 0;
  int rc = decoder(buffer.data(), buffer.size(), &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  out->assign(reinterpret_cast<char*>(buffer.data()), rc == 0 ? n : 0);
  return rc;
}

// Digits and "=" of a text: whole groups of four are all that mbed TLS 3
// takes.
size_t Digits(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c != ' ' && c != '\r' && c != '\n';
  return n;
}

TEST(Base64, KnownValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Encode(bytes), text);
    std::string back;
    EXPECT_EQ(Decode(text, &back), TOL_OK);
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, LineEndsPassBlanksFail) {
  const std::pair<std::string, int> cases[] = {
      {"Zm9v\nYmFy", TOL_OK},       {"Zm9v\r\nYmFy\r\n", TOL_OK}, {"Zm9v YmFy", TOL_ERR_BASE64},
      {"Zm9vYmFy ", TOL_ERR_BASE64}, {" Zm9vYmFy", TOL_ERR_BASE64}, {"Zm9v \nYmFy", TOL_ERR_BASE64},
      {"Zm9v\rYmFy", TOL_ERR_BASE64}, {"Zm9v\tYmFy", TOL_ERR_BASE64}, {"Zm=9", TOL_ERR_BASE64},
      {"Zg===", TOL_ERR_BASE64},    {"Zm9v*", TOL_ERR_BASE64},    {"Zm9v\xc3\xa9", TOL_ERR_BASE64},
  };
  for (const auto& [text, status] : cases) {
    std::string out;
    EXPECT_EQ(Decode(text, &out), status) << text;
    if (status == TOL_OK) {
      EXPECT_EQ(out, "foobar");
    }
  }
}

// Texts that mbed TLS 2.28 decodes and mbed TLS 3 refuses, and the faults
// both refuse: decoded the same on every release.
TEST(Base64, DecodesAsMbedTls228OnEveryRelease) {
  const struct {
    std::string text;
    int status;
    std::string bytes;
  } cases[] = {
      {"/0/QD", 0, "\xff\x4f\xd0"},         // an incomplete group gives nothing
      {"Zm9vYg", 0, "foo"},
      {"Zm9vY", 0, "foo"},
      {"Zm9v=", 0, "foo"},                      // a lone fill after whole groups
      {"Zm9vYg=", 0, "foo"},
      {"Zm9vYg==", 0, "foob"},
      {"Zg", 0, ""},
      {"Zm9v  \r\nYmFy  ", 0, "foobar"},       // blanks before a line end and at the end
      {"  ", 0, ""},
      {"Zm9v YmFy", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, ""},  // a blank inside a line
      {"Zm9v\rYmFy", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, ""},  // a carriage return alone
      {"Zg===", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, ""},
      {"Zg=a", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, ""},
      {"Zm9v\xc3\xa9", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(MbedDecode(c.text, &out), c.status) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
    if (TOL_MBEDTLS_3 == 0 || Digits(c.text) % 4 == 0) {
      std::string theirs;
      EXPECT_EQ(MbedDecode(c.text, &theirs, mbedtls_base64_decode), c.status) << c.text;
      EXPECT_EQ(theirs, c.bytes) << c.text;
    }
  }
}

// The room asked for on a short or absent output, as mbed TLS asks it.
TEST(Base64, AsMbedTlsAsksTheSameRoom) {
  for (const std::string text : {"Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "Zm9v\r\nYmFy  "}) {
    for (MbedStyleDecoder decoder : {TolBase64DecodeAsMbed, mbedtls_base64_decode}) {
      size_t room = 0;
      EXPECT_EQ(decoder(nullptr, 0, &room, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL);
      std::vector<unsigned char> small(room - 1);
      size_t again = 0;
      EXPECT_EQ(decoder(small.data(), small.size(), &again, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size()),
                MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL);
      EXPECT_EQ(again, room) << text;
      EXPECT_EQ(room, text.find('=') == std::string::npos ? 6u : text.find("==") != std::string::npos ? 4u : 5u)
          << text;
    }
  }
}

// Random texts with blanks and line ends: ours and mbed TLS agree wherever
// mbed TLS 3 takes the text, and everywhere against 2.28.
TEST(Base64, AsMbedTlsAgreesWithMbedTls) {
  const std::string alphabet = "AZaz09+/=  \r\n\r\n-QUJD";
  std::mt19937 gen(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(gen() % 24, ' ');
    for (auto& c : text) c = alphabet[gen() % alphabet.size()];
    std::string ours, theirs;
    const int rc = MbedDecode(text, &ours);
    const int ref = MbedDecode(text, &theirs, mbedtls_base64_decode);
    if (TOL_MBEDTLS_3 && ref != 0 && Digits(text) % 4 != 0) continue;
    ASSERT_EQ(rc, ref) << "\"" << text << "\"";
    ASSERT_EQ(ours, theirs) << "\"" << text << "\"";
  }
}

TEST(Base64, AgreesWithMbedTls) {
  // Random texts over an alphabet rich in the characters that matter.
  const std::string alphabet = "AZaz09+/=\r\n-*QUJD";
  std::mt19937 gen(42);
  for (int round = 0; round < 20000; ++round) {
    std::string text(gen() % 24, ' ');
    for (auto& c : text) c = alphabet[gen() % alphabet.size()];
    std::string ours, theirs;
    int rc = Decode(text, &ours);
    int ref = MbedDecode(text, &theirs);
    ASSERT_EQ(rc == TOL_OK, ref == 0) << "\"" << text << "\"";
    ASSERT_EQ(ours, theirs) << "\"" << text << "\"";
  }
  for (size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    std::vector<unsigned char> ref(TolBase64EncodedLength(n) + 1);
    size_t olen = 0;
    ASSERT_EQ(mbedtls_base64_encode(ref.data(), ref.size(), &olen, reinterpret_cast<const unsigned char*>(bytes.data()), n), 0);
    EXPECT_EQ(Encode(bytes), std::string(reinterpret_cast<char*>(ref.data()), olen));
  }
}

TEST(Base64, DecodesInPlaceAndRefusesSmallOutput) {
  std::string text = "Zm9v\nYmFy\r\nYmF6";
  size_t n = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(text.data());
  ASSERT_EQ(TolBase64Decode(text.data(), text.size(), bytes, text.size(), &n), TOL_OK);
  EXPECT_EQ(std::string(text.data(), n), "foobarbaz");
  unsigned char small[5];
  EXPECT_EQ(TolBase64Decode("Zm9vYmFy", 8, small, sizeof small, &n), TOL_ERR_BASE64);
}

// The vector paths of this processor, each checked against the scalar one.
std::vector<TolBase64Path> VectorPaths() {
  std::vector<TolBase64Path> paths;
  for (TolBase64Path path : {TolBase64Path::kAvx2, TolBase64Path::kAvx512Vbmi}) {
    if (TolBase64Runs(path)) paths.push_back(path);
  }
  return paths;
}

std::string RandomBytes(size_t n, std::mt19937& gen) {
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

constexpr unsigned char kGuard = 0xa5;

// Encodes by path into a buffer with guard bytes after the text. The bytes
// are read from a copy of their exact size (the sanitizer build sees any
// read past them).
std::string EncodeWith(TolBase64Path path, const std::string& bytes) {
  const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  const size_t length = TolBase64EncodedLength(bytes.size());
  std::string out(length + 64, static_cast<char>(kGuard));
  TolBase64EncodeWith(path, exact.data(), exact.size(), out.data());
  EXPECT_EQ(out.substr(length), std::string(64, static_cast<char>(kGuard))) << "written past the end";
  out.resize(length);
  return out;
}

struct Fed {
  int status = 0;
  size_t total = 0;
  std::string bytes;  // as written, up to a fault
  bool operator==(const Fed&) const = default;
};

// Feeds text by path in pieces ending at the cuts given (and at its end),
// each copied to its exact size and decoded into a room of the documented
// capacity plus guard bytes.
Fed FeedWith(TolBase64Path path, const std::string& text, const std::vector<size_t>& cuts = {}) {
  TolBase64Decoder decoder(path);
  Fed fed;
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    const size_t n = end - at;
    const std::vector<char> piece(text.begin() + static_cast<ptrdiff_t>(at), text.begin() + static_cast<ptrdiff_t>(end));
    std::vector<unsigned char> room(TolBase64DecodedCapacity(n) + 64, kGuard);
    const size_t got = decoder.Feed(piece.data(), n, room.data());
    EXPECT_LE(got, TolBase64DecodedCapacity(n));
    for (size_t k = got; k < room.size(); ++k) {
      if (room[k] != kGuard) {
        ADD_FAILURE() << "written past the bytes returned, at " << k;
        break;
      }
    }
    fed.bytes.append(reinterpret_cast<const char*>(room.data()), got);
    at = end;
  }
  fed.status = decoder.Finish(&fed.total);
  return fed;
}

std::string Describe(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The decoder of pieces on one path against the scalar path and against the
// whole-text decoder.
void ExpectSameDecoding(TolBase64Path path, const std::string& text, const std::vector<size_t>& cuts = {}) {
  const Fed scalar = FeedWith(TolBase64Path::kScalar, text, cuts);
  const Fed vector = FeedWith(path, text, cuts);
  ASSERT_FALSE(testing::Test::HasFailure()) << TolBase64PathName(path) << " on \"" << Describe(text) << "\"";
  ASSERT_EQ(vector, scalar) << TolBase64PathName(path) << " on \"" << Describe(text) << "\"";
  std::string whole;
  ASSERT_EQ(Decode(text, &whole), scalar.status) << Describe(text);
  if (scalar.status == TOL_OK) {
    ASSERT_EQ(scalar.bytes, whole) << Describe(text);
    ASSERT_EQ(scalar.total, whole.size());
  }
}

TEST(Base64Paths, EncodingAgreesWithScalar) {
  std::mt19937 gen(7);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (size_t n : {size_t{1} << 20, size_t{1000003}, size_t{49151}, size_t{98304} + 47}) sizes.push_back(n);
  for (size_t n : sizes) {
    const std::string bytes = RandomBytes(n, gen);
    const std::string scalar = EncodeWith(TolBase64Path::kScalar, bytes);
    for (TolBase64Path path : VectorPaths()) {
      ASSERT_EQ(EncodeWith(path, bytes), scalar) << TolBase64PathName(path) << ", " << n << " bytes";
    }
  }
  // Every byte value in each of the three places of a group.
  std::string all(768, '\0');
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<char>(k / 3 + (k % 3) * 85);
  for (TolBase64Path path : VectorPaths()) {
    EXPECT_EQ(EncodeWith(path, all), EncodeWith(TolBase64Path::kScalar, all)) << TolBase64PathName(path);
  }
}

TEST(Base64Paths, DecodingAgreesWithScalar) {
  std::mt19937 gen(11);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (size_t n : {size_t{1} << 20, size_t{1000003}, size_t{49151}}) sizes.push_back(n);
  for (size_t n : sizes) {
    const std::string text = Encode(RandomBytes(n, gen));
    for (TolBase64Path path : VectorPaths()) {
      ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, text));
      const Fed fed = FeedWith(path, text);
      ASSERT_EQ(fed.status, TOL_OK);
      ASSERT_EQ(Encode(fed.bytes), text);
    }
  }
  // The file mode's pieces of 128 KiB and odd ones.
  const std::string text = Encode(RandomBytes(size_t{3} << 20, gen));
  for (size_t piece : {size_t{128} << 10, size_t{131071}, size_t{4097}}) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < text.size(); at += piece) cuts.push_back(at);
    for (TolBase64Path path : VectorPaths()) ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, text, cuts));
  }
}

TEST(Base64Paths, PiecesCutAnywhere) {
  std::mt19937 gen(13);
  // With and without "=" fill, with line ends every 76 and every 64.
  std::vector<std::string> texts = {Encode(RandomBytes(240, gen)), Encode(RandomBytes(241, gen)),
                                    Encode(RandomBytes(242, gen))};
  for (size_t every : {76, 64}) {
    std::string lines = Encode(RandomBytes(300, gen));
    for (size_t at = every; at < lines.size(); at += every + (every == 64 ? 2 : 1)) {
      lines.insert(at, every == 64 ? "\r\n" : "\n");
    }
    texts.push_back(lines);
  }
  for (const std::string& text : texts) {
    for (TolBase64Path path : VectorPaths()) {
      for (size_t cut = 0; cut <= text.size(); ++cut) ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, text, {cut}));
      for (size_t first = 0; first < 70; ++first) {
        for (size_t second = first; second < text.size(); second += 37) {
          ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, text, {first, second}));
        }
      }
    }
  }
}

TEST(Base64Paths, FaultsAtEveryOffset) {
  std::mt19937 gen(17);
  // 192 characters, three blocks of 64; again with a line end in the first
  // group, which moves the blocks off their places in memory.
  const std::string plain = Encode(RandomBytes(144, gen));
  const std::string inserts[] = {" ",  "=",  "==", "\r",     "\r\n", "\n", "\n\n", std::string(1, '\0'),
                                 "\t", "*",  "-",  "\x80", "\xff", "\xc3\xa9", "\r\r\n", "=\n"};
  for (const std::string& text : {plain, plain.substr(0, 2) + "\n" + plain.substr(2)}) {
    for (TolBase64Path path : VectorPaths()) {
      for (size_t at = 0; at <= text.size(); ++at) {
        for (const std::string& insert : inserts) {
          std::string bad = text;
          bad.insert(at, insert);
          ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, bad));
          ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, bad, {at / 2 * 2}));
        }
        // Every byte value in place of the character there.
        if (at < text.size()) {
          for (int c = 0; c < 256; ++c) {
            std::string changed = text;
            changed[at] = static_cast<char>(c);
            ASSERT_NO_FATAL_FAILURE(ExpectSameDecoding(path, changed));
          }
        }
      }
    }
  }
}

}  // namespace

// The process-wide choice reaches the encoder and every new decoder; a path
// the processor lacks gives the scalar one.
TEST(Base64Paths, TheChoiceHoldsForLaterCalls) {
  const TolBase64Path best = TolBase64Best();
  for (TolBase64Path path : {TolBase64Path::kScalar, TolBase64Path::kAvx2, TolBase64Path::kAvx512Vbmi}) {
    TolBase64UsePath(path);
    EXPECT_EQ(TolBase64Current(), TolBase64Runs(path) ? path : TolBase64Path::kScalar);
  }
  TolBase64UsePath(best);
  EXPECT_EQ(TolBase64Current(), best);
}

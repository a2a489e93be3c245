#include <gtest/gtest.h>

#include <mbedtls/base64.h>

#include <random>
#include <string>
#include <vector>

#include "TolBase64.h"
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

// mbed TLS's decoder as the reference.
int MbedDecode(const std::string& text, std::string* out) {
  std::vector<unsigned char> buffer(text.size() + 4);
  size_t n = 0;
  int rc = mbedtls_base64_decode(buffer.data(), buffer.size(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  out->assign(reinterpret_cast<char*>(buffer.data()), rc == 0 ? n : 0);
  return rc;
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

}  // namespace

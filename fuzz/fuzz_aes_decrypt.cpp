// Decryption of arbitrary text as an AES text form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Tol2Aes.h"
#include "TolStatus.h"

namespace {
const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TolSecureChars result;
  int rc = Tol2AesText(text, kKey, 1, &result, 0);
  if (rc != TOL_OK && !result.empty()) __builtin_trap();
  if (rc == TOL_OK && std::memchr(result.data(), 0, result.size()) != nullptr) __builtin_trap();

  // The flat entry point with an area of exactly the announced size.
  TolSecureChars zeroTerminated(text.begin(), text.end());
  zeroTerminated.push_back('\0');
  TolSecureChars area(Tol2AesResultSize(zeroTerminated.data(), 1), 'Z');
  int rc2 = Tol2Aes(zeroTerminated.data(), kKey, 1, area.data(), 0);
  if (rc2 != rc) __builtin_trap();
  if (rc == TOL_OK && std::strlen(area.data()) != result.size()) __builtin_trap();
  return 0;
}

// Decryption of arbitrary text as an AES text form (in memory and streamed
// from a file, which must agree), and round trips.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Tol2Aes.h"
#include "TolStatus.h"

namespace {
const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// One private folder for the process's input and output files.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/vesk-fuzz-aes-XXXXXX";
    return std::string(mkdtemp(tmpl) != nullptr ? tmpl : "/tmp");
  }();
  return folder;
}
}  // namespace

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

  // File mode: the same status and the same clear text; no output on failure.
  if (size > 0) {
    const std::string in = Folder() + "/in", out = Folder() + "/out";
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    unlink(out.c_str());
    if (Tol2AesFile(in.c_str(), out.c_str(), kKey, nullptr, 1, 0) != rc) __builtin_trap();
    std::ifstream written(out, std::ios::binary);
    if (rc != TOL_OK && written.is_open()) __builtin_trap();
    if (rc == TOL_OK &&
        std::string(std::istreambuf_iterator<char>(written), {}) != std::string(result.data(), result.size())) {
      __builtin_trap();
    }
  }

  // Any text survives a round trip (up to its first zero byte).
  TolSecureChars form, back;
  if (Tol2AesText(text, kKey, 0, &form, 0) != TOL_OK) __builtin_trap();
  if (Tol2AesText(std::string_view(form.data(), form.size()), kKey, 1, &back, 0) != TOL_OK) __builtin_trap();
  const std::string_view clear = text.substr(0, text.find('\0'));
  if (std::string_view(back.data(), back.size()) != clear) __builtin_trap();
  return 0;
}

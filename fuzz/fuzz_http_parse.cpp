// The client's reading of what a server or a caller hands it: URLs and reply header blocks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "VeskHttpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto t = veskhttp::parseurl(text)) {
    const std::string body = text;
    const std::string request = veskhttp::requestbytes("POST", *t, &body);
    if (request.find("\r\n\r\n") + 4 + body.size() != request.size()) __builtin_trap();
  }
  const size_t end = veskhttp::headerend(text);
  if (end != std::string::npos && end > text.size()) __builtin_trap();
  veskhttp::contentlength(text.substr(0, end == std::string::npos ? text.size() : end));
  return 0;
}

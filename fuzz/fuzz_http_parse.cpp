// The client's reading of what a server or a caller hands it: URLs and reply header blocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  const std::string head = text.substr(0, end == std::string::npos ? text.size() : end);
  veskhttp::contentlength(head);
  // Every field the walker gives is found again by its name, and holds no line end.
  veskhttp::forfields(head, [&](std::string_view name, std::string_view value) {
    if (name.find('\n') != std::string_view::npos || value.find('\n') != std::string_view::npos) __builtin_trap();
    if (!veskhttp::hasfield(head, name)) __builtin_trap();
  });
  return 0;
}

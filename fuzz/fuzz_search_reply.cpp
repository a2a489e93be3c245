// The search's reading of a directory reply's clear text: every "G" and "C" value, the group
// names they decode to, and the request's Base64 lines of the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "StoreText.h"
#include "VeskSearchText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* tag : {"G", "C"}) {
    size_t total = 0;
    const std::string closing = std::string("</") + tag + ">";
    vesksearch::tagvalues values(text, tag);
    std::string value;
    while (values.next(value)) {
      // A value lies inside the text and never holds its own closing tag; values of one tag do
      // not overlap.
      if (value.find(closing) != std::string::npos || value.size() > size) __builtin_trap();
      total += value.size();
      if (const auto name = vesksearch::groupname(value)) {
        if (name->empty() || vesktext::utf8text(vesktext::utf8chars(*name)) != *name) __builtin_trap();
      }
    }
    if (total > size) __builtin_trap();
  }
  const std::string lines = vesksearch::base64lines(text);
  if (vesktext::base64decode(lines) != text) __builtin_trap();
  for (size_t i = 76; i < lines.size(); i += 78) {
    if (lines.compare(i, 2, "\r\n") != 0) __builtin_trap();
  }
  return 0;
}

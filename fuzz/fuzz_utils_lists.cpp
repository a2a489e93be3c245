// MIME attachment extraction and list splitting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TypV2Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  TypV2Utils utils;
  const std::string text(reinterpret_cast<const char*>(data), size);

  unsigned char* buffer = nullptr;
  long length = 0;
  if (utils.ExtractFirstPJFromMime(text.data(), static_cast<long>(size), &buffer, &length) == 0) {
    if (length < 0 || static_cast<size_t>(length) > size) __builtin_trap();
    std::free(buffer);
  }

  std::vector<char*> list(16, nullptr);
  long count = static_cast<long>(list.size());
  const char separator = size > 0 ? static_cast<char>(data[0]) : '|';
  utils.GetElementsFromList(text.c_str(), separator, list.data(), &count);
  if (count < 0 || count > static_cast<long>(list.size())) __builtin_trap();
  utils.FreeElementsListContent(list.data(), count);
  return 0;
}

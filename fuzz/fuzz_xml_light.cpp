// Light tag extraction and the byte searches on arbitrary text.
// Input: occurrence byte, limit byte, start byte, tag up to a zero byte, text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TolStatus.h"
#include "TypV2Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const long occurrence = static_cast<long>(data[0] % 8) - 1;
  const long limit = data[1] % 64;
  const long start = data[2];
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t cut = rest.find('\0');
  const std::string tag = rest.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

  TypV2Utils utils;
  const std::string zeroTerminated(text.c_str());
  const size_t areaSize = limit == 0 ? zeroTerminated.size() + 1 : static_cast<size_t>(limit) + 1;
  std::vector<char> value(areaSize, 'Z');
  int rc = utils.ExtractSmallValueFromXMLLight(zeroTerminated.c_str(), tag.c_str(), occurrence, value.data(),
                                               start, limit);
  if (rc != TOL_OK && rc != TOL_ERR_TAG_NOT_FOUND && rc != TOL_ERR_VALUE_TOO_LONG) __builtin_trap();
  if (rc == TOL_OK) {
    const std::string found(value.data());
    if (limit != 0 && found.size() > static_cast<size_t>(limit)) __builtin_trap();
    if (zeroTerminated.find("<" + tag + ">" + found + "</" + tag + ">") == std::string::npos) __builtin_trap();
  }

  long pos = utils.possubstring(zeroTerminated.c_str(), tag.c_str());
  if (pos != -1 && zeroTerminated.compare(static_cast<size_t>(pos), tag.size(), tag) != 0) __builtin_trap();
  // Data without a zero byte at its end.
  std::vector<char> raw(text.begin(), text.end());
  long nocase = utils.possubstringsimplenocase(raw.data(), static_cast<long>(raw.size()), start, tag.c_str());
  if (nocase != -1 && (nocase < start || nocase + static_cast<long>(tag.size()) > static_cast<long>(raw.size()))) {
    __builtin_trap();
  }
  return 0;
}

// Text-encoding conversions on arbitrary bytes: output areas sized as the
// conversions document must never be overrun.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TolEncodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const auto length = static_cast<int64_t>(size);

  std::vector<unsigned char> utf8(3 * size + 1);
  int64_t utf8Length = 0;
  convertirmacromantoutf8(data, length, utf8.data(), &utf8Length);

  std::vector<unsigned char> latin(data, data + size);
  convertisolatinversmacroman(latin.data(), length);

  std::vector<unsigned char> text(data, data + size);
  text.push_back(0);
  std::vector<int64_t> mac(size + 1);
  convertMacStrToUnicodeLongStr(mac.data(), text.data(), length);

  // The converted text is valid UTF-8 and must decode and re-encode unchanged.
  std::vector<int64_t> cps(static_cast<size_t>(utf8Length) + 1);
  copyTextUtf8ToLongStr(cps.data(), reinterpret_cast<const char*>(utf8.data()), utf8Length);
  const char* back = convertLongStrToUtf8(cps.data());
  if (std::strcmp(back, reinterpret_cast<const char*>(utf8.data())) != 0) __builtin_trap();

  // Arbitrary bytes as UTF-8, bounded by a maximum taken from the input.
  const int64_t maximum = size > 0 ? data[0] : 0;
  std::vector<int64_t> raw(static_cast<size_t>(maximum) + 1);
  copyTextUtf8ToLongStr(raw.data(), reinterpret_cast<const char*>(text.data()), maximum);
  std::vector<int64_t> copy(static_cast<size_t>(maximum) + 1);
  copyTextLong(copy.data(), raw.data(), maximum);
  if (longStrEqual(copy.data(), raw.data()) != 1) __builtin_trap();
  convertLongStrToUtf8(raw.data());
  return 0;
}

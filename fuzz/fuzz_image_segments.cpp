// The picture checker's first reading of a JPEG's segments and a PNG's chunks: nothing read past
// the bytes, nothing kept of a refused picture, and what passes passes again unchanged, its
// headers read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TolStatus.h"
#include "VeskImageSegments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto keep : {veskimage::keepjpeg, veskimage::keeppng}) {
    std::string out, again;
    veskimage::Header first, second;
    if (keep(in, out, first) != TOL_OK) {
      if (!out.empty()) __builtin_trap();
      continue;
    }
    if (keep(out, again, second) != TOL_OK || again != out) __builtin_trap();
    if (second.width != first.width || second.height != first.height || second.orientation != first.orientation ||
        second.scans != first.scans || second.interlaced != first.interlaced) {
      __builtin_trap();
    }
  }
  return 0;
}

// Linked into a copy of tolvenaraes that runs on chosen paths: CBC
// (VESK_BENCH_CBC_PATH) and Base64 (VESK_BENCH_BASE64_PATH, the fastest when
// not given), so that the bench can time each in the program itself.
#include "TolAesCbc.h"
#include "TolBase64Paths.h"

namespace {

const bool chosen = [] {
  TolAesCbcUsePath(TolCbcPath::VESK_BENCH_CBC_PATH);
#ifdef VESK_BENCH_BASE64_PATH
  TolBase64UsePath(TolBase64Path::VESK_BENCH_BASE64_PATH);
#endif
  return true;
}();

}  // namespace

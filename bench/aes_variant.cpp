// Linked into a copy of tolvenaraes that runs on a chosen CBC path
// (VESK_BENCH_CBC_PATH), so that the bench can time each path in the program
// itself.
#include "TolAesCbc.h"

namespace {

const bool chosen = [] {
  TolAesCbcUsePath(TolCbcPath::VESK_BENCH_CBC_PATH);
  return true;
}();

}  // namespace

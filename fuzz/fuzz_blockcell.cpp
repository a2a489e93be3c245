// Flat-block loader on arbitrary bytes: a load either fails with a code or
// gives a tree that flattens back to the very same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TolHolder.h"
#include "TypV1SimpleStruc.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TypV2InstanceCreatorUnix creator;
  auto block = TolHold(creator.newTypV2BlockCell());
  block.InitCreate(&creator);
  uint64_t position = 0;
  if (block->LoadFromFlatData(data, &position, size) != 0) return 0;
  if (position != size) __builtin_trap();

  unsigned char* flat = nullptr;
  uint64_t length = 0;
  if (block->GetNextBlock() == nullptr) {
    if (block->GetFlatData(&flat, &length, nullptr) != 0) __builtin_trap();
    if (length != size + 64 || std::memcmp(flat, data, size) != 0) __builtin_trap();
    auto again = TolHold(creator.newTypV2BlockCell());
    again.InitCreate(&creator);
    if (again->LoadFlatData(flat, length) != 0) __builtin_trap();
    std::free(flat);
  }

  std::vector<char> xml(4 * size + 256);
  uint64_t written = 0;
  block->ExportBlockAsXML(xml.data(), &written, xml.size(), size & 1);
  if (written >= xml.size()) __builtin_trap();

  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  v1.InitCreate();
  block->ExportBlockAsV1Struct(v1.get());
  return 0;
}

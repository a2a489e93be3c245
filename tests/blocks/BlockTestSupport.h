// Small helpers of the block tests: trees owned by a holder, flat forms as strings.
#pragma once

#include <mbedtls/sha512.h>

#include <cstdlib>
#include <string>

#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"

inline TolHolder<TypV2BlockCell> MakeBlock(TypV2InstanceCreator* creator) {
  auto block = TolHold(creator->newTypV2BlockCell());
  block.InitCreate(creator);
  return block;
}

inline const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
inline const unsigned char* Bytes(const char* s, size_t) {
  return reinterpret_cast<const unsigned char*>(s);
}

// Flat form of a tree, or "" with *rc set on failure.
inline std::string Flatten(TypV2BlockCell* block, int* rc = nullptr) {
  unsigned char* out = nullptr;
  uint64_t length = 0;
  const int status = block->GetFlatData(&out, &length, nullptr);
  if (rc != nullptr) *rc = status;
  std::string flat = out != nullptr ? std::string(reinterpret_cast<char*>(out), length) : "";
  std::free(out);
  return flat;
}

// Records without trailer, sealed with a fresh SHA-512 trailer.
inline std::string Seal(const std::string& records) {
  unsigned char digest[64];
  TolSha512(Bytes(records), records.size(), digest);
  return records + std::string(reinterpret_cast<char*>(digest), 64);
}

// 24-byte record header.
inline std::string Header(unsigned char superblock, const std::string& name, uint64_t xmlLength,
                          uint64_t dataLength, unsigned char nameLength = 0xFF) {
  std::string h(24, '\0');
  h[0] = 2;
  h[1] = static_cast<char>(superblock);
  h[2] = static_cast<char>(nameLength == 0xFF ? name.size() : nameLength);
  for (size_t i = 0; i < name.size() && i < 5; ++i) h[3 + i] = name[i];
  for (int i = 0; i < 8; ++i) {
    h[15 - i] = static_cast<char>((xmlLength >> (8 * i)) & 0xFF);
    h[23 - i] = static_cast<char>((dataLength >> (8 * i)) & 0xFF);
  }
  return h;
}

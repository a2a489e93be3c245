// The client draws every random byte from the library's one generator.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "TolRandom.h"
#include "Window1Store.h"

namespace {

// Each byte of a connection password is drawn uniformly from 1 to 255: over 192000 draws every
// value comes near its share of 753 (a value drawn half as often would come near 376).
TEST(GenerateAesPass, EveryValueFromOneTo255EquallyLikely) {
  std::array<int, 256> counts{};
  for (int i = 0; i < 6000; ++i) {
    const std::string p = Window1Store::generateaespass();
    ASSERT_EQ(p.size(), 64u);
    for (size_t k = 0; k < 64; k += 2) ++counts[std::stoi(p.substr(k, 2), nullptr, 16)];
  }
  EXPECT_EQ(counts[0], 0);
  for (int v = 1; v < 256; ++v) EXPECT_GT(counts[v], 565) << "value " << v;
}

// In a fresh process, the store's random bytes seed the library's generator: there is no
// second one.
TEST(StoreRandom, DrawsFromTheLibrarysGenerator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsigned char bytes[16];
        const bool fresh = !TolRandomSeeded();
        const bool drawn = VeskRandomBytes(bytes, sizeof bytes) == 0;
        std::_Exit(fresh && drawn && TolRandomSeeded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

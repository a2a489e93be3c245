// Containers for clear texts and keys: their memory is overwritten with zeros
// before it is released.
#pragma once

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <memory>
#include <vector>

template <class T>
struct TolZeroizingAllocator {
  using value_type = T;
  TolZeroizingAllocator() noexcept = default;
  template <class U>
  TolZeroizingAllocator(const TolZeroizingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    mbedtls_platform_zeroize(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TolZeroizingAllocator<U>&) const noexcept {
    return true;
  }
};

// No small-buffer storage, so every byte it held goes through the allocator.
using TolSecureBytes = std::vector<unsigned char, TolZeroizingAllocator<unsigned char>>;
using TolSecureChars = std::vector<char, TolZeroizingAllocator<char>>;

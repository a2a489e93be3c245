// Containers for clear texts and keys: their memory is overwritten with zeros
// before it is released.
#pragma once

#include <mbedtls/platform_util.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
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

// A byte area that is not filled on allocation and is overwritten with zeros
// when released. Move-only.
class TolSecureArea {
 public:
  TolSecureArea() = default;
  ~TolSecureArea() { Release(); }
  TolSecureArea(const TolSecureArea&) = delete;
  TolSecureArea& operator=(const TolSecureArea&) = delete;
  TolSecureArea(TolSecureArea&& other) noexcept { Take(other); }
  TolSecureArea& operator=(TolSecureArea&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }

  // Replaces the area by one of capacity bytes (contents undetermined) and
  // a size of 0; false when memory cannot be had.
  bool Allocate(std::size_t capacity) {
    Release();
    if (capacity == 0) capacity = 1;
    if (capacity >= kLarge) {
      // Large areas on huge pages: far fewer page faults on first touch.
      const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
      void* p = nullptr;
      if (rounded < capacity || ::posix_memalign(&p, kHugePage, rounded) != 0) return false;
      ::madvise(p, rounded, MADV_HUGEPAGE);
      data_ = static_cast<unsigned char*>(p);
      capacity_ = rounded;
      return true;
    }
    data_ = static_cast<unsigned char*>(std::malloc(capacity));
    if (data_ == nullptr) return false;
    capacity_ = capacity;
    return true;
  }
  void Release() noexcept {
    if (data_ != nullptr) {
      mbedtls_platform_zeroize(data_, capacity_);
      std::free(data_);
    }
    data_ = nullptr;
    capacity_ = size_ = 0;
  }
  unsigned char* data() const noexcept { return data_; }
  char* chars() const noexcept { return reinterpret_cast<char*>(data_); }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return size_; }
  void SetSize(std::size_t size) noexcept { size_ = size <= capacity_ ? size : capacity_; }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kLarge = std::size_t{4} << 20;

  void Take(TolSecureArea& other) noexcept {
    data_ = other.data_;
    capacity_ = other.capacity_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.capacity_ = other.size_ = 0;
  }
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

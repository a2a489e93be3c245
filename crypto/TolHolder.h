// Owner of one library object made by a factory: runs Kill (once InitCreate
// was called, whatever its result) and deletes the object when it goes.
// Kill must therefore cope with a set-up that stopped half-way.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "TolStatus.h"

template <class T>
class TolHolder {
 public:
  TolHolder() = default;
  explicit TolHolder(T* made) noexcept : obj_(made) {}
  ~TolHolder() { Reset(); }

  TolHolder(const TolHolder&) = delete;
  TolHolder& operator=(const TolHolder&) = delete;
  TolHolder(TolHolder&& other) noexcept
      : obj_(std::exchange(other.obj_, nullptr)), live_(std::exchange(other.live_, false)) {}
  TolHolder& operator=(TolHolder&& other) noexcept {
    if (this != &other) {
      Reset();
      obj_ = std::exchange(other.obj_, nullptr);
      live_ = std::exchange(other.live_, false);
    }
    return *this;
  }

  // Sets the object up; -96 when the factory made nothing.
  template <class... Args>
  int InitCreate(Args&&... args) {
    if (obj_ == nullptr) return TOL_ERR_NO_MEMORY;
    live_ = true;
    if constexpr (requires(T* t) { t->InitCreate(std::forward<Args>(args)...); }) {
      return obj_->InitCreate(std::forward<Args>(args)...);
    } else {
      return obj_->initCreate(std::forward<Args>(args)...);
    }
  }

  // Kills (when set up) and deletes the object now.
  void Reset() noexcept {
    if (obj_ != nullptr) {
      if (live_) {
        if constexpr (requires(T* t) { t->Kill(); }) {
          obj_->Kill();
        } else {
          obj_->kill();
        }
      }
      delete obj_;
    }
    obj_ = nullptr;
    live_ = false;
  }

  T* get() const noexcept { return obj_; }
  T* operator->() const noexcept { return obj_; }
  T& operator*() const noexcept { return *obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  T* obj_ = nullptr;
  bool live_ = false;
};

template <class T>
TolHolder<T> TolHold(T* made) noexcept {
  return TolHolder<T>(made);
}

// A factory made directly by a flat entry point; null when memory cannot be had.
template <class F>
std::unique_ptr<F> TolNewFactory() {
  return std::unique_ptr<F>(new (std::nothrow) F());
}

// Kills and deletes an object owned through a plain pointer, then clears the
// pointer; nothing when it is none.
template <class T>
void TolKillDelete(T*& object) {
  if (object == nullptr) return;
  object->Kill();
  delete object;
  object = nullptr;
}

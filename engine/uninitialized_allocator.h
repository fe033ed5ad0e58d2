// A vector allocator whose resize leaves trivial elements as the memory holds them: for arrays that are
// written in full right after they are sized, by threads side by side, which then find each page fresh and
// fault it in themselves instead of waiting for one thread to clear the whole array first.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quenz {

template <class T>
class UninitializedAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };

  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  // Default construction does nothing for a trivial element; everything else is constructed as usual.
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const UninitializedAllocator<T>&, const UninitializedAllocator<U>&) noexcept {
  return true;
}

}  // namespace quenz

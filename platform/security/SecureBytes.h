// SPDX-License-Identifier: MIT
// Byte buffers for key material: every block such a buffer lets go of (on growth, shrinking or
// destruction) is overwritten with OPENSSL_cleanse first, so no copy of a key outlives its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nrx::platform {

void cleanseMemory(void* bytes, std::size_t length);

template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    cleanseMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CleansingAllocator<U>&) const {
    return true;
  }
};

using SecureBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

}  // namespace nrx::platform

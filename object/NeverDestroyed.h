// SPDX-License-Identifier: MIT
// The holder of the library's process-lifetime singletons: a function-local static of this type is
// made on first use (thread-safe, as every function-local static) and never destroyed, so static
// objects of any translation unit, and threads that outlive main, can still use it while the
// process exits. Its storage is static, so leak checkers see everything it holds as reachable.
#pragma once

#include <new>
#include <utility>

namespace nrx {

template <class T>
class NeverDestroyed {
 public:
  template <class... A>
  explicit NeverDestroyed(A&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<A>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // T's destructor never runs.
  ~NeverDestroyed() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace nrx

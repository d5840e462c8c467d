// SPDX-License-Identifier: MIT
// How the library makes the objects whose constructors take a Passkey: nrx::make<T>(args...) is
// std::make_shared<T>(key, args...), one allocation for the object and its reference count. Only
// the library includes this header, so only the library holds the key.
#pragma once

#include <NRFoundation/object/Passkey.h>

#include <memory>
#include <utility>

namespace nrx {

struct Maker {
  template <class T, class... A>
  static std::shared_ptr<T> make(A&&... args) {
    return std::make_shared<T>(Passkey{}, std::forward<A>(args)...);
  }
  /// The bare key, for a step that only the library may take (a keyed setter, say).
  static Passkey key() noexcept { return Passkey{}; }
};

/// A new T made by its keyed constructor.
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
  return Maker::make<T>(std::forward<A>(args)...);
}

}  // namespace nrx

// SPDX-License-Identifier: MIT
// How the library makes the objects whose constructors take a Passkey: nrx::make<T>(args...) makes
// the object and its reference count in one allocation, from the document arena open on this
// thread when there is one (see ValueMemory.h) and from the heap otherwise. Only the library
// includes this header, so only the library holds the key.
#pragma once

#include <NRFoundation/object/Passkey.h>

#include "object/ValueMemory.h"

#include <memory>
#include <utility>

namespace nrx {

struct Maker {
  template <class T, class... A>
  static std::shared_ptr<T> make(A&&... args) {
    if (detail::ValueArena* arena = detail::currentValueArena()) {
      return std::allocate_shared<T>(detail::ValueArenaAllocator<T>(arena), Passkey{},
                                     std::forward<A>(args)...);
    }
    return std::make_shared<T>(Passkey{}, std::forward<A>(args)...);
  }
  template <class T, class... A>
  static std::shared_ptr<T> makeOnHeap(A&&... args) {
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

/// A new T made by its keyed constructor on the heap, even inside a document arena: for objects
/// that live for the process (shared instances), which must not pin a document's memory.
template <class T, class... A>
std::shared_ptr<T> makeOnHeap(A&&... args) {
  return Maker::makeOnHeap<T>(std::forward<A>(args)...);
}

}  // namespace nrx

// SPDX-License-Identifier: MIT
// The key to the constructors that only the library's factories may call.
#pragma once

#include <NRFoundation/object/Export.h>

namespace nrx {

/// Defined only inside the library: the one place that makes a Passkey.
struct Maker;

/// A class whose objects only its factories make (`NSMutableArray::array()`,
/// `NRXDispatchQueue::queueWithLabel()`, ...) has a public constructor that takes a Passkey first:
/// public, so that the factory makes the object and its reference count in one allocation, and
/// keyed, so that only the library can call it. A host cannot make a Passkey, so calling such a
/// constructor (directly or through std::make_shared) does not compile; use the factories. A
/// class that hosts may subclass also has a protected constructor without the key, for its
/// subclasses.
class Passkey {
 public:
  /// Copies a key the library made, so that a factory can pass it on to a constructor.
  Passkey(const Passkey&) = default;
  /// Copies a key the library made.
  Passkey& operator=(const Passkey&) = default;

 private:
  constexpr Passkey() noexcept = default;
  friend struct Maker;
};

}  // namespace nrx

// SPDX-License-Identifier: MIT
// The value kind kept in every object's header (see nrx::detail::ValueKind in NSObject.h). Not
// installed. The library's hot paths (equality, the writers, conversions) switch on it instead of
// asking the type system: `valueKind(object) == ValueKind::kString` is a load and a compare, and
// then a static cast to the value class is safe, since only the value classes' constructors set a
// kind other than kOther.
#pragma once

#include <NRFoundation/object/NSObject.h>

namespace nrx::detail {

struct ValueKindAccess {
  static ValueKind of(const NSObject& object) noexcept { return object.kind_; }
};

/// The value kind of `object`.
inline ValueKind valueKind(const NSObject& object) noexcept {
  return ValueKindAccess::of(object);
}

/// The value kind of a possibly absent object (kOther for absent).
inline ValueKind valueKind(const NSObject* object) noexcept {
  return object != nullptr ? ValueKindAccess::of(*object) : ValueKind::kOther;
}

/// `object` as a T when its kind is `kind` (T being the value class of that kind), else null.
template <class T>
const T* asValue(const NSObject* object, ValueKind kind) noexcept {
  return valueKind(object) == kind ? static_cast<const T*>(object) : nullptr;
}

}  // namespace nrx::detail

// SPDX-License-Identifier: MIT
// The root of the object model: reference-counted objects that know their runtime class.
//
// Every object of the library derives from NSObject. Objects live in `Ref<T>` (std::shared_ptr) and
// are made only through factories, so an object can always hand out a strong reference to itself
// (`ref<T>()`), for instance to a queued callable that must keep it alive until it has run. Absent
// is an empty Ref. Weak references are `WeakRef<T>` (std::weak_ptr) and read absent once the object
// dies. The values of a document the library reads (JSON, a keyed archive) share that document's
// memory, so a value a host keeps keeps the whole document's memory alive until it dies.
//
// Each class has a runtime class record (name, superclass, method table; see Runtime.h) that is
// registered on first use. A class declares itself with one line at the top of its body:
//
//   class Listener : public NSObject {
//     NRX_OBJECT(Listener, NSObject)
//    public:
//     ...
//   };
//
// A class whose methods must be reachable by selector (optional delegate operations, methods that
// may be swizzled) uses NRX_OBJECT_WITH_METHODS and defines `static void registerMethods(Class
// cls)`, which runs once, when the class record is created.
//
// Thread safety: the members of NSObject itself are safe to call from any thread; subclasses
// document their own rules.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/Passkey.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace nrx {
/// A strong reference to an object; empty means absent.
template <class T>
using Ref = std::shared_ptr<T>;
/// A weak reference to an object; reads absent once the object dies.
template <class T>
using WeakRef = std::weak_ptr<T>;
}  // namespace nrx

// The library's own helper names (`Ref`, `WeakRef`, `nrx_cast`, `nrx_isEqual`, `NSSTR`,
// `NSStringArg`) live in namespace nrx and have global aliases. A host that has names of its own
// such as `Ref` defines NRX_NO_GLOBAL_ALIASES before including any NRFoundation header and spells
// them nrx::Ref, nrx::NSSTR, ...
#ifndef NRX_NO_GLOBAL_ALIASES
using nrx::Ref;
using nrx::WeakRef;
#endif

namespace nrx::platform {
struct ClassRecord;
struct SelectorRecord;
}  // namespace nrx::platform

/// A runtime class record. Records live for the whole process.
using Class = nrx::platform::ClassRecord*;
/// An interned selector name ("logger:sendMessage:type:"). Equal names give the same pointer.
using SEL = const nrx::platform::SelectorRecord*;

class NSString;
class NSInvocation;

namespace nrx::detail {
/// What kind of value an object is, kept in its header so that the library tells values apart with
/// a load and a compare. Set by the constructors of the library's value classes (only they hold the
/// key); a subclass has its base's kind, and every other object is kOther. Read it through
/// `nrx::detail::valueKind` (internal).
enum class ValueKind : std::uint8_t {
  kOther = 0,   ///< any other object
  kString,      ///< an NSString (NSMutableString too)
  kNumber,      ///< an NSNumber (NSDecimalNumber too)
  kArray,       ///< an NSArray (NSMutableArray too)
  kDictionary,  ///< an NSDictionary (NSMutableDictionary too)
  kData,        ///< an NSData (NSMutableData too)
  kNull,        ///< NSNull
  kDate,        ///< an NSDate
  kValue,       ///< an NSValue that is not a number
};
struct ValueKindAccess;
}  // namespace nrx::detail

namespace nrx::platform {

/// Returns the class record named `name`, creating it with `superclass` the first time. When it is
/// created, `initializer` (if any) runs once with the new record before any caller sees it.
NRX_EXPORT Class registerClass(std::string_view name, Class superclass, void (*initializer)(Class));

}  // namespace nrx::platform

#define NRX_OBJECT_IMPL_(RuntimeName, Super, Initializer, RegistersMethods)            \
 public:                                                                               \
  using Superclass = Super;                                                            \
  /* Whether the class record runs the class's registerMethods (Delegate.h checks). */ \
  static constexpr bool kNRXRegistersMethods = RegistersMethods;                       \
  static Class class_() {                                                              \
    static const Class cls =                                                           \
        ::nrx::platform::registerClass(RuntimeName, Super::class_(), Initializer);     \
    return cls;                                                                        \
  }                                                                                    \
  Class getClass() const override {                                                    \
    return class_();                                                                   \
  }                                                                                    \
                                                                                       \
 private:

/// Declares a class of the object model named like its C++ type.
#define NRX_OBJECT(Name, Super) NRX_OBJECT_IMPL_(#Name, Super, nullptr, false)
/// Declares a class whose runtime name differs from its C++ spelling (reserved C++ identifiers).
#define NRX_OBJECT_NAMED(Name, RuntimeName, Super) \
  NRX_OBJECT_IMPL_(RuntimeName, Super, nullptr, false)
/// Declares a class with a `static void registerMethods(Class)` that fills its method table.
#define NRX_OBJECT_WITH_METHODS(Name, Super) \
  NRX_OBJECT_IMPL_(#Name, Super, &Name::registerMethods, true)

/// The root class: every object knows its runtime class, its description, hash and equality.
/// Objects are made through factories and held by `Ref`.
class NRX_EXPORT NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  NSObject() = default;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;

  /// A plain object with no state of its own.
  static nrx::Ref<NSObject> make();

  /// The record of the class `NSObject`; every class has its own `class_()`.
  static Class class_();
  /// The runtime class of this object.
  virtual Class getClass() const;
  /// The runtime name of this object's class.
  std::string_view className() const;

  /// Text describing the object; by default "<ClassName: 0x...>".
  virtual nrx::Ref<NSString> description() const;
  /// Text describing the object for debugging; by default the same as `description()`.
  virtual nrx::Ref<NSString> debugDescription() const { return description(); }

  /// A hash that is equal for objects that are equal; by default derived from the address.
  virtual std::size_t hash() const;
  /// Whether `other` is equal to this object: false for absent, true for the same object, otherwise
  /// what the class's `isEqualToObject` says (identity by default).
  bool isEqual(const NSObject* other) const {
    return other != nullptr && (other == this || isEqualToObject(*other));
  }
  /// The same test for a reference of any object type (absent gives false).
  template <class T>
  bool isEqual(const nrx::Ref<T>& other) const {
    return isEqual(static_cast<const NSObject*>(other.get()));
  }

  /// Whether this object's class is `cls` or inherits from it.
  bool isKindOfClass(Class cls) const;
  /// Whether this object's class is exactly `cls`.
  bool isMemberOfClass(Class cls) const;
  /// Whether a method for `sel` is in the method table of this object's class or a superclass.
  bool respondsToSelector(SEL sel) const;
  /// The same test by selector name ("logger:sendMessage:type:"); the name is interned.
  bool respondsToSelector(std::string_view selectorName) const;

  /// The forwarding hook: a message whose selector no method takes arrives here as a call object.
  /// The default raises NSException named NSInvalidArgumentException naming the selector.
  virtual void forwardInvocation(NSInvocation& invocation);
  /// Raises NSException named NSInvalidArgumentException: "-[Class selector]: unrecognized selector
  /// sent to instance 0x...".
  [[noreturn]] void doesNotRecognizeSelector(SEL sel) const;

  /// Whether the class supports `copy` (immutable values and the mutable kinds of copyable values).
  virtual bool isCopyable() const { return false; }
  /// An immutable copy; immutable values return themselves. Raises NSInvalidArgumentException for
  /// objects that cannot be copied.
  virtual nrx::Ref<NSObject> copy() const;
  /// A mutable copy, for values with a mutable kind; otherwise raises NSInvalidArgumentException.
  virtual nrx::Ref<NSObject> mutableCopy() const;

  /// A strong reference to this object, as type T (the object must live in a Ref).
  template <class T = NSObject>
  nrx::Ref<T> ref() const {
    return std::static_pointer_cast<T>(std::const_pointer_cast<NSObject>(shared_from_this()));
  }
  /// A weak reference to this object, as type T.
  template <class T = NSObject>
  nrx::WeakRef<T> weakRef() const {
    return ref<T>();
  }

 protected:
  /// For subclasses that copy their state: the copy is a new object, held by no Ref until its
  /// factory puts it in one.
  NSObject(const NSObject&) = default;
  /// For the library's value classes: an object of value kind `kind`.
  NSObject(nrx::Passkey /*key*/, nrx::detail::ValueKind kind) noexcept : kind_(kind) {}
  /// Equality for two distinct, present objects; identity (false) by default.
  virtual bool isEqualToObject(const NSObject& /*other*/) const { return false; }

 private:
  friend struct nrx::detail::ValueKindAccess;
  // Sits in the tail of the header, so a subclass's first small members share its word.
  nrx::detail::ValueKind kind_ = nrx::detail::ValueKind::kOther;
};

namespace nrx {
/// Casts an object reference to a subclass when the object is one; absent otherwise.
template <class T, class U>
Ref<T> nrx_cast(const Ref<U>& object) {
  return std::dynamic_pointer_cast<T>(object);
}
}  // namespace nrx

#ifndef NRX_NO_GLOBAL_ALIASES
using nrx::nrx_cast;
#endif

namespace nrx {
/// Whether two possibly absent objects are equal (both absent counts as equal).
inline bool nrx_isEqual(const NSObject* a, const NSObject* b) {
  return a == b || (a != nullptr && a->isEqual(b));
}
}  // namespace nrx

#ifndef NRX_NO_GLOBAL_ALIASES
using nrx::nrx_isEqual;
#endif

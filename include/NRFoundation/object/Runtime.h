// SPDX-License-Identifier: MIT
// The object runtime: selectors, method tables, message sends and the operations that change
// method tables at run time (swizzling).
//
// A class record (see NSObject.h) holds its own method table from selector to method record. A
// method record holds an implementation (IMP): a type-erased callable together with the type
// encoding derived from its C++ signature. A message send (`objc_msgSend`) looks the selector up in
// the receiver's class and then in each superclass, checks that the encoding of the call's argument
// types matches the method's, and calls it. A call whose types do not match is refused with
// NSException named NSInvalidArgumentException; nothing is ever called with the wrong types. A
// selector that no method takes is wrapped in an NSInvocation and handed to the receiver's
// `forwardInvocation`, whose default raises NSInvalidArgumentException naming the selector.
//
// Type encodings. Arguments and results are canonicalised before they are encoded, so that a call
// site and an implementation agree whenever their types carry the same values: any `Ref<T>` of an
// object type is passed as `Ref<NSObject>` ('@'; the implementation receives it cast to its own
// type, absent when the object is not of that type), integers by size and signedness ('c' 'C' 's'
// 'S' 'i' 'I' 'q' 'Q'), bool 'B', float 'f', double 'd', SEL ':', Class '#', `const char*` '*',
// void 'v'; any other type by value under its own name. The encoding of a method is the result,
// then '@' for the receiver and ':' for the selector, then the arguments ("v@:@q" for `void
// f(Ref<NSString>, long)`). A call site must pass exactly the canonical types the method takes: `5`
// is an int ('i') and does not call a method taking a long ('q').
//
// The send path. A send resolves (receiver's dynamic type, selector) to a binding: a record the
// runtime keeps for that pair, holding the implementation a send runs now. Each selector remembers
// the last two bindings it was sent through, so a send whose selector is a constant of its call site
// finds its implementation inline, in the caller's code: a type load, a compare and a load of the
// binding's implementation, with no call into the library. Every change to what a pair resolves to
// (a method added anywhere in the class chain, an implementation replaced, set or exchanged) updates
// the bindings of the selectors it concerns before it returns, so the next send on any thread that
// has seen the change runs the new implementation.
//
// Lifetime and thread safety: selectors, class records, method records, bindings and
// implementations live for the whole process. Every operation here is safe to call from any thread
// at any time; method tables are copied on write, so a message send never waits for a writer and
// always sees a complete table.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>

#include <any>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace nrx::platform {

struct MethodRecord;
/// A method record of a class's method table.
using Method = MethodRecord*;

/// A type-erased implementation with its type encoding. Made by imp_implementationWithBlock.
struct NRX_EXPORT ImpRecord {
  /// A record for an implementation whose type encoding is `encoding` (interned, see
  /// internTypeEncoding) and whose signature tag is `signatureIdentity` (null: compare encodings).
  explicit ImpRecord(const char* encoding, const void* signatureIdentity = nullptr)
      : types(encoding), signature(signatureIdentity) {}
  virtual ~ImpRecord();
  ImpRecord(const ImpRecord&) = delete;
  ImpRecord& operator=(const ImpRecord&) = delete;
  /// Interned type encoding: equal encodings are the same pointer.
  const char* const types;
  /// A quick identity of the signature within one module (see signatureTag); a call site compares
  /// it first and falls back to `types` when the two were made in different modules.
  const void* const signature;
};
/// An implementation as the method tables hold it; records live for the whole process.
using IMP = const ImpRecord*;

namespace detail {

/// What a send of one selector to receivers of one dynamic C++ type runs. Made by the runtime on
/// the first such send and kept for the life of the process; `imp` is kept current by every change
/// to the method tables.
struct SendBinding {
  /// The receivers' dynamic type; null only in the runtime's placeholder binding.
  const std::type_info* type = nullptr;
  /// The receivers' class record.
  Class cls = nullptr;
  /// The selector.
  SEL sel = nullptr;
  /// The implementation a send runs now; null when no method takes the selector (forwarding).
  std::atomic<IMP> imp{nullptr};
};

/// The slow path of a send: the binding for `receiver`'s dynamic type and `sel`, made on first use
/// and remembered in the selector's recent bindings.
NRX_EXPORT const SendBinding* bindSend(const NSObject* receiver, SEL sel);

}  // namespace detail

/// An interned selector: its name and the bindings it was last sent through, most recent first
/// (the runtime's placeholder, whose type matches no receiver, until then).
struct SelectorRecord {
  /// Constructs the record of selector `text`.
  explicit SelectorRecord(std::string text) : name(std::move(text)) {}
  SelectorRecord(const SelectorRecord&) = delete;
  SelectorRecord& operator=(const SelectorRecord&) = delete;
  /// The selector's name.
  const std::string name;
  /// The two most recent bindings, read by every send without a lock.
  mutable std::atomic<const detail::SendBinding*> sends[2] = {};
};

// ---- Selectors and classes ----------------------------------------------------------------------

/// The interned selector for `name`.
NRX_EXPORT SEL sel_registerName(std::string_view name);
/// The selector's name, NUL-terminated; "<null selector>" for null.
NRX_EXPORT const char* sel_getName(SEL sel);

/// The class record named `name`, or null when no class of that name has been registered yet.
NRX_EXPORT Class objc_getClass(std::string_view name);
/// The class's runtime name, NUL-terminated; "nil" for null.
NRX_EXPORT const char* class_getName(Class cls);
/// The class's superclass; null for a root class and for null.
NRX_EXPORT Class class_getSuperclass(Class cls);
/// Whether `cls` is `ancestor` or inherits from it.
NRX_EXPORT bool class_isSubclassOf(Class cls, Class ancestor);

// ---- Method tables ------------------------------------------------------------------------------

/// The method for `sel` in `cls` or its nearest superclass that has one; null when none has.
NRX_EXPORT Method class_getInstanceMethod(Class cls, SEL sel);
/// Adds a method to `cls` itself. False (and nothing changes) when `cls` already has its own method
/// for `sel`; a superclass's method is overridden. `types`, when given, must equal the
/// implementation's encoding, else nothing is added and the answer is false.
NRX_EXPORT bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types = nullptr);
/// Sets the implementation of `cls`'s own method for `sel`, adding the method when `cls` has none
/// of its own. Returns the previous implementation of `cls`'s own method, or null when it was
/// added.
NRX_EXPORT IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types = nullptr);
/// The implementation a message `sel` to an instance of `cls` would run; null when none.
NRX_EXPORT IMP class_getMethodImplementation(Class cls, SEL sel);
/// Same as class_getMethodImplementation: the implementation for instances of `cls`.
NRX_EXPORT IMP instanceMethodForSelector(Class cls, SEL sel);
/// Whether instances of `cls` respond to `sel`.
NRX_EXPORT bool class_respondsToSelector(Class cls, SEL sel);

/// The method's selector; null for null.
NRX_EXPORT SEL method_getName(Method m);
/// The method's implementation now (it may be replaced at any time); null for null.
NRX_EXPORT IMP method_getImplementation(Method m);
/// The type encoding of the method's implementation now; null for null.
NRX_EXPORT const char* method_getTypeEncoding(Method m);
/// Sets the method's implementation and returns the previous one.
NRX_EXPORT IMP method_setImplementation(Method m, IMP imp);
/// Swaps the implementations of two methods atomically with respect to every other runtime
/// operation.
NRX_EXPORT void method_exchangeImplementations(Method m1, Method m2);

/// Interns a type encoding (used by the templates below).
NRX_EXPORT const char* internTypeEncoding(std::string_view types);

/// Raises NSException NSInvalidArgumentException for a call whose types differ from the method's.
[[noreturn]] NRX_EXPORT void throwTypeMismatch(const NSObject* receiver, SEL sel,
                                               const char* methodTypes, const char* callTypes);
/// Raises NSException NSInvalidArgumentException when an implementation of one class is called on
/// an object that is not of that class.
[[noreturn]] NRX_EXPORT void throwWrongReceiver(const NSObject* receiver, SEL sel);

// ---- Canonical types and encodings --------------------------------------------------------------

/// `nrx::platform::detail` holds what the templates of this header expand to in the host's code; it
/// is not part of the API, and its names may change in any release.
namespace detail {

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<std::shared_ptr<T>> : std::is_base_of<NSObject, T> {};

template <std::size_t Size, bool Signed>
struct IntOfSize;
template <>
struct IntOfSize<1, true> {
  using type = std::int8_t;
};
template <>
struct IntOfSize<1, false> {
  using type = std::uint8_t;
};
template <>
struct IntOfSize<2, true> {
  using type = std::int16_t;
};
template <>
struct IntOfSize<2, false> {
  using type = std::uint16_t;
};
template <>
struct IntOfSize<4, true> {
  using type = std::int32_t;
};
template <>
struct IntOfSize<4, false> {
  using type = std::uint32_t;
};
template <>
struct IntOfSize<8, true> {
  using type = std::int64_t;
};
template <>
struct IntOfSize<8, false> {
  using type = std::uint64_t;
};

template <class T, class D = std::remove_cvref_t<T>>
struct Canon {
  using type = D;
};
template <class T, class D>
requires IsRef<D>::value struct Canon<T, D> {
  using type = nrx::Ref<NSObject>;
};
template <class T, class D>
requires(std::is_integral_v<D> && !std::is_same_v<D, bool>) struct Canon<T, D> {
  using type = typename IntOfSize<sizeof(D), std::is_signed_v<D>>::type;
};
template <class T, class D>
requires std::is_enum_v<D>
struct Canon<T, D> {
  using type = typename IntOfSize<sizeof(D), std::is_signed_v<std::underlying_type_t<D>>>::type;
};
template <class T, class D>
requires(std::is_same_v<D, char*>) struct Canon<T, D> {
  using type = const char*;
};

}  // namespace detail

/// The type a value of T travels as through a message send.
template <class T>
using CanonicalType = typename detail::Canon<T>::type;

/// Appends the encoding of T's canonical type to `out`: one letter for a number, bool, object
/// ('@'), selector (':'), class ('#') or C string ('*'), "{mangled name}" for any other type.
template <class T>
void appendEncoding(std::string& out) {
  using C = CanonicalType<T>;
  if constexpr (std::is_void_v<C>)
    out += 'v';
  else if constexpr (std::is_same_v<C, bool>)
    out += 'B';
  else if constexpr (std::is_same_v<C, std::int8_t>)
    out += 'c';
  else if constexpr (std::is_same_v<C, std::uint8_t>)
    out += 'C';
  else if constexpr (std::is_same_v<C, std::int16_t>)
    out += 's';
  else if constexpr (std::is_same_v<C, std::uint16_t>)
    out += 'S';
  else if constexpr (std::is_same_v<C, std::int32_t>)
    out += 'i';
  else if constexpr (std::is_same_v<C, std::uint32_t>)
    out += 'I';
  else if constexpr (std::is_same_v<C, std::int64_t>)
    out += 'q';
  else if constexpr (std::is_same_v<C, std::uint64_t>)
    out += 'Q';
  else if constexpr (std::is_same_v<C, float>)
    out += 'f';
  else if constexpr (std::is_same_v<C, double>)
    out += 'd';
  else if constexpr (std::is_same_v<C, long double>)
    out += 'D';
  else if constexpr (std::is_same_v<C, nrx::Ref<NSObject>>)
    out += '@';
  else if constexpr (std::is_same_v<C, SEL>)
    out += ':';
  else if constexpr (std::is_same_v<C, Class>)
    out += '#';
  else if constexpr (std::is_same_v<C, const char*>)
    out += '*';
  else {
    out += '{';
    out += typeid(C).name();
    out += '}';
  }
}

/// The interned encoding of a method returning R and taking A...: "R@:A...".
template <class R, class... A>
const char* typeEncoding() {
  static const char* const encoding = [] {
    std::string s;
    appendEncoding<R>(s);
    s += "@:";
    (appendEncoding<A>(s), ...);
    return internTypeEncoding(s);
  }();
  return encoding;
}

/// An address that stands for the canonical signature R(A...): equal within one module, with no
/// run-time cost to take (the interned encoding needs a guarded static). Two modules may hold
/// different tags for one signature, so a differing tag is only a hint to compare encodings.
template <class R, class... A>
inline constexpr char signatureTag = 0;

/// An implementation with canonical result R and canonical arguments A. It calls through one plain
/// function pointer (no std::function), so a send costs one indirect call into the callable.
template <class R, class... A>
struct TypedImp : ImpRecord {
  /// The function a call goes through; it receives the record itself.
  using Thunk = R (*)(const TypedImp& imp, NSObject* self, SEL sel, A... args);
  /// A record of the encoding of R(A...) that calls `entry`.
  explicit TypedImp(Thunk entry)
      : ImpRecord(typeEncoding<R, A...>(), &signatureTag<R, A...>), thunk(entry) {}
  /// Runs the implementation for the receiver `self` and the message `sel`.
  R call(NSObject* self, SEL sel, A... args) const {
    return thunk(*this, self, sel, std::move(args)...);
  }
  const Thunk thunk;  ///< the function `call` goes through
};

/// A TypedImp holding the callable it runs.
template <class F, class R, class... A>
struct BlockImp final : TypedImp<R, A...> {
  /// Takes `callable`, which is called as `callable(self, sel, args...)`.
  explicit BlockImp(F callable) : TypedImp<R, A...>(&BlockImp::run), fn(std::move(callable)) {}
  /// The thunk: calls the callable of `imp`, which must be a BlockImp of this type.
  static R run(const TypedImp<R, A...>& imp, NSObject* self, SEL sel, A... args) {
    return static_cast<const BlockImp&>(imp).fn(self, sel, std::move(args)...);
  }
  F fn;  ///< the callable
};

/// Keeps `imp` alive for the life of the process and returns it.
NRX_EXPORT IMP retainImplementation(std::unique_ptr<ImpRecord> imp);

/// Not part of the API: the machinery of `nrx_cast`, the typed implementations and the message
/// sends below, which their templates expand to in the host's code.
namespace detail {

/// What casting an object of one dynamic type to T gives: whether it is a T, and where its T
/// part lies relative to its NSObject part (fixed for a given dynamic type).
struct CastRecord {
  const std::type_info* type;    ///< the dynamic type
  const std::type_info* target;  ///< T
  std::ptrdiff_t offset;         ///< T part minus NSObject part, when `isA`
  bool isA;                      ///< whether the dynamic type is a T
};

/// The record for (dynamic type, target) if one was interned; lock-free.
NRX_EXPORT const CastRecord* findCastRecord(const std::type_info& dynamicType,
                                            const std::type_info& target) noexcept;
/// Interns the record for (dynamic type, target) without a lock, in a table that lives for the
/// process (one record per pair ever seen). Answers the record already there when another thread
/// interned the pair first, and null when the table is full (the caller then casts in full).
NRX_EXPORT const CastRecord* internCastRecord(const std::type_info& dynamicType,
                                              const std::type_info& target, std::ptrdiff_t offset,
                                              bool isA);

/// A record no object's type matches: the starting point of every per-type cast cache.
inline constexpr CastRecord kNoCastRecord{nullptr, nullptr, 0, false};

/// dynamic_cast<T*>(object), answered from the last two dynamic types seen for T, then from the
/// process-wide table of records, and only then by a full cast; no step takes a lock. The hot paths
/// (a message send's receiver check, a typed fan-out) meet the same few classes over and over.
/// castObject's slow path, out of line so that the hit path stays a few instructions with no
/// registers to save: the record from the process-wide table, else a full cast that is then
/// interned; remembers the record as `last`.
template <class T>
[[gnu::noinline]] T* castObjectSlow(NSObject* object, const std::type_info& type,
                                    std::atomic<const CastRecord*> (&last)[2]) {
  const CastRecord* record = findCastRecord(type, typeid(T));
  if (record == nullptr) {
    T* typed = dynamic_cast<T*>(object);
    const std::ptrdiff_t offset =
        typed == nullptr ? 0
                         : reinterpret_cast<char*>(const_cast<std::remove_cv_t<T>*>(typed)) -
                               reinterpret_cast<char*>(object);
    record = internCastRecord(type, typeid(T), offset, typed != nullptr);
    if (record == nullptr) return typed;
  }
  // Most recent first; a lost update between threads only costs a later miss.
  last[1].store(last[0].load(std::memory_order_acquire), std::memory_order_release);
  last[0].store(record, std::memory_order_release);
  if (!record->isA) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + record->offset);
}

template <class T>
T* castObject(NSObject* object) {
  if (object == nullptr) return nullptr;
  static std::atomic<const CastRecord*> last[2] = {&kNoCastRecord, &kNoCastRecord};
  const std::type_info& type = typeid(*object);
  const CastRecord* record = last[0].load(std::memory_order_acquire);
  if (record->type != &type) [[unlikely]] {
    record = last[1].load(std::memory_order_acquire);
    if (record->type != &type) return castObjectSlow<T>(object, type, last);
  }
  if (!record->isA) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + record->offset);
}

template <class To, class From>
decltype(auto) fromCanonical(From&& value) {
  using D = std::remove_cvref_t<To>;
  if constexpr (IsRef<D>::value) {
    using E = typename D::element_type;
    if constexpr (std::is_same_v<std::remove_cv_t<E>, NSObject>) {
      return D(std::forward<From>(value));
    } else {
      E* typed = castObject<E>(value.get());
      return typed == nullptr ? D() : D(std::forward<From>(value), typed);
    }
  } else {
    return static_cast<D>(std::forward<From>(value));
  }
}

/// receiverAs's slow path, out of line so that the exact-class hit saves no registers.
template <class Self>
[[gnu::noinline]] Self* receiverAsSlow(NSObject* self, SEL sel) {
  auto* typed = castObject<Self>(self);
  if (typed == nullptr) throwWrongReceiver(self, sel);
  return typed;
}

template <class Self>
[[gnu::always_inline]] inline Self* receiverAs(NSObject* self, SEL sel) {
  if constexpr (std::is_same_v<std::remove_cv_t<Self>, NSObject>) {
    return self;
  } else {
    // The usual receiver is exactly the class the method was registered for: one compare against
    // a constant, and the static cast is exact. Another copy of the type's record (a type seen
    // across modules) only takes the cached cast.
    if constexpr (requires { static_cast<Self*>(self); }) {
      if (self != nullptr && &typeid(*self) == &typeid(Self)) [[likely]]
        return static_cast<Self*>(self);
    }
    return receiverAsSlow<Self>(self, sel);
  }
}

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Callable<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

template <class T>
struct SelfType;
template <class T>
struct SelfType<T*> {
  using type = T;
};
template <class T>
struct SelfType<T&> {
  using type = T;
};

template <class Self, class R, class F, class... A>
IMP makeBlockImp(F fn, std::tuple<A...>*) {
  using CR = CanonicalType<R>;
  auto call = [fn = std::move(fn)](NSObject* self, SEL sel, CanonicalType<A>... args) -> CR {
    Self* typed = receiverAs<Self>(self, sel);
    auto&& receiver = [&]() -> decltype(auto) {
      if constexpr (std::is_pointer_v<
                        typename std::tuple_element<0, typename Callable<F>::Args>::type>)
        return typed;
      else
        return *typed;
    }();
    if constexpr (std::is_void_v<CR>) {
      fn(receiver, fromCanonical<A>(std::move(args))...);
    } else {
      return CR(fn(receiver, fromCanonical<A>(std::move(args))...));
    }
  };
  using Imp = BlockImp<decltype(call), CR, CanonicalType<A>...>;
  return retainImplementation(std::make_unique<Imp>(std::move(call)));
}

template <class Tuple>
struct TailOf;
template <class H, class... T>
struct TailOf<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

}  // namespace detail

/// An implementation made from a callable whose first parameter is the receiver (`Foo*` or `Foo&`,
/// Foo a class of the object model) followed by the method's arguments. Calling it on an object
/// that is not a Foo raises NSInvalidArgumentException.
template <class F>
IMP imp_implementationWithBlock(F fn) {
  using Traits = detail::Callable<std::decay_t<F>>;
  using First = std::tuple_element_t<0, typename Traits::Args>;
  using Self = std::remove_cv_t<typename detail::SelfType<First>::type>;
  static_assert(std::is_base_of_v<NSObject, Self>, "the first parameter must be the receiver");
  using Rest = typename detail::TailOf<typename Traits::Args>::type;
  return detail::makeBlockImp<Self, typename Traits::Result>(std::move(fn),
                                                             static_cast<Rest*>(nullptr));
}

/// An implementation that calls a member function of C.
template <class C, class R, class... A>
IMP imp_implementationWithMember(R (C::*member)(A...)) {
  return imp_implementationWithBlock(
      [member](C* self, A... args) -> R { return (self->*member)(std::forward<A>(args)...); });
}
template <class C, class R, class... A>
IMP imp_implementationWithMember(R (C::*member)(A...) const) {
  return imp_implementationWithBlock(
      [member](C* self, A... args) -> R { return (self->*member)(std::forward<A>(args)...); });
}

namespace detail {

template <auto Member, class C, class R, class... A>
IMP memberImp(R (C::*)(A...)) {
  return imp_implementationWithBlock(
      [](C* self, A... args) -> R { return (self->*Member)(std::forward<A>(args)...); });
}
template <auto Member, class C, class R, class... A>
IMP memberImp(R (C::*)(A...) const) {
  return imp_implementationWithBlock(
      [](C* self, A... args) -> R { return (self->*Member)(std::forward<A>(args)...); });
}

}  // namespace detail

/// An implementation that calls the member function `Member` of its class. The member is part of
/// the implementation's type, so a call through it is one indirect call (a virtual member then
/// dispatches as C++ does).
template <auto Member>
IMP imp_implementationWithMember() {
  return detail::memberImp<Member>(Member);
}

/// Registers (adds, or replaces `cls`'s own) method `selector` with the member function `Member`,
/// called through one indirect call: `class_registerMethod<&Foo::bar>(cls, "bar:")`.
template <auto Member>
void class_registerMethod(Class cls, std::string_view selector) {
  class_replaceMethod(cls, sel_registerName(selector), imp_implementationWithMember<Member>());
}

/// Registers (adds, or replaces `cls`'s own) method `selector` with a member function or a callable
/// taking the receiver first. The one line a class needs to make an operation reachable by
/// selector.
template <class F>
void class_registerMethod(Class cls, std::string_view selector, F fn) {
  IMP imp;
  if constexpr (std::is_member_function_pointer_v<F>) {
    imp = imp_implementationWithMember(fn);
  } else {
    imp = imp_implementationWithBlock(std::move(fn));
  }
  class_replaceMethod(cls, sel_registerName(selector), imp);
}

/// Calls an implementation directly with receiver and selector, after checking its encoding.
template <class R = void, class... A>
[[gnu::always_inline]] inline R imp_call(IMP imp, NSObject* receiver, SEL sel, A&&... args) {
  using CR = CanonicalType<R>;
  if (imp->signature != &signatureTag<CR, CanonicalType<A>...>) [[unlikely]] {
    const char* types = typeEncoding<CR, CanonicalType<A>...>();
    if (imp->types != types) throwTypeMismatch(receiver, sel, imp->types, types);
  }
  auto* typed = static_cast<const TypedImp<CR, CanonicalType<A>...>*>(imp);
  if constexpr (std::is_void_v<R>) {
    typed->call(receiver, sel, CanonicalType<A>(std::forward<A>(args))...);
  } else {
    return detail::fromCanonical<R>(
        typed->call(receiver, sel, CanonicalType<A>(std::forward<A>(args))...));
  }
}

}  // namespace nrx::platform

/// A message whose selector no method took: the selector, the arguments and a place for the result.
/// It is handed to the receiver's `forwardInvocation`, which may send it on to other objects. It
/// lives for that call only: its arguments and the message it sends on stay with the sender, so
/// making one allocates nothing (an argument too large for std::any's own room aside).
class NRX_EXPORT NSInvocation {
 public:
  NSInvocation(const NSInvocation&) = delete;
  NSInvocation& operator=(const NSInvocation&) = delete;

  /// The selector of the message.
  SEL selector() const { return selector_; }
  /// The encoding of the call: result, receiver, selector, arguments.
  const char* typeEncoding() const { return types_; }
  /// The number of arguments after the selector.
  std::size_t argumentCount() const { return argumentCount_; }
  /// Argument `index` (0 is the first argument after the selector) in its canonical type, or
  /// absent.
  const std::any& argument(std::size_t index) const;
  /// Sends the message, with the same selector and arguments, to `target`; its result becomes this
  /// invocation's result. Absent targets are skipped.
  ///@{
  void invokeWithTarget(NSObject* target) {
    if (target != nullptr) invoker_(*this, target);
  }
  void invokeWithTarget(const nrx::Ref<NSObject>& target) { invokeWithTarget(target.get()); }
  ///@}
  /// The result: empty until a target or setReturnValue set it; the sender receives it (zero or
  /// absent when it is empty or not of the result's canonical type).
  const std::any& returnValue() const { return result_; }
  /// Sets the result the sender receives; it must hold the canonical type of the result.
  void setReturnValue(std::any value) { result_ = std::move(value); }

  /// Sends `sel` with `args` to `receiver`; used by objc_msgSend when no method takes the selector.
  template <class R, class... A>
  static std::any forward(NSObject* receiver, SEL sel, A... args) {
    const std::tuple<A...> values(std::move(args)...);
    const std::array<std::any, sizeof...(A)> stored = std::apply(
        [](const A&... a) { return std::array<std::any, sizeof...(A)>{std::any(a)...}; }, values);
    NSInvocation invocation(sel, nrx::platform::typeEncoding<R, A...>(), stored.data(),
                            sizeof...(A), &values, &invokeStored<R, A...>);
    receiver->forwardInvocation(invocation);
    return std::move(invocation.result_);
  }

 private:
  using Invoker = void (*)(NSInvocation& self, NSObject* target);
  NSInvocation(SEL sel, const char* types, const std::any* arguments, std::size_t count,
               const void* values, Invoker invoker)
      : selector_(sel),
        types_(types),
        arguments_(arguments),
        argumentCount_(count),
        values_(values),
        invoker_(invoker) {}
  template <class R, class... A>
  static void invokeStored(NSInvocation& self, NSObject* target) {
    std::apply(
        [&](const A&... a) {
          if constexpr (std::is_void_v<R>) {
            sendTyped<R>(target, self.selector_, a...);
          } else {
            self.result_ = sendTyped<R>(target, self.selector_, a...);
          }
        },
        *static_cast<const std::tuple<A...>*>(self.values_));
  }
  template <class R, class... A>
  static R sendTyped(NSObject* target, SEL sel, const A&... args);

  SEL selector_;
  const char* types_;
  const std::any* arguments_;  // the sender's, one per argument
  std::size_t argumentCount_;
  const void* values_;  // the sender's arguments as a std::tuple of their canonical types
  Invoker invoker_;     // sends the message on with `values_`
  std::any result_;
};

namespace nrx::platform {

namespace detail {

/// The implementation a send of `sel` to the present `receiver` runs, or null to forward. A hit in
/// the selector's recent bindings is a type load, a compare and a load, inline at the call site.
[[gnu::always_inline]] inline IMP sendTarget(const NSObject* receiver, SEL sel) {
  if (sel == nullptr) [[unlikely]]
    return nullptr;
  const std::type_info* type = &typeid(*receiver);
  const SendBinding* binding = sel->sends[0].load(std::memory_order_acquire);
  if (binding->type != type) [[unlikely]] {
    binding = sel->sends[1].load(std::memory_order_acquire);
    if (binding->type != type) binding = bindSend(receiver, sel);
  }
  return binding->imp.load(std::memory_order_acquire);
}

}  // namespace detail

namespace detail {

/// A send that no method takes: handed to the receiver's forwarding hook. Out of line, so that
/// the send itself inlines into its call site.
template <class R, class... A>
[[gnu::noinline]] R forwardSend(NSObject* receiver, SEL sel, A&&... args) {
  using CR = CanonicalType<R>;
  std::any result = NSInvocation::forward<CR, CanonicalType<A>...>(
      receiver, sel, CanonicalType<A>(std::forward<A>(args))...);
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    if (auto* value = std::any_cast<CR>(&result)) return fromCanonical<R>(std::move(*value));
    return R{};
  }
}

}  // namespace detail

/// Sends `sel` to `receiver` with `args`. An absent receiver does nothing and answers zero or
/// absent. See the top of this header for lookup, the type check and forwarding.
template <class R = void, class... A>
[[gnu::always_inline]] inline R objc_msgSend(NSObject* receiver, SEL sel, A&&... args) {
  if (receiver == nullptr) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  if (IMP imp = detail::sendTarget(receiver, sel)) [[likely]] {
    return imp_call<R>(imp, receiver, sel, std::forward<A>(args)...);
  }
  return detail::forwardSend<R>(receiver, sel, std::forward<A>(args)...);
}

/// objc_msgSend for a receiver held by a Ref of any object type.
template <class R = void, class T, class... A>
[[gnu::always_inline]] inline R objc_msgSend(const nrx::Ref<T>& receiver, SEL sel, A&&... args) {
  return objc_msgSend<R>(static_cast<NSObject*>(receiver.get()), sel, std::forward<A>(args)...);
}

/// objc_msgSend by selector name ("logger:sendMessage:type:"), interned on each call.
template <class R = void, class Receiver, class... A>
R objc_msgSend(const Receiver& receiver, std::string_view selector, A&&... args) {
  return objc_msgSend<R>(receiver, sel_registerName(selector), std::forward<A>(args)...);
}

}  // namespace nrx::platform

template <class R, class... A>
R NSInvocation::sendTyped(NSObject* target, SEL sel, const A&... args) {
  return nrx::platform::objc_msgSend<R>(target, sel, A(args)...);
}

// SPDX-License-Identifier: MIT
// Typed delegate interfaces: the compiler-checked C++ form of an interface whose operations are
// all optional and are reached by selector through the object runtime.
//
// An interface is a list of operations, each declared with NRX_DELEGATE_OPERATION: the member
// function a host class declares to implement it, the operation's selector, and the exact
// parameter types. A host class implements the interface by deriving from
// `nrx::Delegate<Host, Base, Operations...>` (usually through an alias the interface's header
// gives, such as `NRXOSLoggerDelegate<Host>`) and declaring itself with NRX_OBJECT_WITH_METHODS:
//
//   class Observer : public NRXOSLoggerDelegate<Observer> {
//     NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)
//    public:
//     void logger(const nrx::Ref<NRXOSLogger>& logger, const nrx::Ref<NSString>& text,
//                 NRXOSLogType type);
//   };
//
// When the class record is made, exactly the operations the host declares (public members of
// that name and arity) are registered in its method table under their selectors, so message
// sends, listener-list proxies, forwarding and swizzling see them like any registered method. An
// operation declared with the right name and arity but other parameter types is a compile error
// whose message names the expected declaration; the runtime would otherwise refuse every call to
// it. References to objects must name the exact class (`const nrx::Ref<NSString>&` or
// `nrx::Ref<NSString>`); integers may be any type of the same width and signedness.
//
// Thread safety: registration runs once, when the class record is first made, and is safe from
// any thread; the mixin adds no state to the host object.
#pragma once

#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/Runtime.h>

#include <string_view>
#include <type_traits>
#include <utility>

namespace nrx::delegate_detail {

// Converts to any lvalue type: a call with these arguments finds every overload of the right
// arity, whatever its parameter types.
struct AnyArgument {
  template <class U>
  operator U&() const;
};

template <class U, class T>
inline constexpr bool kSameValueType =
    std::is_same_v<std::remove_cvref_t<U>, T> ||
    (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
     std::is_integral_v<std::remove_cvref_t<U>> && !std::is_same_v<std::remove_cvref_t<U>, bool> &&
     std::is_same_v<platform::CanonicalType<U>, platform::CanonicalType<T>>);

// Converts only to T (by value or by reference) or to an integer of T's width and signedness: a
// call with these arguments compiles only when the parameters carry exactly the operation's
// types.
template <class T>
struct ExactArgument {
  template <class U>
  requires kSameValueType<U, T>
  operator U&() const;
};

template <class Operation, class Host, class Signature = typename Operation::Signature>
struct Match;
template <class Operation, class Host, class... A>
struct Match<Operation, Host, void(A...)> {
  template <class>
  using Any = AnyArgument;
  /// The host declares a member of the operation's name and arity.
  static constexpr bool declared = std::is_invocable_v<typename Operation::Call, Host&, Any<A>...>;
  /// ... and its parameters carry exactly the operation's types.
  static constexpr bool exact = std::is_invocable_v<typename Operation::Call, Host&,
                                                    ExactArgument<std::remove_cvref_t<A>>...>;

  static void registerIn(Class cls) {
    platform::class_registerMethod(cls, Operation::selector, [](Host& self, A... arguments) {
      typename Operation::Call{}(self, std::forward<A>(arguments)...);
    });
  }
};

}  // namespace nrx::delegate_detail

/// Declares one optional operation of a delegate interface as a type named `Name`: hosts implement
/// it with a member function `member` taking the listed parameter types; it is registered under
/// `selectorText`.
#define NRX_DELEGATE_OPERATION(Name, member, selectorText, ...)                    \
  struct Name {                                                                    \
    static constexpr std::string_view selector = selectorText;                     \
    using Signature = void(__VA_ARGS__);                                           \
    struct Call {                                                                  \
      template <class H, class... A>                                               \
      auto operator()(H& self, A&&... arguments) const                             \
          -> decltype(self.member(std::forward<A>(arguments)...)) {                \
        return self.member(std::forward<A>(arguments)...);                         \
      }                                                                            \
    };                                                                             \
    template <class Host>                                                          \
    static constexpr bool check() {                                                \
      using M = ::nrx::delegate_detail::Match<Name, Host>;                         \
      static_assert(!M::declared || M::exact,                                      \
                    "the delegate operation \"" selectorText                       \
                    "\" must be declared as: void " #member "(" #__VA_ARGS__ ")"); \
      return M::declared && M::exact;                                              \
    }                                                                              \
  }

namespace nrx {

/// The mixin a host class derives from to implement a delegate interface; see the top of this
/// header. `Base` is the host's superclass in the object model (NSObject by default).
template <class Host, class Base, class... Operations>
class Delegate : public Base {
 public:
  /// Registers the operations the host declares; called once by the host's class record.
  static void registerMethods(Class cls) { (registerIfDeclared<Operations>(cls), ...); }

 protected:
  Delegate() {
    // Here Host is complete: check every operation it declares, and that it has a class record of
    // its own whose creation registers them (NRX_OBJECT would make a record that never does, and
    // the host would silently receive nothing).
    (Operations::template check<Host>(), ...);
    static_assert(std::is_same_v<typename Host::Superclass, Delegate> && Host::kNRXRegistersMethods,
                  "declare the host class with NRX_OBJECT_WITH_METHODS(Host, <its delegate base>)");
  }

 private:
  template <class Operation>
  static void registerIfDeclared(Class cls) {
    if constexpr (Operation::template check<Host>()) {
      delegate_detail::Match<Operation, Host>::registerIn(cls);
    }
  }
};

}  // namespace nrx

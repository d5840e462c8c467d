// SPDX-License-Identifier: MIT
// Contract checks: how NRFoundation reports a broken contract.
//
// Every contract check of the library (and of a host that wants the same behaviour) is one of the
// two macros below. They ask one process-wide slot, `gNRXSharedAssertionHandler`, whether
// assertions are on. The slot stays empty until the host calls `NRXEnableAssertion`; while it is
// empty a check costs one atomic load and a branch: its condition is not evaluated and no
// description is built, so a condition must never have side effects that the code relies on. Once
// switched on, assertions stay on for the life of the process and every failed check is reported
// through the shared `NRXAssertionHandler`:
//
//   NRX_WEAK_ASSERT(condition)                     weak failure, "[NRX] `condition` is false."
//   NRX_WEAK_ASSERT(condition, format, args...)    weak failure with a formatted description
//   NRX_ASSERT(condition)                          strong failure, "[NRX] `condition` is false."
//   NRX_ASSERT(condition, format, args...)         strong failure with a formatted description
//   NRX_WEAK_CHECK(condition [, format, args...])  weak failure that yields the condition:
//                                                  `if (!NRX_WEAK_CHECK(node)) return;`
//
// A weak failure is a report: the observer (if any) receives the description, and when a debugger
// is tracing the process the full message goes to the diagnostic log (NSLog) and the process stops
// with SIGTRAP, from which the debugger can continue. The checking code then goes on with its own
// fallback. A strong failure is fatal: the message, the method, the object class
// "_NRXDummyAssertionObject", the file and the line are written to the diagnostic log and
// NSException named NSInternalInconsistencyException is raised; the checking code does not
// continue, and the process ends unless the exception is caught.
//
// The method text of a check made with the macros is the qualified name of the enclosing function
// ("NRXLinkedList::removeNode"), the file text the base name of the source file, without folders.
//
// Thread safety: checks may fail on any thread, also on several at once. `NRXEnableAssertion` may
// be called from any thread, also concurrently. The observer is called on the failing thread,
// possibly on several threads at once; replacing it is safe at any time (a report in flight uses
// the observer that was set when it started).
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

/// What the observer of the assertion handler is called with: the formatted description of a
/// failure, without head or location.
using NRXAssertionObserver = std::function<void(const nrx::Ref<NSString>& description)>;

/// Switches contract checks on for the rest of the process. The first call creates the shared
/// handler (without observer); later calls do nothing. Safe to call from any thread, also
/// concurrently.
NRX_EXTERN_C void NRXEnableAssertion(void);

namespace nrx {
class AssertionHandlerSlot;
}

/// The process-wide reporter of broken contracts. It exists only once `NRXEnableAssertion` has run,
/// and then for the rest of the process; it is never replaced or destroyed, and there is never
/// another: only `NRXEnableAssertion` can make one.
class NRX_EXPORT NRXAssertionHandler : public NSObject {
  NRX_OBJECT(NRXAssertionHandler, NSObject)

 public:
  /// Only the library holds the key (see Passkey.h): `NRXEnableAssertion` makes the handler.
  explicit NRXAssertionHandler(nrx::Passkey) {}
  NRXAssertionHandler(const NRXAssertionHandler&) = delete;

  /// The shared handler, or absent before `NRXEnableAssertion` has run. It never creates the
  /// handler.
  static nrx::Ref<NRXAssertionHandler> shared();

  /// Reports a strong failure: logs it and raises NSInternalInconsistencyException (does not return
  /// normally). `method` names the failing operation with its class, `file` is the base name of the
  /// source file, `format` is a format of NSString::stringWithFormat followed by its arguments. A
  /// text that is not itself a format must be passed as the argument of "%@", never as the format.
  template <class... A>
  [[noreturn]] void assertInMethod(const char* method, const char* file, std::int64_t line,
                                   nrx::NSStringArg format, const A&... args) {
    const nrx::platform::FormatArg packed[] = {nrx::platform::FormatArg::from(args)...,
                                               nrx::platform::FormatArg{}};
    _assertInMethod(method, false, file, line, format, std::span(packed, sizeof...(A)));
    std::abort();  // not reached: a strong failure always raises
  }

  /// Reports a weak failure and returns; the caller then takes its own fallback. Arguments as for
  /// `assertInMethod`.
  template <class... A>
  void weakAssertInMethod(const char* method, const char* file, std::int64_t line,
                          nrx::NSStringArg format, const A&... args) {
    const nrx::platform::FormatArg packed[] = {nrx::platform::FormatArg::from(args)...,
                                               nrx::platform::FormatArg{}};
    _assertInMethod(method, true, file, line, format, std::span(packed, sizeof...(A)));
  }

  /// The common path of both strengths. A weak failure that nobody sees (no observer, no debugger)
  /// returns after one query of the process's tracer, without formatting anything. Otherwise the
  /// description is formatted and handed to the observer; then a weak failure with a debugger
  /// attached is logged with its "Tips" line and stops the process with SIGTRAP, and a strong
  /// failure is logged and raised as NSInternalInconsistencyException.
  void _assertInMethod(const char* method, bool weakAssert, const char* file, std::int64_t line,
                       nrx::NSStringArg format,
                       std::span<const nrx::platform::FormatArg> arguments);

  /// The observer, or an empty function when none is set. Returns a copy.
  NRXAssertionObserver observer() const;
  /// Replaces the observer with a copy of `observer`; an empty function removes it.
  void setObserver(NRXAssertionObserver observer);

 private:
  // Guards only the copy of the observer's pointer; the observer itself runs outside the lock, so
  // failures on several threads never wait for each other's observer calls.
  mutable std::mutex observerMutex_;
  std::shared_ptr<const NRXAssertionObserver> observer_;
};

/// The class whose class object is the object of every strong failure, so that the failure text
/// names it rather than one of the library's working classes. Its runtime name is
/// "_NRXDummyAssertionObject".
class NRX_EXPORT NRXDummyAssertionObject : public NSObject {
  NRX_OBJECT_NAMED(NRXDummyAssertionObject, "_NRXDummyAssertionObject", NSObject)
};

namespace nrx {
/// The type of the process-wide slot of the shared handler: anyone may read it, only
/// `NRXEnableAssertion` can fill it.
class AssertionHandlerSlot {
 public:
  constexpr AssertionHandlerSlot() = default;
  AssertionHandlerSlot(const AssertionHandlerSlot&) = delete;
  AssertionHandlerSlot& operator=(const AssertionHandlerSlot&) = delete;

  /// The handler, or null before NRXEnableAssertion has run.
  NRXAssertionHandler* load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    return handler_.load(order);
  }
  /// Fills the slot; only the library holds the key, and only NRXEnableAssertion calls this.
  void publish(NRXAssertionHandler* handler, nrx::Passkey) noexcept {
    handler_.store(handler, std::memory_order_release);
  }

 private:
  std::atomic<NRXAssertionHandler*> handler_{nullptr};
};
}  // namespace nrx

/// The process-wide slot of the shared handler: null until `NRXEnableAssertion` runs, then the
/// handler for the rest of the process. The contract-check macros read it with one acquire load (a
/// plain load on x86-64 and AArch64 keeps its ordering cheap); it cannot be stored into from
/// outside the library.
NRX_EXPORT extern nrx::AssertionHandlerSlot gNRXSharedAssertionHandler;

/// Whether a debugger (any tracer) is tracing the current process. On Linux this reads the tracer
/// of the process from /proc/self/status; it answers false when it cannot tell.
NRX_EXTERN_C bool NRXIsDebuggerAttached(void);

namespace nrx::contracts::detail {

/// The tracer's process id in the text of /proc/<pid>/status: 0 when there is none, -1 when the
/// text does not say (no "TracerPid:" field or no number after it).
NRX_EXPORT long tracerPidFromStatus(std::string_view statusText);

/// The qualified name of a function as the macros name it ("NRXLinkedList::removeNode") from the
/// compiler's pretty function text; the text itself when it cannot be shortened.
NRX_EXPORT std::string methodNameFromPrettyFunction(const char* prettyFunction);

/// The cold path of a failed check without a message: the description is `conditionText`.
[[gnu::cold]] NRX_EXPORT void reportFailure(NRXAssertionHandler& handler, bool weak,
                                            const char* prettyFunction, const char* file,
                                            std::int64_t line, const char* conditionText);
[[gnu::cold]] NRX_EXPORT void reportFailure(NRXAssertionHandler& handler, bool weak,
                                            const char* prettyFunction, const char* file,
                                            std::int64_t line, nrx::NSStringArg format,
                                            std::span<const nrx::platform::FormatArg> arguments);

/// The cold path of a failed check with a message: the description is `format` with `args`.
template <class... A>
[[gnu::cold, gnu::noinline]] void reportFailure(NRXAssertionHandler& handler, bool weak,
                                                const char* prettyFunction, const char* file,
                                                std::int64_t line, const char* /*conditionText*/,
                                                nrx::NSStringArg format, const A&... args) {
  const nrx::platform::FormatArg packed[] = {nrx::platform::FormatArg::from(args)...,
                                             nrx::platform::FormatArg{}};
  reportFailure(handler, weak, prettyFunction, file, line, format,
                std::span<const nrx::platform::FormatArg>(packed, sizeof...(A)));
}

/// The cold path of a failed NRX_WEAK_CHECK: reports it when assertions are on; answers false.
template <class... Message>
[[gnu::cold, gnu::noinline]] bool weakCheckFailed(const char* prettyFunction, const char* file,
                                                  std::int64_t line, const char* conditionText,
                                                  const Message&... message) {
  if (NRXAssertionHandler* const handler =
          gNRXSharedAssertionHandler.load(std::memory_order_acquire)) {
    reportFailure(*handler, true, prettyFunction, file, line, conditionText, message...);
  }
  return false;
}

}  // namespace nrx::contracts::detail

#if defined(__FILE_NAME__)
#define NRX_CONTRACT_FILE_ __FILE_NAME__
#else
#define NRX_CONTRACT_FILE_ (__builtin_strrchr("/" __FILE__, '/') + 1)
#endif

// One check: one acquire load of the slot; the condition and everything after it only run when
// assertions are on. The description of a check without a message is the condition's source text.
#define NRX_CONTRACT_CHECK_(weak, condition, ...)                                            \
  do {                                                                                       \
    if (::NRXAssertionHandler* const nrx_contract_handler_ =                                 \
            ::gNRXSharedAssertionHandler.load(::std::memory_order_acquire);                  \
        __builtin_expect(nrx_contract_handler_ != nullptr, 0)) {                             \
      if (__builtin_expect(!(condition), 0)) {                                               \
        ::nrx::contracts::detail::reportFailure(                                             \
            *nrx_contract_handler_, weak, __PRETTY_FUNCTION__, NRX_CONTRACT_FILE_, __LINE__, \
            "[NRX] `" #condition "` is false." __VA_OPT__(, ) __VA_ARGS__);                  \
      }                                                                                      \
    }                                                                                        \
  } while (false)

/// A weak contract check: reports a failure and continues. See the top of this header.
#define NRX_WEAK_ASSERT(condition, ...) \
  NRX_CONTRACT_CHECK_(true, condition __VA_OPT__(, ) __VA_ARGS__)
/// A strong contract check: a failure raises NSInternalInconsistencyException. See the top of this
/// header.
#define NRX_ASSERT(condition, ...) NRX_CONTRACT_CHECK_(false, condition __VA_OPT__(, ) __VA_ARGS__)

/// A weak check whose condition the code then acts on: evaluates `condition` once (whether
/// assertions are on or not), reports a weak failure when it is false and assertions are on, and
/// yields the condition, so the checked and the acted-on condition are one expression:
///
///   if (!NRX_WEAK_CHECK(node != nullptr)) return;
///   if (!NRX_WEAK_CHECK(text != nullptr, "Invalid Parameter")) return;
///
/// The description is as for NRX_WEAK_ASSERT.
#define NRX_WEAK_CHECK(condition, ...)                                                          \
  (__builtin_expect(static_cast<bool>(condition), 1) ||                                         \
   ::nrx::contracts::detail::weakCheckFailed(__PRETTY_FUNCTION__, NRX_CONTRACT_FILE_, __LINE__, \
                                             "[NRX] `" #condition "` is false." __VA_OPT__(, )  \
                                                 __VA_ARGS__))

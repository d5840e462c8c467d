// SPDX-License-Identifier: MIT
// NRXOSLogger: a logger over the unified log (platform/OSLog.h) with a text prefix, a console
// threshold, call-site contexts and delegates; its shared preset loggers and runtime warnings; and
// the signpost identifiers and timed intervals it measures while no tracing tool records.
//
// A message is composed once into one text: the prefix and a blank (when a prefix is set), the
// message verbatim, and a line feed with the context line (when a context is given). The text then
// goes two ways. When logging is switched on process-wide (`NRXOSLoggerSetEnableLog`) and the
// message's type reaches `consoleLogLevel`, it is written as one record of the mapped platform type
// on the logger's handle. And it goes to the delegates: to the process-wide global delegates (only
// after `NRXOSLoggerEnableDebugger`) on the shared global queue, and to the logger's own delegates
// on its serial `processQueue`, or on the caller's thread when `shouldNotifyMessageSynchronously`
// is set. While logging is off and the logger has no delegates, a logging call is two relaxed loads
// and a branch, inline in the caller: nothing is composed or formatted.
//
// Delegates implement NRXOSLoggerDelegate, whose three operations are all optional. A host class
// derives from `NRXOSLoggerDelegate<Host>` and declares the operations it wants as public members
// named `logger`, told apart by their parameters; the compiler refuses one declared with other
// parameter types and names the expected declaration (see platform/Delegate.h):
//
//   class Observer : public NRXOSLoggerDelegate<Observer> {
//     NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)
//    public:
//     // "logger:sendMessage:type:"
//     void logger(const nrx::Ref<NRXOSLogger>& logger, const nrx::Ref<NSString>& text,
//                 NRXOSLogType type);
//     // "logger:emitEventName:identifier:context:"
//     void logger(const nrx::Ref<NRXOSLogger>& logger, const nrx::Ref<NSString>& name,
//                 const nrx::Ref<NRXOSSignpostID>& identifier,
//                 const nrx::Ref<NRXOSContext>& context);
//     // "logger:signpostName:identifier:duration:beginContext:endContext:"
//     void logger(const nrx::Ref<NRXOSLogger>& logger, const nrx::Ref<NSString>& name,
//                 const nrx::Ref<NRXOSSignpostID>& identifier, double duration,
//                 const nrx::Ref<NRXOSContext>& beginContext,
//                 const nrx::Ref<NRXOSContext>& endContext);
//   };
//
// The operations are registered by selector in the runtime, so any object whose class registers
// them by hand (`nrx::platform::class_registerMethod`), a proxy that forwards them, or a swizzled
// method serves as a delegate too. No delivery ever throws into the caller or onto a queue: a
// delegate that refuses a call (its method has other parameter types) or throws is skipped, the
// other delegates still receive the call, and the failure is written once per delegate and
// selector to the diagnostic log (NSLog).
//
// Only "logger:sendMessage:type:" reaches the global delegates. Delegates are held weakly.
//
// Signposts: while a tracing tool records (a trace file is written, a recorder is attached, or perf
// or bpftrace listen on the library's probes; see platform/OSLog.h), events and intervals go to it
// on the caller's thread, stamped when the host calls, and the logger measures nothing itself.
//
// Intervals otherwise: `_beginIntervalWithName` stores the start under (name, identifier) in the
// logger's `signpostIDMap`, `_endIntervalWithName` measures the duration, logs a thirteen-line
// report (type 2, through the logger's own gates) and tells the delegates. All of that runs on
// `processQueue`, which alone touches the map. An end without a matching begin logs its error line
// and stops: no report with a made-up duration, no notification, nothing removed. A context handed
// to an interval's begin is kept, not copied, until the end is handled on `processQueue`, and is
// read there: it must not change after it was handed over (make a new context per call, as the
// call-site macros of LogMacros.h do).
//
// Thread safety: the switches, the preset accessors, `nrx_logger_create`, the runtime warning and
// every logging, delegate and signpost operation may be called from any thread at any time. The
// switches are relaxed atomics read on every call. The boolean fields and `consoleLogLevel` of a
// logger are atomics too; its object fields (`prefix`, `subsystem`, `category`, `log`,
// `eventHandler`, `processQueue`, `signpostIDMap`) must be set before the logger is shared between
// threads and not while other threads use it.
#pragma once

#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/object/Delegate.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSDate.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/OSLog.h>

#include <atomic>
#include <cstdint>
#include <string>

class NRXOSLogger;

/// The type of a message: 0 debug, 1 info, 2 default, 3 error, 4 fault. Any other value is allowed
/// on `NRXOSLogger::log(type, message, context)`; it is logged with the platform's default type.
using NRXOSLogType = std::int64_t;

// ---------------------------------------------------------------------------------------------
// Process-wide switches (all off when the library loads)

/// Switches writing messages to the unified log on or off for every logger.
NRX_EXTERN_C void NRXOSLoggerSetEnableLog(bool enable);
/// Whether messages are written to the unified log.
NRX_EXTERN_C bool NRXOSLoggerIsEnableLog(void);
/// Switches signposts (events and intervals) on or off for every logger.
NRX_EXTERN_C void NRXOSLoggerSetEnableSignpost(bool enable);
/// Whether signposts are emitted.
NRX_EXTERN_C bool NRXOSLoggerIsEnableSignpost(void);
/// Switches runtime warnings (NRXOSLogger::warningRuntime) on or off.
NRX_EXTERN_C void NRXOSLoggerSetEnableRuntimeWarning(bool enable);
/// Whether runtime warnings are written.
NRX_EXTERN_C bool NRXOSLoggerIsEnableRuntimeWarning(void);
/// Creates the global delegate list on the first call; later calls do nothing. Global delegates
/// added before the first call are not remembered.
NRX_EXTERN_C void NRXOSLoggerEnableDebugger(void);
/// Whether a tracing tool records signposts now: a recorder is attached, a trace is written
/// (nrx::platform::startTrace) or perf or bpftrace listen on the signpost probes. Asked afresh on
/// every call.
NRX_EXTERN_C bool NRXOSLoggerIsInstrumentsRecording(void);
/// A new logger with the main bundle's identifier as subsystem and `category`, without prefix.
NRX_EXPORT nrx::Ref<NRXOSLogger> nrx_logger_create(nrx::NSStringArg category);

/// The storage of the switches; read them through the functions above. They are exposed only so
/// that the logging gate can be inlined into the caller.
///@{
NRX_EXPORT extern std::atomic<bool> kNRXOSLogger_enableLog;
NRX_EXPORT extern std::atomic<bool> kNRXOSLogger_enableSignpost;
NRX_EXPORT extern std::atomic<bool> kNRXOSLogger_enableRuntimeWarning;
///@}

namespace nrx::logging_detail {
/// The first test of the call-site macros (LogMacros.h): bit kLogEnabled while logging is on, plus
/// kNotifyingLogger for every live logger whose `shouldNotifyEvent` is on. While it reads zero, no
/// message of any logger goes anywhere.
inline constexpr unsigned kLogEnabled = 1;
inline constexpr unsigned kNotifyingLogger = 2;
NRX_EXPORT extern std::atomic<unsigned> gOutputGate;
/// The logging layer's share of the platform's signpost gate (nrx::platform::detail::gSignpostGate,
/// the first test of the signpost macros): bit kSignpostSwitch while signposts are switched on,
/// plus kSignpostNotifyingLogger for every live logger whose `shouldNotifyEvent` is on. The
/// platform's own bits say that a recorder, a trace or a probe listens. While the word reads zero,
/// no signpost of any logger goes anywhere.
inline constexpr std::uint64_t kSignpostSwitch = 4;
inline constexpr std::uint64_t kSignpostNotifyingLogger = 8;
}  // namespace nrx::logging_detail

// ---------------------------------------------------------------------------------------------

/// The call site of a message, an event or an interval: file, function, line and free metadata.
/// A plain record: use it from one thread at a time.
class NRX_EXPORT NRXOSContext : public NSObject {
  NRX_OBJECT(NRXOSContext, NSObject)

 public:
  /// A context with absent strings and line 0.
  static nrx::Ref<NRXOSContext> init();
  /// A context with the four values.
  static nrx::Ref<NRXOSContext> file(nrx::NSStringArg file, nrx::NSStringArg function,
                                     std::int32_t line, nrx::NSStringArg metadata);

  /// The call site's source file name.
  nrx::Ref<NSString> file() const { return file_; }
  /// Sets the call site's source file name.
  void setFile(nrx::NSStringArg file) { file_ = file.string(); }
  /// The call site's function name.
  nrx::Ref<NSString> function() const { return function_; }
  /// Sets the call site's function name.
  void setFunction(nrx::NSStringArg function) { function_ = function.string(); }
  /// The call site's line number.
  std::int32_t line() const { return line_; }
  /// Sets the call site's line number.
  void setLine(std::int32_t line) { line_ = line; }
  /// Extra text shown with the context; absent for none.
  nrx::Ref<NSString> metadata() const { return metadata_; }
  /// Sets the extra text shown with the context.
  void setMetadata(nrx::NSStringArg metadata) { metadata_ = metadata.string(); }

  /// "📁 <file> 🧾 <function> #️⃣ <line>", then "🏷️ <metadata>" right after the line
  /// number when metadata is present; absent strings print "(null)".
  nrx::Ref<NSString> description() const override;
  /// Appends the same rendering as `description` to `out` as UTF-8, without making a string object.
  void appendDescription(std::string& out) const;

 private:
  nrx::Ref<NSString> file_;
  nrx::Ref<NSString> function_;
  std::int32_t line_ = 0;
  nrx::Ref<NSString> metadata_;
};

/// A platform signpost identifier. The three reserved values have shared instances; the interval
/// code recognises them by identity, so an identifier made with `value` from the same number is an
/// ordinary identifier (equal to the shared one, but reported by its number).
/// `rawValue` is a plain field: change it from one thread at a time.
class NRX_EXPORT NRXOSSignpostID : public NSObject {
  NRX_OBJECT(NRXOSSignpostID, NSObject)

 public:
  /// An identifier holding `rawValue`. Only the library holds the key (see Passkey.h); use the
  /// factories.
  NRXOSSignpostID(nrx::Passkey, std::uint64_t rawValue) : rawValue_(rawValue) {}

  /// The shared OS_SIGNPOST_ID_EXCLUSIVE (0xEEEEB0B5B2B2EEEE).
  static nrx::Ref<NRXOSSignpostID> exclusive();
  /// The shared OS_SIGNPOST_ID_INVALID (all bits set).
  static nrx::Ref<NRXOSSignpostID> invalid();
  /// The shared OS_SIGNPOST_ID_NULL (0).
  static nrx::Ref<NRXOSSignpostID> null();

  /// A new identifier holding `rawValue` (three names for the same factory).
  ///@{
  static nrx::Ref<NRXOSSignpostID> value(std::uint64_t rawValue);
  static nrx::Ref<NRXOSSignpostID> initWithRawValue(std::uint64_t rawValue);
  static nrx::Ref<NRXOSSignpostID> initWithValue(std::uint64_t rawValue);
  ///@}
  /// A fresh identifier for the logger's log handle; absent for an absent logger.
  static nrx::Ref<NRXOSSignpostID> initWithLogger(const nrx::Ref<NRXOSLogger>& logger);
  /// The identifier derived from the object's address and the logger's handle: the same pair gives
  /// the same value. Absent for an absent logger.
  static nrx::Ref<NRXOSSignpostID> initWithLogger(const nrx::Ref<NRXOSLogger>& logger,
                                                  const nrx::Ref<NSObject>& object);

  /// The identifier's 64-bit value.
  std::uint64_t rawValue() const { return rawValue_; }
  /// Replaces the identifier's value.
  void setRawValue(std::uint64_t rawValue) { rawValue_ = rawValue; }

  /// `rawValue`.
  std::size_t hash() const override { return static_cast<std::size_t>(rawValue_); }

 protected:
  bool isEqualToObject(const NSObject& other) const override;

 private:
  std::uint64_t rawValue_;
};

/// The key of an open interval: (name, identifier). Runtime class name "_NRXSignpostTraceKey".
/// Immutable.
class NRX_EXPORT NRXSignpostTraceKey : public NSObject {
  NRX_OBJECT_NAMED(NRXSignpostTraceKey, "_NRXSignpostTraceKey", NSObject)

 public:
  /// A key of `name` and `identifier`, either of which may be absent; prefer make().
  NRXSignpostTraceKey(nrx::Ref<NSString> name, nrx::Ref<NRXOSSignpostID> identifier)
      : name_(std::move(name)), identifier_(std::move(identifier)) {}
  /// A new key of `name` (the given string itself, or a new one for text) and `identifier`.
  static nrx::Ref<NRXSignpostTraceKey> make(nrx::NSStringArg name,
                                            const nrx::Ref<NRXOSSignpostID>& identifier);

  /// The interval's name (may be absent).
  nrx::Ref<NSString> name() const { return name_; }
  /// The interval's identifier (may be absent).
  nrx::Ref<NRXOSSignpostID> identifier() const { return identifier_; }

  /// Hash of the name, exclusive-or the identifier's raw value.
  std::size_t hash() const override;
  bool isCopyable() const override { return true; }
  /// A new key holding the same two objects.
  nrx::Ref<NSObject> copy() const override;

 protected:
  /// Equal names (as strings) and identifiers equal by value.
  bool isEqualToObject(const NSObject& other) const override;

 private:
  const nrx::Ref<NSString> name_;
  const nrx::Ref<NRXOSSignpostID> identifier_;
};

/// The start of an open interval: when its begin was handled, and the begin's context (may be
/// absent). Runtime class name "_NRXSignpostTraceValue". Immutable.
class NRX_EXPORT NRXSignpostTraceValue : public NSObject {
  NRX_OBJECT_NAMED(NRXSignpostTraceValue, "_NRXSignpostTraceValue", NSObject)

 public:
  /// A start at `startDate` with the begin's `context`; prefer make().
  NRXSignpostTraceValue(nrx::Ref<NSDate> startDate, nrx::Ref<NRXOSContext> context)
      : startDate_(std::move(startDate)), context_(std::move(context)) {}
  /// A new start at `startDate` with the begin's `context`.
  static nrx::Ref<NRXSignpostTraceValue> make(const nrx::Ref<NSDate>& startDate,
                                              const nrx::Ref<NRXOSContext>& context);

  /// When the interval's begin was handled.
  nrx::Ref<NSDate> startDate() const { return startDate_; }
  /// The begin's context (may be absent).
  nrx::Ref<NRXOSContext> context() const { return context_; }

 private:
  const nrx::Ref<NSDate> startDate_;
  const nrx::Ref<NRXOSContext> context_;
};

namespace nrx::logger_delegate {
/// "logger:sendMessage:type:": a message the logger wrote, with its text and type (the only
/// operation the global delegates receive).
NRX_DELEGATE_OPERATION(SendMessage, logger,
                       "logger:sendMessage:type:", const nrx::Ref<NRXOSLogger>&,
                       const nrx::Ref<NSString>&, NRXOSLogType);
/// "logger:emitEventName:identifier:context:": a point signpost with its name, identifier and
/// call-site context.
NRX_DELEGATE_OPERATION(EmitEvent, logger,
                       "logger:emitEventName:identifier:context:", const nrx::Ref<NRXOSLogger>&,
                       const nrx::Ref<NSString>&, const nrx::Ref<NRXOSSignpostID>&,
                       const nrx::Ref<NRXOSContext>&);
/// "logger:signpostName:identifier:duration:beginContext:endContext:": a finished interval with
/// its name, identifier, duration in seconds and the contexts of its begin and end.
NRX_DELEGATE_OPERATION(Interval, logger,
                       "logger:signpostName:identifier:duration:beginContext:endContext:",
                       const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&,
                       const nrx::Ref<NRXOSSignpostID>&, double, const nrx::Ref<NRXOSContext>&,
                       const nrx::Ref<NRXOSContext>&);
}  // namespace nrx::logger_delegate

/// The base of a logger delegate class `Host` (CRTP); `Base` is its superclass in the object model.
/// See the top of this header.
template <class Host, class Base = NSObject>
using NRXOSLoggerDelegate =
    nrx::Delegate<Host, Base, nrx::logger_delegate::SendMessage, nrx::logger_delegate::EmitEvent,
                  nrx::logger_delegate::Interval>;

/// The logger. Made only through its factories; owns its log handle reference, its delegate list,
/// its serial queue and its interval map. Queued work holds the logger until it has run, so a
/// logger its owner releases still delivers what it queued.
class NRX_EXPORT NRXOSLogger : public NSObject {
  NRX_OBJECT(NRXOSLogger, NSObject)

 public:
  /// The unified-log handle type records are written on.
  using LogHandle = nrx::platform::os_log_t;
  /// The dispatch queue type of `processQueue`.
  using Queue = nrx::platform::dispatch_queue_t;

  // ---- Construction
  // ------------------------------------------------------------------------------

  /// A logger writing on `log` (a null handle means the default handle), with no prefix, threshold
  /// 0, an empty silent delegate list, a new serial queue and an empty interval map.
  static nrx::Ref<NRXOSLogger> initWithLogHandle(LogHandle log);
  /// A logger on the handle of (subsystem, category); absent text is taken as empty for the handle
  /// and kept absent in the fields.
  static nrx::Ref<NRXOSLogger> initWithSubsystem(nrx::NSStringArg subsystem,
                                                 nrx::NSStringArg category);
  /// initWithSubsystem with the main bundle's identifier.
  static nrx::Ref<NRXOSLogger> initWithCategory(nrx::NSStringArg category);
  /// A logger on the default handle.
  static nrx::Ref<NRXOSLogger> init();

  // ---- Fields
  // ------------------------------------------------------------------------------------

  /// The subsystem the logger was made with (absent when none was given).
  nrx::Ref<NSString> subsystem() const { return subsystem_; }
  /// Replaces the recorded subsystem; the log handle stays as it is.
  void setSubsystem(nrx::NSStringArg subsystem) { subsystem_ = subsystem.string(); }
  /// The category the logger was made with (absent when none was given).
  nrx::Ref<NSString> category() const { return category_; }
  /// Replaces the recorded category; the log handle stays as it is.
  void setCategory(nrx::NSStringArg category) { category_ = category.string(); }
  /// The log handle records are written on.
  LogHandle log() const { return log_; }
  /// Replaces the log handle; a null handle means the default handle.
  void setLog(LogHandle log) { log_ = log != nullptr ? log : nrx::platform::OS_LOG_DEFAULT; }
  /// The logger's own delegate list (silent when empty).
  nrx::Ref<NEventListenerList> eventHandler() const { return eventHandler_; }
  /// Replaces the delegate list.
  void setEventHandler(const nrx::Ref<NEventListenerList>& eventHandler) {
    eventHandler_ = eventHandler;
  }
  /// The logger's serial queue: queued delegate calls and interval bookkeeping run on it.
  const Queue& processQueue() const { return processQueue_; }
  /// Replaces the logger's serial queue.
  void setProcessQueue(const Queue& queue) { processQueue_ = queue; }
  /// Open intervals; touch it only from work running on `processQueue`.
  nrx::Ref<NSMutableDictionary> signpostIDMap() const { return signpostIDMap_; }
  /// Replaces the open-interval map; only from work running on `processQueue`.
  void setSignpostIDMap(const nrx::Ref<NSMutableDictionary>& map) { signpostIDMap_ = map; }
  /// Whether the logger hands its messages and events to its delegates (on once one is added).
  bool shouldNotifyEvent() const { return shouldNotifyEvent_.load(std::memory_order_relaxed); }
  /// Switches handing messages and events to the delegates on or off.
  void setShouldNotifyEvent(bool value) {
    // The exchange makes each change counted exactly once, whoever races.
    if (shouldNotifyEvent_.exchange(value, std::memory_order_relaxed) != value) {
      using nrx::platform::detail::gSignpostGate;
      if (value) {
        nrx::logging_detail::gOutputGate.fetch_add(nrx::logging_detail::kNotifyingLogger,
                                                   std::memory_order_relaxed);
        gSignpostGate.fetch_add(nrx::logging_detail::kSignpostNotifyingLogger,
                                std::memory_order_relaxed);
      } else {
        nrx::logging_detail::gOutputGate.fetch_sub(nrx::logging_detail::kNotifyingLogger,
                                                   std::memory_order_relaxed);
        gSignpostGate.fetch_sub(nrx::logging_detail::kSignpostNotifyingLogger,
                                std::memory_order_relaxed);
      }
    }
  }
  /// The text put before every message, followed by a blank; absent for none.
  nrx::Ref<NSString> prefix() const { return prefix_; }
  /// Sets the text put before every message; absent for none.
  void setPrefix(nrx::NSStringArg prefix) { prefix_ = prefix.string(); }
  /// Whether the logger's own delegates run on the logging thread instead of `processQueue`.
  bool shouldNotifyMessageSynchronously() const {
    return shouldNotifyMessageSynchronously_.load(std::memory_order_relaxed);
  }
  /// Makes the logger's own delegates run on the logging thread (true) or its queue (false).
  void setShouldNotifyMessageSynchronously(bool value) {
    shouldNotifyMessageSynchronously_.store(value, std::memory_order_relaxed);
  }
  /// The lowest type written to the unified log (lower types reach only the delegates).
  NRXOSLogType consoleLogLevel() const { return consoleLogLevel_.load(std::memory_order_relaxed); }
  /// Sets the lowest type written to the unified log.
  void setConsoleLogLevel(NRXOSLogType level) {
    consoleLogLevel_.store(level, std::memory_order_relaxed);
  }

  // ---- Type mapping
  // ------------------------------------------------------------------------------

  /// 0 -> OS_LOG_TYPE_DEBUG, 1 -> INFO, 2 -> DEFAULT, 3 -> ERROR, 4 -> FAULT, anything else
  /// (negative values included) -> DEFAULT.
  static std::uint8_t osLogTypeFromType(NRXOSLogType type);

  // ---- Delegates
  // ---------------------------------------------------------------------------------

  /// Adds a delegate (held weakly) and switches `shouldNotifyEvent` on. Absent: ignored.
  void addDelegate(const nrx::Ref<NSObject>& delegate);
  /// Removes a delegate; `shouldNotifyEvent` stays as it is. Absent: ignored.
  void removeDelegate(const nrx::Ref<NSObject>& delegate);
  /// Adds or removes a global delegate; ignored while `NRXOSLoggerEnableDebugger` has not run.
  static void addGlobalDelegate(const nrx::Ref<NSObject>& delegate);
  /// Removes a global delegate; absent or unknown objects are ignored.
  static void removeGlobalDelegate(const nrx::Ref<NSObject>& delegate);

  // ---- Logging
  // -----------------------------------------------------------------------------------

  /// Logs `message` (never read as a format) of `type` with an optional context. An absent message
  /// does nothing; so does any message while logging is off and the logger has no delegates.
  void log(NRXOSLogType type, nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    if (message.isAbsent()) return;
    if (!kNRXOSLogger_enableLog.load(std::memory_order_relaxed) &&
        !shouldNotifyEvent_.load(std::memory_order_relaxed)) {
      return;
    }
    logComposed(type, message, context);
  }

  /// Logs `message` as debug (type 0).
  void debug(nrx::NSStringArg message) { log(0, message, nullptr); }
  /// Logs `message` as debug (type 0) with a call-site context.
  void debug(nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    log(0, message, context);
  }
  /// Logs `message` as info (type 1).
  void info(nrx::NSStringArg message) { log(1, message, nullptr); }
  /// Logs `message` as info (type 1) with a call-site context.
  void info(nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    log(1, message, context);
  }
  /// Logs `message` as default (type 2).
  void log(nrx::NSStringArg message) { log(2, message, nullptr); }
  /// Logs `message` as default (type 2) with a call-site context.
  void log(nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    log(2, message, context);
  }
  /// Logs `message` as error (type 3).
  void error(nrx::NSStringArg message) { log(3, message, nullptr); }
  /// Logs `message` as error (type 3) with a call-site context.
  void error(nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    log(3, message, context);
  }
  /// Logs `message` as fault (type 4).
  void fault(nrx::NSStringArg message) { log(4, message, nullptr); }
  /// Logs `message` as fault (type 4) with a call-site context.
  void fault(nrx::NSStringArg message, const nrx::Ref<NRXOSContext>& context) {
    log(4, message, context);
  }

  /// Format and values, by the rules of NSString::stringWithFormat. The text is formatted only when
  /// the message would go somewhere; an absent format does nothing.
  template <class... A>
  void debugWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    logWithFormatOfType(0, format, args...);
  }
  /// Formats and logs as info (type 1); see `debugWithFormat`.
  template <class... A>
  void infoWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    logWithFormatOfType(1, format, args...);
  }
  /// Formats and logs as default (type 2); see `debugWithFormat`.
  template <class... A>
  void logWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    logWithFormatOfType(2, format, args...);
  }
  /// Formats and logs as error (type 3); see `debugWithFormat`.
  template <class... A>
  void errorWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    logWithFormatOfType(3, format, args...);
  }
  /// Formats and logs as fault (type 4); see `debugWithFormat`.
  template <class... A>
  void faultWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    logWithFormatOfType(4, format, args...);
  }

  /// Writes a runtime warning under the category `name`. Nothing while runtime warnings are off.
  /// When the UI framework image ("/SwiftUI") is loaded, one fault record on the subsystem
  /// "com.apple.runtime-issues" and the category "[NR] <name>", attributed to that image, whatever
  /// the log switch says and without delegates. Otherwise an error-type message through a new
  /// logger for (main bundle identifier, name), heard by the global delegates, only while logging
  /// is on.
  static void warningRuntime(nrx::NSStringArg name, nrx::NSStringArg message);

  // ---- Preset loggers (shared, made on first use)
  // --------------------------------------------------

  /// The default handle; no prefix.
  static nrx::Ref<NRXOSLogger> Default();
  /// (main bundle identifier, "PointsOfInterest"), prefix "📍".
  static nrx::Ref<NRXOSLogger> PointsOfInterest();
  /// (main bundle identifier, "DynamicTracing"), prefix "📍"; its handle is the recording probe.
  static nrx::Ref<NRXOSLogger> DynamicTracing();
  /// The module loggers of the host application: subsystem the module's name, category "Nerio".
  static nrx::Ref<NRXOSLogger> Account();   ///< "👮"
  static nrx::Ref<NRXOSLogger> Device();    ///< "📱"
  static nrx::Ref<NRXOSLogger> Settings();  ///< "⚙️"
  static nrx::Ref<NRXOSLogger> Chat();      ///< "💬"
  static nrx::Ref<NRXOSLogger> Family();    ///< "👨‍👩‍👧"
  static nrx::Ref<NRXOSLogger> Storage();   ///< "🗃"
  static nrx::Ref<NRXOSLogger> Location();  ///< "🌎"
  static nrx::Ref<NRXOSLogger> Effects();   ///< "🪄"
  static nrx::Ref<NRXOSLogger> Media();     ///< "🎬"
  static nrx::Ref<NRXOSLogger> Network();   ///< "🌐"
  static nrx::Ref<NRXOSLogger> Audio();     ///< "🎧"

  // ---- Signposts and intervals
  // ---------------------------------------------------------------------

  /// A fresh identifier for this logger's handle (NRXOSSignpostID::initWithLogger).
  nrx::Ref<NRXOSSignpostID> makeSignpostID();
  /// The identifier derived from `object`'s address and this logger's handle: the same object
  /// gives the same value (NRXOSSignpostID::initWithLogger).
  nrx::Ref<NRXOSSignpostID> makeSignpostIDFromObject(const nrx::Ref<NSObject>& object);

  /// Entry points for the host's tracing macros. While a tracing tool records
  /// (`NRXOSLoggerIsInstrumentsRecording`), each hands the signpost to it on the caller's thread
  /// (os_signpost_event_emit, os_signpost_interval_begin or os_signpost_interval_end on the
  /// logger's handle, with the identifier's raw value and the context's metadata as the message)
  /// and does nothing else. Otherwise each reports "Invalid Parameter" (weak contract check) for an
  /// absent name or identifier, and queues its work on `processQueue` only when the logger has
  /// delegates or signposts are switched on.
  void _eventEmitWithName(nrx::NSStringArg name, const nrx::Ref<NRXOSSignpostID>& identifier,
                          const nrx::Ref<NRXOSContext>& context);
  void _beginIntervalWithName(nrx::NSStringArg name, const nrx::Ref<NRXOSSignpostID>& identifier,
                              const nrx::Ref<NRXOSContext>& context);
  void _endIntervalWithName(nrx::NSStringArg name, const nrx::Ref<NRXOSSignpostID>& identifier,
                            const nrx::Ref<NRXOSContext>& context);

  /// The library's own way in to the steps below; defined only inside the library.
  struct Internal;

  ~NRXOSLogger() override;

 protected:
  /// Loggers are made by the factories. A subclass's factory constructs it in a Ref and then calls
  /// `finishInitialization`.
  explicit NRXOSLogger(LogHandle log);
  /// Makes the delegate list, the serial queue (named after the logger) and the interval map.
  void finishInitialization();
  /// The mapping the logging path uses; by default `osLogTypeFromType`. A subclass may replace it.
  virtual std::uint8_t platformLogType(NRXOSLogType type) const { return osLogTypeFromType(type); }

 private:
  /// Delivers a composed text to the global delegates and to this logger's own delegates.
  /// An absent text is a contract failure ("Invalid Parameter"): nothing is delivered.
  void _notifyDidSendMessage(const nrx::Ref<NSString>& text, NRXOSLogType type);
  /// Steps 3 to 5 of logging: compose, record, notify.
  void logComposed(NRXOSLogType type, nrx::NSStringArg message,
                   const nrx::Ref<NRXOSContext>& context);
  template <class... A>
  void logWithFormatOfType(NRXOSLogType type, nrx::FormatFor<A...> format, const A&... args) {
    if (format.text().isAbsent()) return;
    if (!kNRXOSLogger_enableLog.load(std::memory_order_relaxed) &&
        !shouldNotifyEvent_.load(std::memory_order_relaxed)) {
      return;
    }
    const nrx::Ref<NSString> text = NSString::stringWithFormat(format, args...);
    log(type, text, nullptr);
  }
  /// The switch-and-delegates gate of the three signpost entry points; true when work is queued.
  bool signpostGate() const;
  void handleBegin(const nrx::Ref<NSString>& name, const nrx::Ref<NRXOSSignpostID>& identifier,
                   const nrx::Ref<NRXOSContext>& context);
  void handleEnd(const nrx::Ref<NSString>& name, const nrx::Ref<NRXOSSignpostID>& identifier,
                 const nrx::Ref<NRXOSContext>& context);
  static nrx::Ref<NRXOSLogger> makeLogger(LogHandle log);

  nrx::Ref<NSString> subsystem_;
  nrx::Ref<NSString> category_;
  LogHandle log_;
  nrx::Ref<NEventListenerList> eventHandler_;
  Queue processQueue_;
  nrx::Ref<NSMutableDictionary> signpostIDMap_;
  std::atomic<bool> shouldNotifyEvent_{false};
  nrx::Ref<NSString> prefix_;
  std::atomic<bool> shouldNotifyMessageSynchronously_{false};
  std::atomic<NRXOSLogType> consoleLogLevel_{0};
  /// The label of `processQueue_`; the queue is tagged under the address of its text, which must
  /// stay put for as long as the queue is tested.
  nrx::Ref<NSString> processQueueName_;
};

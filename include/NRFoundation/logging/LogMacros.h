// SPDX-License-Identifier: MIT
// Call-site macros for NRXOSLogger: log a formatted message, emit a point event, or begin or end a
// timed interval, with a context that names the calling file, function and line.
//
//   NRX_LOG_ERROR(logger, "upload of %@ failed: %d", name, code);
//   NRX_LOG(logger, type, "format", args...);        // any NRXOSLogType
//   NRX_SIGNPOST_EVENT(logger, "tap", identifier);
//   NRX_INTERVAL_BEGIN(logger, "load", identifier, "page %d", page);   // optional metadata format
//   NRX_INTERVAL_END(logger, "load", identifier);
//
// One macro per type: NRX_LOG_DEBUG (0), NRX_LOG_INFO (1), NRX_LOG_DEFAULT (2), NRX_LOG_ERROR (3),
// NRX_LOG_FAULT (4). The format follows NSString::stringWithFormat; the message is composed as by
// `NRXOSLogger::log(type, message, context)`, so the context line ("📁 file 🧾 function #️⃣
// line") follows the message. The file is the base name of the source file, the function the name
// of the enclosing function (`__func__`).
//
// Cost when the record would go nowhere: the logger expression is evaluated once; a message macro
// then reads one process-wide word (one relaxed load and a branch) that is zero while logging is
// off and no live logger has `shouldNotifyEvent` on. Past that it does nothing for an absent logger
// and reads the log switch and the logger's `shouldNotifyEvent`; while logging is off and the
// logger has no delegates, it stops there: the format arguments are not evaluated, nothing is
// formatted and no context is made. The signpost macros stop the same way, after one relaxed load
// of the signpost gate, while no tracing tool records (no trace, recorder or probe listener),
// signposts are switched off and no live logger has delegates. Arguments must therefore not have
// side effects the caller relies on.
//
// Thread safety: as the logger's operations: the macros may be used on any thread.
#pragma once

#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/NSString.h>

#include <atomic>

namespace nrx::logging_detail {

/// Whether a message of the logger goes anywhere: the logger's own entry gate, inline.
inline bool messageGate(const NRXOSLogger& logger) {
  return kNRXOSLogger_enableLog.load(std::memory_order_relaxed) || logger.shouldNotifyEvent();
}

/// Whether an event or interval operation of the logger would do anything: a tracing tool records,
/// signposts are switched on, or the logger has delegates.
inline bool signpostGate(const NRXOSLogger& logger) {
  using namespace nrx::platform::detail;
  constexpr std::uint64_t kListening = kSignpostRecorder | kSignpostTracing | kSignpostProbeMask;
  return (gSignpostGate.load(std::memory_order_relaxed) & kListening) != 0 ||
         kNRXOSLogger_enableSignpost.load(std::memory_order_relaxed) || logger.shouldNotifyEvent();
}

/// Whether a tracing tool records signposts now (a trace, a recorder, a probe listener): the answer
/// of NRXOSLoggerIsInstrumentsRecording, inline.
inline bool toolRecords() {
  using namespace nrx::platform::detail;
  constexpr std::uint64_t kListening = kSignpostRecorder | kSignpostTracing | kSignpostProbeMask;
  return (gSignpostGate.load(std::memory_order_relaxed) & kListening) != 0;
}

/// What the logger's event (`kind` 0), begin (1) and end (2) operations do while a tool records,
/// without the call-site context they would be handed: the signpost goes to the tool on the
/// logger's handle with `metadata` as its message. Nothing for an absent name or identifier.
NRX_EXPORT void recordSignpostText(const NRXOSLogger& logger, int kind, nrx::NSStringArg name,
                                   const nrx::Ref<NRXOSSignpostID>& identifier,
                                   nrx::NSStringArg metadata);
inline void recordSignpost(const NRXOSLogger& logger, int kind, nrx::NSStringArg name,
                           const nrx::Ref<NRXOSSignpostID>& identifier) {
  recordSignpostText(logger, kind, name, identifier, nullptr);
}
/// The same with metadata formatted from `format` and `args`, as the call-site context would hold.
template <class... A>
void recordSignpost(const NRXOSLogger& logger, int kind, nrx::NSStringArg name,
                    const nrx::Ref<NRXOSSignpostID>& identifier, nrx::NSStringArg format,
                    const A&... args) {
  recordSignpostText(logger, kind, name, identifier, NSString::stringWithFormat(format, args...));
}

/// The context of a call site; `metadata` absent.
NRX_EXPORT nrx::Ref<NRXOSContext> callSite(const char* file, const char* function, int line);

/// The context of a call site with metadata formatted from `format` and `args`.
template <class... A>
nrx::Ref<NRXOSContext> callSite(const char* file, const char* function, int line,
                                nrx::FormatFor<A...> format, const A&... args) {
  auto context = callSite(file, function, line);
  context->setMetadata(NSString::stringWithFormat(format, args...));
  return context;
}

}  // namespace nrx::logging_detail

#if defined(__FILE_NAME__)
#define NRX_LOG_FILE_ __FILE_NAME__
#else
#define NRX_LOG_FILE_ (__builtin_strrchr("/" __FILE__, '/') + 1)
#endif

/// Logs a formatted message of `type` with the call site's context. See the top of this header.
#define NRX_LOG(logger, type, format, ...)                                                      \
  do {                                                                                          \
    if (const auto& nrx_log_logger_ = (logger);                                                 \
        __builtin_expect(::nrx::logging_detail::gOutputGate.load(::std::memory_order_relaxed),  \
                         0) != 0 &&                                                             \
        nrx_log_logger_ != nullptr && ::nrx::logging_detail::messageGate(*nrx_log_logger_)) {   \
      nrx_log_logger_->log((type),                                                              \
                           ::NSString::stringWithFormat(format __VA_OPT__(, ) __VA_ARGS__),     \
                           ::nrx::logging_detail::callSite(NRX_LOG_FILE_, __func__, __LINE__)); \
    }                                                                                           \
  } while (false)

/// NRX_LOG of type 0 (debug).
#define NRX_LOG_DEBUG(logger, format, ...) NRX_LOG(logger, 0, format __VA_OPT__(, ) __VA_ARGS__)
/// NRX_LOG of type 1 (info).
#define NRX_LOG_INFO(logger, format, ...) NRX_LOG(logger, 1, format __VA_OPT__(, ) __VA_ARGS__)
/// NRX_LOG of type 2 (default).
#define NRX_LOG_DEFAULT(logger, format, ...) NRX_LOG(logger, 2, format __VA_OPT__(, ) __VA_ARGS__)
/// NRX_LOG of type 3 (error).
#define NRX_LOG_ERROR(logger, format, ...) NRX_LOG(logger, 3, format __VA_OPT__(, ) __VA_ARGS__)
/// NRX_LOG of type 4 (fault).
#define NRX_LOG_FAULT(logger, format, ...) NRX_LOG(logger, 4, format __VA_OPT__(, ) __VA_ARGS__)

// One signpost operation with the call site's context; the optional arguments after the identifier
// are a metadata format and its values.
// While a tracing tool records, the signpost goes straight to it without a call-site context (the
// logger's operation would hand it on the same way).
#define NRX_SIGNPOST_CALL_(operation, kind, logger, name, identifier, ...)                         \
  do {                                                                                             \
    if (const auto& nrx_log_logger_ = (logger);                                                    \
        __builtin_expect(::nrx::platform::detail::gSignpostGate.load(::std::memory_order_relaxed), \
                         0) != 0 &&                                                                \
        nrx_log_logger_ != nullptr && ::nrx::logging_detail::signpostGate(*nrx_log_logger_)) {     \
      if (::nrx::logging_detail::toolRecords()) {                                                  \
        ::nrx::logging_detail::recordSignpost(*nrx_log_logger_, (kind), (name),                    \
                                              (identifier)__VA_OPT__(, ) __VA_ARGS__);             \
      } else {                                                                                     \
        nrx_log_logger_->operation(                                                                \
            (name), (identifier),                                                                  \
            ::nrx::logging_detail::callSite(NRX_LOG_FILE_, __func__,                               \
                                            __LINE__ __VA_OPT__(, ) __VA_ARGS__));                 \
      }                                                                                            \
    }                                                                                              \
  } while (false)

/// A point event, heard by the logger's delegates.
#define NRX_SIGNPOST_EVENT(logger, name, identifier, ...) \
  NRX_SIGNPOST_CALL_(_eventEmitWithName, 0, logger, name, identifier __VA_OPT__(, ) __VA_ARGS__)
/// The begin of the interval (name, identifier).
#define NRX_INTERVAL_BEGIN(logger, name, identifier, ...) \
  NRX_SIGNPOST_CALL_(_beginIntervalWithName, 1, logger, name, identifier __VA_OPT__(, ) __VA_ARGS__)
/// The end of the interval (name, identifier): its report is logged and its delegates told.
#define NRX_INTERVAL_END(logger, name, identifier, ...) \
  NRX_SIGNPOST_CALL_(_endIntervalWithName, 2, logger, name, identifier __VA_OPT__(, ) __VA_ARGS__)

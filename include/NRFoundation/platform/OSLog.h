// SPDX-License-Identifier: MIT
// The unified log: log handles, typed records, signposts, activities and the loaded-image list.
//
// A log handle (`os_log_t`) names a (subsystem, category) pair; `os_log_create` hands out one
// handle per pair for the life of the process, and `OS_LOG_DEFAULT` exists without being made. A
// record is one text of one of five types written on a handle. It is kept only when its type is
// enabled on the handle (every type is enabled until the host switches it off with
// `setLogTypeEnabled`), and it then goes, as a `LogRecord`, to the one process-wide `LogSink`:
// readable lines on standard error by default, the systemd journal when the host installs
// `makeJournalLogSink()`, or a `CapturingLogSink` in tests. Every record names the image
// (executable or shared library) it is attributed to, found from a code address by asking the
// dynamic loader (_dl_find_object, or dladdr where that is missing).
//
// Signpost identifiers are 64-bit values; signposts are delivered to a recorder attached with
// `attachSignpostRecorder` and to the trace file being written (`startTrace`), and pass statically
// defined probes for perf and bpftrace; `os_signpost_enabled` answers whether any of them listens.
// Activities are thread-local: applying or entering one makes it the calling thread's current
// activity, and records carry the identifier of the activity current when they were written. The
// loaded-image list (`_dyld_image_count` and friends) is read from the dynamic loader with
// dl_iterate_phdr.
//
// The platform's names are kept, inside nrx::platform so that nothing clashes with a system
// library. Names that start with an underscore and a lower-case letter (`_os_log_impl`,
// `_dyld_image_count`) are legal C++ outside the global namespace, so they keep their exact
// spelling too.
//
// Thread safety: every function here may be called from any thread at any time, including while
// another thread replaces the sink or attaches a recorder; the record calls and the signpost
// emissions never throw.
#pragma once

#include <NRFoundation/platform/Export.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nrx::platform {

// ---------------------------------------------------------------------------------------------
// Log handles and record types

/// A log handle. Handles are never destroyed: a handle stays valid for the life of the process.
struct os_log_s;
/// A log handle, as os_log_create returns it (OS_LOG_DEFAULT when null is given to the calls).
using os_log_t = os_log_s*;

/// Storage of the default handle; use OS_LOG_DEFAULT.
NRX_EXPORT extern os_log_s _os_log_default;
/// The handle that exists without being made. Its subsystem and category are empty.
inline constexpr os_log_t OS_LOG_DEFAULT = &_os_log_default;

/// The type of a record. Any other value given to the functions below is taken as
/// OS_LOG_TYPE_DEFAULT.
enum os_log_type_t : std::uint8_t {
  OS_LOG_TYPE_DEFAULT = 0x00,
  OS_LOG_TYPE_INFO = 0x01,
  OS_LOG_TYPE_DEBUG = 0x02,
  OS_LOG_TYPE_ERROR = 0x10,
  OS_LOG_TYPE_FAULT = 0x11,
};

/// Returns the handle of the pair (subsystem, category), UTF-8 text. Asking again for the same pair
/// returns the same handle, so a setting made on a handle (`setLogTypeEnabled`) holds for every
/// user of the pair. A null pointer is taken as the empty text.
NRX_EXPORT os_log_t os_log_create(const char* subsystem, const char* category);
/// The same for text given as string views (the same pair gives the same handle).
NRX_EXPORT os_log_t os_log_create(std::string_view subsystem, std::string_view category);

/// Whether a record of `type` on `log` would be kept: the type is enabled on the handle and a sink
/// is installed. Callers skip composing a text when it says no. A null `log` means OS_LOG_DEFAULT.
NRX_EXPORT bool os_log_type_enabled(os_log_t log, os_log_type_t type) noexcept;

/// Switches one record type on or off for one handle (all five are on when a handle is made).
/// Records of a disabled type are dropped by the record calls and `os_log_type_enabled` says no.
NRX_EXPORT void setLogTypeEnabled(os_log_t log, os_log_type_t type, bool enabled) noexcept;

/// The record call: writes one record of `type` on `log` with `text` kept verbatim (it is never
/// read as a format and never redacted). The record is attributed to the image that contains the
/// address `dso` (any address inside the calling library: a function or object of it); when `dso`
/// is null or lies in no loaded image, to the image of the code that made the call. Nothing is
/// written when the type is disabled on the handle. A null `log` means OS_LOG_DEFAULT.
NRX_EXPORT void _os_log_impl(const void* dso, os_log_t log, os_log_type_t type,
                             std::string_view text) noexcept;

/// The fault record call: writes one OS_LOG_TYPE_FAULT record on `log`, attributed to the image
/// that contains `image_address` (typically an image's load address from
/// `_dyld_get_image_header`); the record's image path is empty when the address lies in no loaded
/// image, and a null address attributes the record to the caller's image.
NRX_EXPORT void _os_log_fault_impl(const void* image_address, os_log_t log,
                                   std::string_view text) noexcept;

/// Writes one record attributed to the image of the code that calls it (always inlined, so the
/// caller's own image is the one found).
[[gnu::always_inline]] inline void os_log_with_type(os_log_t log, os_log_type_t type,
                                                    std::string_view text) noexcept {
  _os_log_impl(nullptr, log, type, text);
}

/// The name of a record type as the standard-error sink prints it: "Default", "Info", "Debug",
/// "Error" or "Fault".
NRX_EXPORT std::string_view logTypeName(os_log_type_t type) noexcept;

// ---------------------------------------------------------------------------------------------
// Records and sinks

/// Identifier of an activity; 0 stands for no activity.
using os_activity_id_t = std::uint64_t;

/// One record as the sink receives it.
struct LogRecord {
  std::string subsystem;                     ///< the handle's subsystem (empty for OS_LOG_DEFAULT)
  std::string category;                      ///< the handle's category (empty for OS_LOG_DEFAULT)
  os_log_type_t type = OS_LOG_TYPE_DEFAULT;  ///< the record's type
  std::string text;                          ///< the text, unredacted
  std::chrono::system_clock::time_point time;  ///< when the record was written
  std::uint64_t threadID = 0;                  ///< kernel thread id (gettid) of the writing thread
  std::string imagePath;                       ///< path of the image the record is attributed to
  os_activity_id_t activityID = 0;  ///< the writing thread's current activity, 0 for none
};

/// Where records go. `write` is called on the thread that writes the record, possibly from several
/// threads at once, so an implementation must be thread-safe. An exception thrown by `write` is
/// swallowed and the record is lost.
class NRX_EXPORT LogSink {
 public:
  virtual ~LogSink();
  /// Takes one record; see above for the threads it is called from.
  virtual void write(const LogRecord& record) = 0;
};

/// Installs `sink` as the process-wide sink and returns the one it replaces. A null sink drops
/// every record (and `os_log_type_enabled` then says no). A record being written while the sink is
/// replaced goes wholly to the old or wholly to the new one; the old sink stays alive until the
/// writes already handed to it have returned.
NRX_EXPORT std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

/// The sink installed now. Until the host installs another, a standard-error sink.
NRX_EXPORT std::shared_ptr<LogSink> currentLogSink();

/// A sink that writes each record as one line on standard error, in a single system write:
/// "2024-05-01 13:45:12.345678+0200 Error [subsystem:category] text" (local time; the bracket is
/// left out when both subsystem and category are empty).
NRX_EXPORT std::shared_ptr<LogSink> makeStderrLogSink();

/// A sink that sends each record to the systemd journal with the fields MESSAGE, PRIORITY (fault 2,
/// error 3, default 5, info 6, debug 7), SUBSYSTEM, CATEGORY, OS_LOG_TYPE, TID, IMAGE_PATH and,
/// when an activity is current, ACTIVITY_ID. When no journal runs at the time the sink is made, or
/// the journal refuses a record, records are written to standard error instead. Null when the
/// library was built without libsystemd.
NRX_EXPORT std::shared_ptr<LogSink> makeJournalLogSink();

/// A sink that keeps every record in memory, for tests. Thread-safe.
class NRX_EXPORT CapturingLogSink final : public LogSink {
 public:
  /// Keeps a copy of `record` and wakes the callers of waitForCount. Every record is kept until
  /// `clear`: the sink is meant for tests, not for long runs.
  void write(const LogRecord& record) override;

  /// A copy of the records received so far, in arrival order.
  std::vector<LogRecord> records() const;
  /// The number of records kept.
  std::size_t count() const;
  /// Forgets the records kept so far.
  void clear();
  /// Waits until at least `count` records have arrived or `timeout` has passed; returns whether
  /// they have.
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<LogRecord> records_;
};

/// The path of the loaded image that contains `address` (the executable's absolute path for the
/// main program), or empty when the address lies in no loaded image.
NRX_EXPORT std::string imagePathForAddress(const void* address);

// ---------------------------------------------------------------------------------------------
// Signposts

/// Identifies a signpost interval: its begin and end carry the same identifier.
using os_signpost_id_t = std::uint64_t;
/// No identifier: signposts with it are not emitted.
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_NULL = 0;
/// An identifier that could not be made: signposts with it are not emitted.
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_INVALID = ~static_cast<os_signpost_id_t>(0);
/// The identifier for intervals that never overlap on their handle, so need no identifier of
/// their own.
inline constexpr os_signpost_id_t OS_SIGNPOST_ID_EXCLUSIVE = 0xEEEEB0B5B2B2EEEEull;

/// What a signpost marks.
enum os_signpost_type_t : std::uint8_t {
  OS_SIGNPOST_EVENT = 0x00,           ///< a point in time
  OS_SIGNPOST_INTERVAL_BEGIN = 0x01,  ///< the start of an interval
  OS_SIGNPOST_INTERVAL_END = 0x02,    ///< the end of an interval
};

/// Whether signposts on `log` are being recorded: a recorder is attached, a trace is written, or a
/// tool listens on the signpost probes.
NRX_EXPORT bool os_signpost_enabled(os_log_t log) noexcept;

/// A fresh identifier: distinct from every identifier generated before in the process, from every
/// identifier made with a pointer, and from the three reserved values.
NRX_EXPORT os_signpost_id_t os_signpost_id_generate(os_log_t log) noexcept;

/// An identifier derived from `pointer` and `log`: the same pair always gives the same value, two
/// user-space addresses on one handle give two values, and none is a reserved value or a generated
/// one.
NRX_EXPORT os_signpost_id_t os_signpost_id_make_with_pointer(os_log_t log,
                                                             const void* pointer) noexcept;

/// One signpost as the recorder receives it.
struct SignpostEvent {
  std::string subsystem;                              ///< the handle's subsystem
  std::string category;                               ///< the handle's category
  os_signpost_type_t type = OS_SIGNPOST_EVENT;        ///< point event, interval begin or end
  os_signpost_id_t identifier = OS_SIGNPOST_ID_NULL;  ///< the identifier given to the call
  std::string name;                                   ///< the signpost's name
  std::string message;                                ///< the message, empty when none was given
  std::chrono::system_clock::time_point time;         ///< when the signpost was emitted
  std::uint64_t threadID = 0;                         ///< kernel thread id (gettid) of the emitter
};

/// Receives signposts on the thread that emits them, possibly from several threads at once.
using SignpostRecorder = std::function<void(const SignpostEvent&)>;

/// Attaches `recorder` (replacing any other); from now on `os_signpost_enabled` says yes and every
/// emitted signpost reaches it. An empty function detaches. A call already under way when the
/// recorder is replaced or detached may still finish on the old recorder, which stays alive for it.
NRX_EXPORT void attachSignpostRecorder(SignpostRecorder recorder);
/// Detaches the recorder, as attaching an empty function does.
NRX_EXPORT void detachSignpostRecorder();

/// Emit a point event, or the begin or end of an interval, named `name` with an optional message.
/// The signpost goes to the attached recorder and to the trace being written, if any; nothing
/// happens while neither is there, nor for OS_SIGNPOST_ID_NULL or OS_SIGNPOST_ID_INVALID. Each call
/// also passes the library's statically defined probes (provider "nrfoundation", probes
/// "signpost_event", "interval_begin" and "interval_end"; arguments: name and its length, the
/// identifier, message and its length, subsystem, category), so perf or bpftrace can attach to a
/// running process; a probe costs one no-op instruction while nothing is attached.
///@{
NRX_EXPORT void os_signpost_event_emit(os_log_t log, os_signpost_id_t id, std::string_view name,
                                       std::string_view message = {}) noexcept;
NRX_EXPORT void os_signpost_interval_begin(os_log_t log, os_signpost_id_t id, std::string_view name,
                                           std::string_view message = {}) noexcept;
NRX_EXPORT void os_signpost_interval_end(os_log_t log, os_signpost_id_t id, std::string_view name,
                                         std::string_view message = {}) noexcept;
///@}

// ---------------------------------------------------------------------------------------------
// Trace recording
//
// A trace is a file in the Trace Event Format (JSON; it opens in Perfetto's viewer,
// chrome://tracing and speedscope). While a trace is written, `os_signpost_enabled` says yes and
// every signpost becomes an event on the track of the thread that emitted it: an interval whose
// begin and end come from one thread is a complete ("X") event, one that ends on another thread
// (or ends out of order with the intervals opened after it) a pair of async ("b"/"e") events; a
// point event is an instant ("i") event. The handle's subsystem and category are the event's
// categories ("subsystem,category"), the message is its argument, threads carry their names, and
// events written under an activity are linked by a flow that carries the activity's identifier.
// Work items run by named dispatch queues are intervals on their queue's track.
//
// Events are staged per thread in a buffer of 64 KiB and written out whole when it fills, when the
// trace stops and when the thread exits; none is dropped while the disk takes them, and the number
// the disk refused is written at the end. Events never straddle a 4 KiB page of the file (spaces
// fill the gap), so a process killed in the middle of a write leaves whole events behind; the file
// then lacks only its closing bracket, which the viewers do not require. At normal exit and on
// `stopTrace` the file is finished as one valid JSON array.
//
// A trace starts with `startTrace`, or when the library is loaded into a process whose environment
// names a file in NRX_TRACE ("%p" in either path stands for the process id, so that every process
// of a tree started with the variable writes a file of its own). One trace at a time per process.

/// The environment variable that starts a trace at load: its value is the path of the file.
inline constexpr const char* kTraceEnvironmentVariable = "NRX_TRACE";

/// What a finished trace holds.
struct TraceSummary {
  std::string path;              ///< the file written (empty when no trace was on)
  std::uint64_t events = 0;      ///< events written to the file
  std::uint64_t lostEvents = 0;  ///< events the file system refused (disk full, I/O error)
};

/// Starts writing a trace to `path` (created or truncated, mode 0644). Returns false, with the
/// reason in `error` when given, when the file cannot be made or a trace is already being written.
NRX_EXPORT bool startTrace(std::string_view path, std::string* error = nullptr);

/// Stops the trace: writes out every thread's staged events, finishes and closes the file. Events
/// emitted while it stops may be in the file or not, but are never half written. Without a trace,
/// returns an empty summary.
NRX_EXPORT TraceSummary stopTrace();

/// Whether a trace is being written.
NRX_EXPORT bool isTracing() noexcept;

namespace detail {
/// The word that the signpost call sites of this library read first (one relaxed load), so that a
/// signpost costs nothing more while nobody records. Bit kSignpostRecorder: a recorder is attached;
/// bit kSignpostTracing: a trace is written. Bits 2 to 47 belong to the logging layer (its switch
/// and its loggers with delegates). Bits 48 to 63 are the attachment count of the statically
/// defined probes: perf and bpftrace raise it while they listen (it is the probes' semaphore).
inline constexpr std::uint64_t kSignpostRecorder = 1;
inline constexpr std::uint64_t kSignpostTracing = 2;
inline constexpr std::uint64_t kSignpostProbeMask = 0xFFFFull << 48;
NRX_EXPORT extern std::atomic<std::uint64_t> gSignpostGate __asm__("nrx_signpost_gate");
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Activities

/// An activity. Activities made by `os_activity_create` are owned by the shared pointer it returns;
/// `os_activity_t` itself is a non-owning value, like OS_ACTIVITY_NONE and OS_ACTIVITY_CURRENT. The
/// current activity of a thread is remembered by identifier, so releasing an activity while it is
/// current is safe.
struct os_activity_s;
/// An activity as the calls take it: a non-owning pointer, OS_ACTIVITY_NONE or OS_ACTIVITY_CURRENT.
using os_activity_t = os_activity_s*;

NRX_EXPORT extern os_activity_s _os_activity_none;
NRX_EXPORT extern os_activity_s _os_activity_current;
/// No activity: applying or entering it detaches the thread from any activity.
inline constexpr os_activity_t OS_ACTIVITY_NONE = &_os_activity_none;
/// The activity current on the calling thread at the time it is applied or entered.
inline constexpr os_activity_t OS_ACTIVITY_CURRENT = &_os_activity_current;

/// How os_activity_create links the new activity.
enum os_activity_flag_t : std::uint32_t {
  /// The new activity's parent is `parent`.
  OS_ACTIVITY_FLAG_DEFAULT = 0,
  /// The new activity has no parent, whatever `parent` says.
  OS_ACTIVITY_FLAG_DETACHED = 0x1,
};

/// Makes a new activity with a fresh identifier, a description and a parent (`OS_ACTIVITY_CURRENT`
/// resolves to the calling thread's current activity now).
NRX_EXPORT std::shared_ptr<os_activity_s> os_activity_create(
    std::string_view description, os_activity_t parent = OS_ACTIVITY_CURRENT,
    os_activity_flag_t flags = OS_ACTIVITY_FLAG_DEFAULT);

/// The identifier of `activity` (0 for OS_ACTIVITY_NONE, the calling thread's current one for
/// OS_ACTIVITY_CURRENT) and, when `parent_id` is not null, its parent's identifier there.
NRX_EXPORT os_activity_id_t os_activity_get_identifier(os_activity_t activity,
                                                       os_activity_id_t* parent_id) noexcept;

/// Runs `block` at once on the calling thread with `activity` current, then restores the previous
/// activity, also when `block` throws. A null activity means OS_ACTIVITY_NONE.
NRX_EXPORT void os_activity_apply(os_activity_t activity, const std::function<void()>& block);

/// The state that `os_activity_scope_enter` fills and `os_activity_scope_leave` takes back.
struct os_activity_scope_state_s {
  std::uint64_t opaque[2];  ///< the scope's bookkeeping; only the scope calls read it
};
/// The state argument of the scope calls (a pointer to a caller's os_activity_scope_state_s).
using os_activity_scope_state_t = os_activity_scope_state_s*;

/// Makes `activity` current on the calling thread until the matching leave, and fills `state`.
/// Scopes nest: leaving one restores the activity that was current when it was entered.
NRX_EXPORT void os_activity_scope_enter(os_activity_t activity,
                                        os_activity_scope_state_t state) noexcept;
/// Leaves the scope entered with `state`. Leaving a scope while scopes entered after it are still
/// entered leaves those too; leaving a scope that is not entered on the calling thread (left
/// already, entered on another thread, never entered) changes nothing. Both misuses are reported as
/// a fault record on OS_LOG_DEFAULT.
NRX_EXPORT void os_activity_scope_leave(os_activity_scope_state_t state) noexcept;

// ---------------------------------------------------------------------------------------------
// Loaded images

/// The number of images (the executable, shared libraries, the vDSO) loaded now. Index 0 is the
/// executable.
NRX_EXPORT std::uint32_t _dyld_image_count() noexcept;
/// The path of image `index` (the executable's absolute path for index 0), or null when the index
/// is out of range or the image has no path. The text stays valid for the life of the process.
NRX_EXPORT const char* _dyld_get_image_name(std::uint32_t index) noexcept;
/// The load address of image `index` (where its ELF header is mapped), or null when the index is
/// out of range.
NRX_EXPORT const void* _dyld_get_image_header(std::uint32_t index) noexcept;

}  // namespace nrx::platform

// SPDX-License-Identifier: MIT
// Signpost identifiers, the recording test, the signpost probes and signpost delivery to the
// attached recorder and the trace.

// The probes carry a semaphore: perf and bpftrace raise it while they listen, so the call sites can
// tell that someone records. All three probes share one, the top 16 bits of the signpost gate.
// Without systemtap's header (Debian: systemtap-sdt-dev) the library builds without the probes.
#if __has_include(<sys/sdt.h>)
#define _SDT_HAS_SEMAPHORES 1
#include <sys/sdt.h>
#else
#define STAP_PROBE7(provider, name, a, b, c, d, e, f, g) \
  do {                                                   \
  } while (false)
#endif

#include <atomic>
#include <bit>
#include <mutex>

#include "object/NeverDestroyed.h"
#include "platform/oslog/OSLogInternal.h"
#include "platform/trace/Trace.h"

namespace nrx::platform {

// The gate lives in the file-backed ".probes" section: the kernel raises a probe's semaphore by
// writing into the library's file mapping, which a zero-filled (.bss) object does not have.
static_assert(std::endian::native == std::endian::little,
              "the probe semaphore is the gate's top half-word");
__attribute__((section(".probes"))) constinit std::atomic<std::uint64_t> detail::gSignpostGate{0};
static_assert(sizeof(std::atomic<std::uint64_t>) == 8);

// Each probe names its semaphore by symbol; all three are the gate's top 16 bits (byte 6).
extern "C" {
[[gnu::visibility("hidden")]] extern unsigned short nrfoundation_signpost_event_semaphore;
[[gnu::visibility("hidden")]] extern unsigned short nrfoundation_interval_begin_semaphore;
[[gnu::visibility("hidden")]] extern unsigned short nrfoundation_interval_end_semaphore;
}
__asm__(
    ".hidden nrfoundation_signpost_event_semaphore\n"
    ".set nrfoundation_signpost_event_semaphore, nrx_signpost_gate + 6\n"
    ".hidden nrfoundation_interval_begin_semaphore\n"
    ".set nrfoundation_interval_begin_semaphore, nrx_signpost_gate + 6\n"
    ".hidden nrfoundation_interval_end_semaphore\n"
    ".set nrfoundation_interval_end_semaphore, nrx_signpost_gate + 6\n");
namespace oslog {
namespace {

// Identifiers fall in two disjoint halves, so a generated identifier never equals a derived one.
// Generated identifiers count up from 1 with the top bit clear (wrapping would take 2^63 calls).
// Pointer-derived identifiers have the top bit set and, in the other 63 bits, the address XOR a
// salt made from the handle: a bijection of the address for each handle. The salt is below 2^47,
// and so is every user-space address on the systems we run on, which leaves bits 47..62 clear; the
// two reserved values with the top bit set (all-ones and OS_SIGNPOST_ID_EXCLUSIVE) have some of
// those bits set, so a user-space address never maps onto them. Only a non-canonical address could,
// and it is moved off the reserved value by flipping bit 62.
constexpr os_signpost_id_t kPointerBit = os_signpost_id_t{1} << 63;
constexpr std::uint64_t kSaltMask = (std::uint64_t{1} << 47) - 1;

std::atomic<os_signpost_id_t> nextGeneratedID{1};

std::uint64_t mix(std::uint64_t value) {
  // The finaliser of SplitMix64: a bijection that spreads every input bit over the output.
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  value ^= value >> 31;
  return value;
}

bool isReserved(os_signpost_id_t id) {
  return id == OS_SIGNPOST_ID_NULL || id == OS_SIGNPOST_ID_INVALID ||
         id == OS_SIGNPOST_ID_EXCLUSIVE;
}

// The attached recorder. Emitters copy the pointer under the lock and call it outside, so a
// recorder may itself emit, attach or detach, and a detached recorder lives until its last call
// returns. The gate's kSignpostRecorder bit mirrors `recorder_ != nullptr` for the lock-free
// recording test.
class RecorderSlot {
 public:
  static RecorderSlot& shared() {
    static nrx::NeverDestroyed<RecorderSlot> slot;
    return slot.get();
  }

  void set(SignpostRecorder recorder) {
    std::shared_ptr<const SignpostRecorder> next;
    if (recorder) next = std::make_shared<const SignpostRecorder>(std::move(recorder));
    std::lock_guard lock(mutex_);
    if (next) {
      detail::gSignpostGate.fetch_or(detail::kSignpostRecorder, std::memory_order_release);
    } else {
      detail::gSignpostGate.fetch_and(~detail::kSignpostRecorder, std::memory_order_release);
    }
    recorder_.swap(next);
    // The previous recorder is released here, after the lock, unless a call still holds it.
  }

  std::shared_ptr<const SignpostRecorder> get() {
    std::lock_guard lock(mutex_);
    return recorder_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const SignpostRecorder> recorder_;
};

void deliverToRecorder(os_log_t log, os_signpost_type_t type, os_signpost_id_t id,
                       std::string_view name, std::string_view message) noexcept {
  try {
    std::shared_ptr<const SignpostRecorder> recorder = RecorderSlot::shared().get();
    if (!recorder) return;
    SignpostEvent event;
    event.subsystem = log->subsystem_;
    event.category = log->category_;
    event.type = type;
    event.identifier = id;
    event.name = name;
    event.message = message;
    event.time = std::chrono::system_clock::now();
    event.threadID = currentThreadID();
    (*recorder)(event);
  } catch (...) {
    // A signpost the recorder cannot take is dropped; emitting never throws at its caller.
  }
}

void emit(os_log_t log, os_signpost_type_t type, os_signpost_id_t id, std::string_view name,
          std::string_view message) noexcept {
  if (id == OS_SIGNPOST_ID_NULL || id == OS_SIGNPOST_ID_INVALID) return;
  const std::uint64_t gate = detail::gSignpostGate.load(std::memory_order_acquire);
  if (!log) log = OS_LOG_DEFAULT;
  if (gate & detail::kSignpostTracing) trace::recordSignpost(log, type, id, name, message);
  if (gate & detail::kSignpostRecorder) deliverToRecorder(log, type, id, name, message);
}

}  // namespace
}  // namespace oslog

bool os_signpost_enabled(os_log_t) noexcept {
  constexpr std::uint64_t kListening =
      detail::kSignpostRecorder | detail::kSignpostTracing | detail::kSignpostProbeMask;
  return (detail::gSignpostGate.load(std::memory_order_acquire) & kListening) != 0;
}

os_signpost_id_t os_signpost_id_generate(os_log_t) noexcept {
  return oslog::nextGeneratedID.fetch_add(1, std::memory_order_relaxed);
}

os_signpost_id_t os_signpost_id_make_with_pointer(os_log_t log, const void* pointer) noexcept {
  if (!log) log = OS_LOG_DEFAULT;
  const std::uint64_t salt = oslog::mix(reinterpret_cast<std::uintptr_t>(log)) & oslog::kSaltMask;
  os_signpost_id_t id = oslog::kPointerBit |
                        ((reinterpret_cast<std::uintptr_t>(pointer) ^ salt) & ~oslog::kPointerBit);
  if (oslog::isReserved(id)) id ^= std::uint64_t{1} << 62;
  return id;
}

void attachSignpostRecorder(SignpostRecorder recorder) {
  oslog::RecorderSlot::shared().set(std::move(recorder));
}

void detachSignpostRecorder() {
  oslog::RecorderSlot::shared().set(nullptr);
}

// The probes' arguments: name and length, identifier, message and length, subsystem, category (the
// handle's texts are NUL-terminated). They are evaluated only on the way to the no-op.
#define NRX_SIGNPOST_PROBE(probe, log, id, name, message)                                     \
  do {                                                                                        \
    const os_log_t probeLog_ = (log) ? (log) : OS_LOG_DEFAULT;                                \
    STAP_PROBE7(nrfoundation, probe, (name).data(), (name).size(), (id), (message).data(),    \
                (message).size(), probeLog_->subsystem_.data(), probeLog_->category_.data()); \
  } while (false)

void os_signpost_event_emit(os_log_t log, os_signpost_id_t id, std::string_view name,
                            std::string_view message) noexcept {
  NRX_SIGNPOST_PROBE(signpost_event, log, id, name, message);
  oslog::emit(log, OS_SIGNPOST_EVENT, id, name, message);
}

void os_signpost_interval_begin(os_log_t log, os_signpost_id_t id, std::string_view name,
                                std::string_view message) noexcept {
  NRX_SIGNPOST_PROBE(interval_begin, log, id, name, message);
  oslog::emit(log, OS_SIGNPOST_INTERVAL_BEGIN, id, name, message);
}

void os_signpost_interval_end(os_log_t log, os_signpost_id_t id, std::string_view name,
                              std::string_view message) noexcept {
  NRX_SIGNPOST_PROBE(interval_end, log, id, name, message);
  oslog::emit(log, OS_SIGNPOST_INTERVAL_END, id, name, message);
}

}  // namespace nrx::platform

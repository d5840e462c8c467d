// SPDX-License-Identifier: MIT
// Run-once guards.
//
// The guard word is 0 before the first call, kDispatchOnceDone after the initialiser has returned,
// and in between the address of the running thread's token with kRunning (and kWaiters once some
// caller waits) in its low bits. The token identifies the initialising thread, so a recursive call
// is recognised instead of waiting for itself. Waiters sleep on one process-wide condition
// variable: initialisers are rare and short, so sharing it costs nothing that matters.
#include <NRFoundation/platform/Dispatch.h>

#include <condition_variable>
#include <mutex>

#include "object/NeverDestroyed.h"
#include "platform/dispatch/Pool.h"
#include "platform/dispatch/Queue.h"

namespace nrx::platform {
namespace {

constexpr intptr_t kRunning = 1;
constexpr intptr_t kWaiters = 2;
constexpr intptr_t kFlags = kRunning | kWaiters;

alignas(8) thread_local char tlsOnceToken;

std::mutex& onceMutex() noexcept {
  static nrx::NeverDestroyed<std::mutex> mutex;
  return mutex.get();
}

std::condition_variable& onceCv() noexcept {
  static nrx::NeverDestroyed<std::condition_variable> cv;
  return cv.get();
}

void wakeWaiters() noexcept {
  { std::lock_guard<std::mutex> lock(onceMutex()); }
  onceCv().notify_all();
}

}  // namespace

void dispatch_once_f(dispatch_once_t* predicate, void* context, dispatch_function_t function) {
  std::atomic_ref<dispatch_once_t> word(*predicate);
  const intptr_t self = reinterpret_cast<intptr_t>(&tlsOnceToken);
  intptr_t value = word.load(std::memory_order_acquire);
  for (;;) {
    if (value == kDispatchOnceDone) return;
    if (value == 0) {
      if (!word.compare_exchange_strong(value, self | kRunning, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        continue;
      }
      try {
        function(context);
      } catch (...) {
        // Leave the guard as it was, so the next caller (perhaps a waiter) runs the initialiser.
        if (word.exchange(0, std::memory_order_acq_rel) & kWaiters) wakeWaiters();
        throw;
      }
      if (word.exchange(kDispatchOnceDone, std::memory_order_acq_rel) & kWaiters) wakeWaiters();
      return;
    }
    if ((value & ~kFlags) == self) {
      dispatch_detail::fatal("dispatch_once called on its guard from inside its own initialiser");
    }
    if (!(value & kWaiters)) {
      if (!word.compare_exchange_weak(value, value | kWaiters, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        continue;
      }
      value |= kWaiters;
    }
    {
      dispatch_detail::BlockingScope blocking;
      std::unique_lock<std::mutex> lock(onceMutex());
      onceCv().wait(lock, [&] { return word.load(std::memory_order_acquire) != value; });
    }
    value = word.load(std::memory_order_acquire);
  }
}

}  // namespace nrx::platform

// SPDX-License-Identifier: MIT
// NSLock: the platform's plain, non-recursive mutual-exclusion lock, as an object.
//
// It is a BasicLockable and TimedLockable C++ lock (lock, unlock, try_lock, try_lock_until), so it
// works with std::lock_guard, std::unique_lock and std::scoped_lock; the platform's names (tryLock,
// lockBeforeDate) are there too. Where the platform would deadlock or misbehave, the lock reports
// instead: locking it again on the thread that holds it raises NSException named
// NSInvalidArgumentException ("... deadlock ..."), and unlocking it from a thread that does not
// hold it writes one line to the diagnostic log (NSLog) and changes nothing.
//
// Thread safety: every member may be called from any thread; that is its purpose.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

/// A non-recursive mutual-exclusion lock as an object.
class NRX_EXPORT NSLock : public NSObject {
  NRX_OBJECT(NSLock, NSObject)

 public:
  /// A new, free lock without a name.
  static nrx::Ref<NSLock> make() { return std::make_shared<NSLock>(); }

  /// Waits for the lock and takes it. Raises NSInvalidArgumentException when the calling thread
  /// already holds it.
  void lock();
  /// Releases the lock; see the top of this header for a thread that does not hold it.
  void unlock();
  /// Takes the lock when it is free; false at once otherwise (also when this thread holds it).
  bool tryLock();
  /// Waits until `limit` at most; false when the lock could not be taken by then. An absent date
  /// means not waiting (as tryLock).
  bool lockBeforeDate(const nrx::Ref<NSDate>& limit);

  // Standard lock names.
  bool try_lock() { return tryLock(); }
  /// Waits until `deadline` at most (of any clock, taken as that far from now); false when the
  /// lock could not be taken by then, or at once when this thread holds it.
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    return lockUntil(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::system_clock::now() + (deadline - Clock::now())));
  }
  /// Waits `timeout` at most; as try_lock_until.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() + timeout);
  }

  /// A name shown in the description and in diagnostics; absent by default.
  nrx::Ref<NSString> name() const;
  /// Sets the name (a copy of `name`; absent removes it).
  void setName(nrx::NSStringArg name);

  nrx::Ref<NSString> description() const override;

  /// Prefer make().
  NSLock() = default;
  ~NSLock() override;

 private:
  bool lockUntil(std::chrono::system_clock::time_point deadline);
  bool heldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  std::timed_mutex mutex_;
  /// The thread holding the lock; only that thread stores its own id here, so the relaxed read in
  /// heldByCaller is exact for the calling thread.
  std::atomic<std::thread::id> owner_{};
  mutable std::mutex nameMutex_;
  nrx::Ref<NSString> name_;
};

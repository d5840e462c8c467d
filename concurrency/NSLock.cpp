// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/NSLock.h>
#include <NRFoundation/platform/NSException.h>

#include <algorithm>
#include <cmath>

NSLock::~NSLock() {
  // A lock destroyed while its own thread holds it is released first, so the mutex is never
  // destroyed locked by this thread.
  if (heldByCaller()) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
}

void NSLock::lock() {
  if (heldByCaller()) {
    NSException::raise(NSInvalidArgumentException, "*** -[NSLock lock]: deadlock (%@)",
                       description());
  }
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void NSLock::unlock() {
  if (!heldByCaller()) {
    NSLog("*** -[NSLock unlock]: lock (%@) unlocked from thread which did not lock it",
          description());
    return;
  }
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool NSLock::tryLock() {
  if (heldByCaller() || !mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

bool NSLock::lockUntil(std::chrono::system_clock::time_point deadline) {
  if (heldByCaller() || !mutex_.try_lock_until(deadline)) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

bool NSLock::lockBeforeDate(const Ref<NSDate>& limit) {
  if (!limit || std::isnan(limit->timeIntervalSince1970())) return tryLock();
  // The clock counts nanoseconds in 64 bits (until 2262); later limits, distantFuture among them,
  // are taken as that far, which is forever for any caller.
  double seconds = std::clamp(limit->timeIntervalSince1970(), -9.0e9, 9.0e9);
  auto deadline = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
  return lockUntil(deadline);
}

Ref<NSString> NSLock::name() const {
  std::lock_guard<std::mutex> guard(nameMutex_);
  return name_;
}

void NSLock::setName(NSStringArg name) {
  Ref<NSString> copy = NSString::stringWithString(name);
  std::lock_guard<std::mutex> guard(nameMutex_);
  name_.swap(copy);
}

Ref<NSString> NSLock::description() const {
  Ref<NSString> lockName = name();
  return NSString::stringWithFormat("<NSLock: %p>{name = %@}", static_cast<const void*>(this),
                                    lockName);
}

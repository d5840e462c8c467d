// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/platform/NSString.h>

#include "object/Make.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// ---- TSNonRecursiveLock -------------------------------------------------------------------------
//
// The word follows the three-state futex mutex (free / held / held with possible sleepers):
// - a taker that finds the word free moves it to held with one compare-and-swap;
// - a taker that finds it held spins a short while (a critical section guarded by an unfair lock is
//   usually a few instructions), then marks the word "held with waiters" and sleeps on it; on
//   waking it swaps "held with waiters" in again, as it cannot know whether other sleepers remain;
// - the releaser swaps in free and makes the futex call only when the word said there may be
//   sleepers.
// Ordering comes from the atomics alone (acquire on taking, release on freeing); the futex calls
// only put threads to sleep and wake them.

namespace {

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  // EINTR and EAGAIN (the word changed before we slept) both just send the caller round its loop.
  syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

constexpr int kSpinRounds = 100;

}  // namespace

TSNonRecursiveLock::~TSNonRecursiveLock() = default;

Ref<TSNonRecursiveLock> TSNonRecursiveLock::init() {
  return std::make_shared<TSNonRecursiveLock>();
}

void TSNonRecursiveLock::lockSlow() {
  std::uint32_t state = unfairLock_.load(std::memory_order_relaxed);
  // Spin only while the holder has no sleepers behind it; once somebody sleeps, join them.
  for (int i = 0; i < kSpinRounds && state == kHeld; ++i) {
    cpuRelax();
    state = unfairLock_.load(std::memory_order_relaxed);
    if (state == kFree) {
      if (unfairLock_.compare_exchange_weak(state, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        return;
      }
    }
  }
  if (state != kHeldWithWaiters)
    state = unfairLock_.exchange(kHeldWithWaiters, std::memory_order_acquire);
  while (state != kFree) {
    futexWait(unfairLock_, kHeldWithWaiters);
    state = unfairLock_.exchange(kHeldWithWaiters, std::memory_order_acquire);
  }
}

void TSNonRecursiveLock::wakeOne() {
  futexWakeOne(unfairLock_);
}

// ---- NMutexLocker -------------------------------------------------------------------------------

NMutexLocker::NMutexLocker(pthread_mutex_t* mutex) : mMutex_(mutex) {
  if (mMutex_ != nullptr) pthread_mutex_lock(mMutex_);
}

NMutexLocker::NMutexLocker(std::mutex* mutex) : stdMutex_(mutex) {
  if (stdMutex_ != nullptr) stdMutex_->lock();
}

NMutexLocker::~NMutexLocker() {
  unlock();
}

Ref<NMutexLocker> NMutexLocker::createLocker(pthread_mutex_t* mutex) {
  return std::make_shared<NMutexLocker>(mutex);
}

Ref<NMutexLocker> NMutexLocker::createLocker(std::mutex* mutex) {
  return std::make_shared<NMutexLocker>(mutex);
}

Ref<NMutexLocker> NMutexLocker::initWithMutex(pthread_mutex_t* mutex) {
  return createLocker(mutex);
}

Ref<NMutexLocker> NMutexLocker::initWithMutex(std::mutex* mutex) {
  return createLocker(mutex);
}

void NMutexLocker::unlock() {
  if (mMutex_ != nullptr) {
    pthread_mutex_unlock(mMutex_);
    mMutex_ = nullptr;
  }
  if (stdMutex_ != nullptr) {
    stdMutex_->unlock();
    stdMutex_ = nullptr;
  }
}

// ---- NRXWeakBox ---------------------------------------------------------------------------------

NRXWeakBox::NRXWeakBox(nrx::Passkey, const Ref<NSObject>& object, std::uint64_t address)
    : _objectPointer(address), object_(object) {}

Ref<NRXWeakBox> NRXWeakBox::initWithObject(const Ref<NSObject>& object) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object.get()));
  return nrx::make<NRXWeakBox>(object, address);
}

Ref<NRXWeakBox> NRXWeakBox::initWithObjectPointer(std::uint64_t objectPointer) {
  return nrx::make<NRXWeakBox>(nullptr, objectPointer);
}

std::size_t NRXWeakBox::hash() const {
  return static_cast<std::size_t>(_objectPointer);
}

Ref<NSString> NRXWeakBox::description() const {
  return NSString::stringWithFormat("<%s: %p; objectPointer = 0x%llx>", className(),
                                    static_cast<const void*>(this),
                                    static_cast<unsigned long long>(_objectPointer));
}

Ref<NSObject> NRXWeakBox::copy() const {
  return ref();
}

bool NRXWeakBox::isEqualToObject(const NSObject& other) const {
  const auto* box = dynamic_cast<const NRXWeakBox*>(&other);
  return box != nullptr && box->_objectPointer == _objectPointer;
}

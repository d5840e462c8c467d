// SPDX-License-Identifier: MIT
// Small synchronisation building blocks for hosts: an unfair non-recursive lock, a scoped holder of
// a caller-owned mutex, and a weak box that compares by address.
//
// `TSNonRecursiveLock` is one 32-bit word, free (0) when made. Taking it spins briefly and then
// sleeps on a futex; waiters are not queued in order, so a thread that releases the lock may take
// it again before a sleeper wakes (no fairness, as with the platform's unfair lock). It is not
// recursive: a thread that takes it twice deadlocks, and only the thread that took it may free it.
//
// `NMutexLocker` takes a mutex the caller owns when it is made and frees it exactly once: on
// `unlock()` or when the locker is destroyed, whichever comes first. A locker covers one critical
// section and belongs to the thread that made it.
//
// `NRXWeakBox` refers to an object weakly and takes its identity from the object's address recorded
// when the box was made, so boxes serve as keys of hashed containers while their objects come and
// go, and a box made from a bare address equals the box of the object that had that address.
//
// Thread safety: a `TSNonRecursiveLock` and the mutex behind an `NMutexLocker` are meant to be
// shared between threads (a locker itself is not); an `NRXWeakBox` is immutable apart from its weak
// reference and may be read from any thread.
#pragma once

#include <NRFoundation/concurrency/NSLock.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

/// An unfair, non-recursive lock in one word: cheap when free, sleeping (not spinning) when held
/// long. Meets the C++ Lockable requirements, so std::lock_guard and std::unique_lock work with it.
class NRX_EXPORT TSNonRecursiveLock : public NSObject {
  NRX_OBJECT(TSNonRecursiveLock, NSObject)

 public:
  /// A free lock. A lock may also live by value (as a member or on the stack).
  TSNonRecursiveLock() = default;
  TSNonRecursiveLock(const TSNonRecursiveLock&) = delete;
  ~TSNonRecursiveLock() override;

  /// A new, free lock held by a Ref.
  static nrx::Ref<TSNonRecursiveLock> init();

  /// Waits until the lock is free and takes it. Acquire ordering: everything written before the
  /// matching `unlock` is visible afterwards.
  void lock() {
    std::uint32_t expected = kFree;
    if (!unfairLock_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      lockSlow();
    }
  }
  /// Takes the lock when it is free; false (without waiting) when another thread holds it.
  bool tryLock() {
    std::uint32_t expected = kFree;
    return unfairLock_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                               std::memory_order_relaxed);
  }
  /// Frees the lock, waking one sleeping waiter if there is any. Release ordering.
  void unlock() {
    if (unfairLock_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) wakeOne();
  }

  /// Lockable spelling of tryLock, for std::unique_lock and std::scoped_lock.
  bool try_lock() { return tryLock(); }

 private:
  // The word's states: free, held by a thread that need not wake anyone on release, and held while
  // at least one thread may be asleep on the word.
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kHeldWithWaiters = 2;

  void lockSlow();
  void wakeOne();

  std::atomic<std::uint32_t> unfairLock_{kFree};
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
};

/// Holds a caller-owned mutex for one critical section: locks it when made, unlocks it once.
///
///   pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
///   {
///     NMutexLocker locker(&mutex);
///     ...                      // mutex held
///     locker.unlock();         // optional: free it early; the destructor then does nothing
///   }
///
/// The mutex must outlive the locker and must not already be held by the calling thread (unless it
/// was made recursive). A null mutex gives a locker that holds nothing.
class NRX_EXPORT NMutexLocker : public NSObject {
  NRX_OBJECT(NMutexLocker, NSObject)

 public:
  /// Locks `mutex`, waiting while another thread holds it.
  explicit NMutexLocker(pthread_mutex_t* mutex);
  /// The same over a std::mutex.
  explicit NMutexLocker(std::mutex* mutex);
  NMutexLocker(const NMutexLocker&) = delete;
  /// Unlocks the mutex unless `unlock` already did.
  ~NMutexLocker() override;

  /// A new locker holding `mutex` (waiting while another thread holds it).
  ///@{
  static nrx::Ref<NMutexLocker> createLocker(pthread_mutex_t* mutex);
  static nrx::Ref<NMutexLocker> createLocker(std::mutex* mutex);
  ///@}
  /// Same as createLocker.
  ///@{
  static nrx::Ref<NMutexLocker> initWithMutex(pthread_mutex_t* mutex);
  static nrx::Ref<NMutexLocker> initWithMutex(std::mutex* mutex);
  ///@}

  /// Unlocks the mutex if this locker still holds it, then forgets it; later calls do nothing.
  void unlock();
  /// Whether this locker still holds its mutex.
  bool isLocked() const { return mMutex_ != nullptr || stdMutex_ != nullptr; }

 private:
  pthread_mutex_t* mMutex_ = nullptr;
  std::mutex* stdMutex_ = nullptr;
};

/// A weak reference that compares and hashes by the address of the object it was made from.
///
/// Two boxes are equal when they record the same address, whether or not the object still lives,
/// and the hash is that address; a box is never equal to anything but a box (of this class or a
/// subclass). The address is the object's `NSObject*` as an integer, the value "%p" prints for it
/// in its description.
class NRX_EXPORT NRXWeakBox : public NSObject {
  NRX_OBJECT(NRXWeakBox, NSObject)

 public:
  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXWeakBox(nrx::Passkey, const nrx::Ref<NSObject>& object, std::uint64_t address);

  /// A box referring weakly to `object`, recording its address (0 for absent).
  static nrx::Ref<NRXWeakBox> initWithObject(const nrx::Ref<NSObject>& object);
  /// A box of a bare address: it equals the box of the object at that address; `object()` is
  /// absent.
  static nrx::Ref<NRXWeakBox> initWithObjectPointer(std::uint64_t objectPointer);

  /// The boxed object while it lives; absent afterwards and for a box made from an address.
  nrx::Ref<NSObject> object() const { return object_.lock(); }
  /// The recorded address.
  std::uint64_t objectPointer() const { return _objectPointer; }

  /// The recorded address.
  std::size_t hash() const override;
  nrx::Ref<NSString> description() const override;
  /// A box is immutable: its copy is itself, so boxes serve as keys of dictionaries, which copy
  /// their keys.
  bool isCopyable() const override { return true; }
  nrx::Ref<NSObject> copy() const override;

  /// The address recorded when the box was made; it never changes.
  const std::uint64_t _objectPointer;

 protected:
  bool isEqualToObject(const NSObject& other) const override;

 private:
  const nrx::WeakRef<NSObject> object_;
};

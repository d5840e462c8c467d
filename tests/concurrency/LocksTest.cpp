// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/platform/NSString.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Widens the raw pointer to the 64-bit integer form that NRXWeakBox::initWithObjectPointer takes
// and that _objectPointer is compared against.
std::uint64_t addressOf(const Ref<NSObject>& object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object.get()));
}

// Whether another thread could take `mutex` right now (the probe frees it again at once).
bool freeForOthers(pthread_mutex_t* mutex) {
  bool taken = false;
  // The probe runs on its own thread, so the answer is what another thread sees rather than what
  // the caller's own ownership would allow.
  std::thread probe([&] {
    if (pthread_mutex_trylock(mutex) == 0) {
      taken = true;
      pthread_mutex_unlock(mutex);
    }
  });
  // Joining before reading `taken` orders the probe's write before the read, so no atomic is
  // needed.
  probe.join();
  return taken;
}

}  // namespace

// ---- TSNonRecursiveLock -------------------------------------------------------------------------

TEST(TSNonRecursiveLock, ExcludesOtherThreadsAndPublishesTheirWrites) {
  auto lock = TSNonRecursiveLock::init();
  // Four threads of 20000 rounds expect 80000 increments; any overlap of critical sections would
  // lose updates and leave the counter lower.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counter = 0;  // deliberately not atomic: the lock alone must order the increments
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // TSNonRecursiveLock works with std::lock_guard because it offers lock() and unlock().
        std::lock_guard guard(*lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(TSNonRecursiveLock, SleepingWaiterIsWokenWhenTheHolderUnlocks) {
  TSNonRecursiveLock lock;
  // The main thread holds the lock before the waiter starts, so the waiter's lock() must block.
  lock.lock();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    lock.lock();  // outlasts the spin phase, so it sleeps on the futex
    entered = true;
    lock.unlock();
  });
  // 50 ms gives the waiter time to reach lock(); entered must still be false while the lock is
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
  // tryLock succeeding shows the waiter's unlock left the lock free.
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
}

TEST(TSNonRecursiveLock, TryLockFailsOnlyWhileHeld) {
  TSNonRecursiveLock lock;
  EXPECT_TRUE(lock.tryLock());
  // It starts true, so a false result can only come from the other thread's failed tryLock.
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.tryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.unlock();
  std::thread([&] {
    otherGotIt = lock.tryLock();
    // The lock is released again so the unique_lock below finds it free.
    if (otherGotIt) lock.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
  // std::try_to_lock makes unique_lock call try_lock(), so this also checks the standard spelling;
  // the guard releases the lock at scope end.
  std::unique_lock guard(lock, std::try_to_lock);
  EXPECT_TRUE(guard.owns_lock());
}

// ---- NMutexLocker -------------------------------------------------------------------------------

TEST(NMutexLocker, HoldsTheMutexForItsScope) {
  // PTHREAD_MUTEX_INITIALIZER gives a default, non-recursive mutex, so trylock answers EBUSY
  // whenever it is held.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  {
    NMutexLocker locker(&mutex);
    EXPECT_TRUE(locker.isLocked());
    EXPECT_FALSE(freeForOthers(&mutex));
  }
  // Only the locker's destruction at scope end can have released the mutex here.
  EXPECT_TRUE(freeForOthers(&mutex));
  pthread_mutex_destroy(&mutex);
}

TEST(NMutexLocker, UnlockThenDestructionUnlocksOnce) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  {
    auto locker = NMutexLocker::createLocker(&mutex);
    locker->unlock();
    EXPECT_FALSE(locker->isLocked());
    EXPECT_TRUE(freeForOthers(&mutex));
    // Somebody else's critical section begins; neither a second unlock nor the locker's destruction
    // may end it.
    pthread_mutex_lock(&mutex);
    locker->unlock();
  }
  // The mutex taken by hand is still held: the explicit unlocks and the destructor did not release
  // it.
  EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
  EXPECT_FALSE(freeForOthers(&mutex));
  // The mutex is released before pthread_mutex_destroy, which must not be given a locked mutex.
  pthread_mutex_unlock(&mutex);
  pthread_mutex_destroy(&mutex);
}

TEST(NMutexLocker, WaitsForAnotherHolder) {
  std::mutex mutex;
  mutex.lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // initWithMutex blocks until the main thread unlocks; the locker then holds the mutex until
    // the lambda returns.
    auto locker = NMutexLocker::initWithMutex(&mutex);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  mutex.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(mutex.try_lock());  // the locker let go when it died on the other thread
  mutex.unlock();
}

TEST(NMutexLocker, NullMutexHoldsNothing) {
  // With a null mutex, nothing is locked and unlock() does nothing.
  NMutexLocker locker(static_cast<pthread_mutex_t*>(nullptr));
  EXPECT_FALSE(locker.isLocked());
  locker.unlock();
  // The casts choose an overload, since createLocker accepts both mutex kinds and a bare nullptr
  // would match either.
  EXPECT_FALSE(NMutexLocker::createLocker(static_cast<std::mutex*>(nullptr))->isLocked());
}

// ---- NRXWeakBox ---------------------------------------------------------------------------------

TEST(NRXWeakBox, BoxOfAnObjectEqualsBoxOfItsAddress) {
  Ref<NSObject> object = NSObject::make();
  auto boxed = NRXWeakBox::initWithObject(object);
  auto byAddress = NRXWeakBox::initWithObjectPointer(addressOf(object));

  EXPECT_EQ(boxed->_objectPointer, addressOf(object));
  EXPECT_EQ(boxed->object(), object);
  // A box built from an address alone has no object to hand back, yet it still compares equal
  // below.
  EXPECT_EQ(byAddress->object(), nullptr);
  EXPECT_TRUE(boxed->isEqual(byAddress));
  EXPECT_TRUE(byAddress->isEqual(boxed));
  EXPECT_EQ(boxed->hash(), byAddress->hash());
  // The hash is the boxed address itself.
  EXPECT_EQ(boxed->hash(), static_cast<std::size_t>(addressOf(object)));

  // A box equals boxes only, never the boxed object, in either direction.
  EXPECT_FALSE(boxed->isEqual(object));
  EXPECT_FALSE(object->isEqual(boxed));
  EXPECT_FALSE(boxed->isEqual(NRXWeakBox::initWithObject(NSObject::make())));
  EXPECT_FALSE(boxed->isEqual(static_cast<const NSObject*>(nullptr)));
}

TEST(NRXWeakBox, KeepsItsIdentityAfterTheObjectDies) {
  Ref<NSObject> object = NSObject::make();
  const std::uint64_t address = addressOf(object);
  auto boxed = NRXWeakBox::initWithObject(object);
  // Only the test's strong reference existed, so this frees the object.
  object.reset();
  EXPECT_EQ(boxed->object(), nullptr);  // weak: the box did not keep it alive
  EXPECT_EQ(boxed->_objectPointer, address);
  EXPECT_TRUE(boxed->isEqual(NRXWeakBox::initWithObjectPointer(address)));
}

TEST(NRXWeakBox, AbsentObjectBoxesAsAddressZero) {
  auto boxed = NRXWeakBox::initWithObject(nullptr);
  EXPECT_EQ(boxed->_objectPointer, 0u);
  EXPECT_EQ(boxed->object(), nullptr);
  EXPECT_TRUE(boxed->isEqual(NRXWeakBox::initWithObjectPointer(0)));
}

TEST(NRXWeakBox, ServesAsAKeyOfAHashedSet) {
  struct Hash {
    // Hash and Equal match keys by the boxed address rather than by which box instance holds it.
    std::size_t operator()(const Ref<NRXWeakBox>& box) const { return box->hash(); }
  };
  struct Equal {
    bool operator()(const Ref<NRXWeakBox>& a, const Ref<NRXWeakBox>& b) const {
      return a->isEqual(b);
    }
  };
  std::vector<Ref<NSObject>> objects{NSObject::make(), NSObject::make(), NSObject::make()};
  std::unordered_set<Ref<NRXWeakBox>, Hash, Equal> set;
  for (const auto& object : objects) set.insert(NRXWeakBox::initWithObject(object));
  set.insert(NRXWeakBox::initWithObject(objects[1]));  // same address: no new key
  EXPECT_EQ(set.size(), 3u);

  const std::uint64_t firstAddress = addressOf(objects[0]);
  objects[0].reset();
  // The freed object's key is still found, because hash and equality use only _objectPointer.
  EXPECT_EQ(set.count(NRXWeakBox::initWithObjectPointer(firstAddress)), 1u);
  EXPECT_EQ(set.count(NRXWeakBox::initWithObjectPointer(addressOf(objects[2]))), 1u);
}

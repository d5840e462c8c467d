// SPDX-License-Identifier: MIT
#include <NRFoundation/Settings.h>
#include <NRFoundation/concurrency/QueueHelpers.h>

#include <cstdlib>
#include <cstring>

#include "object/NeverDestroyed.h"

using namespace nrx::platform;

namespace {

// Runs tasks on dispatch queues, and runs a task inline instead when the current queue already
// carries the tag the caller names; it also builds queue names from an object's class and address.
// createDispatchQueueWithObject tags each new queue with its label pointer as both key and value,
// and setMainQueueIdentifier tags the main queue. lookupFinds then asks dispatch_get_specific
// whether the current queue carries that key. Keys compare by pointer, so callers must pass the
// very label pointer the queue was created with, and isMainQueue is false until
// setMainQueueIdentifier has run.
constexpr char kMainQueueText[] = "Nerio-Main-Queue";

// The key (and value) of the main queue's tag: a private copy of kMainQueueText, made once and kept
// for the life of the process. Null until setMainQueueIdentifier has run.
std::atomic<const char*> gMainQueueName{nullptr};

// A null key never matches, and an equal string at another address does not match either.
bool lookupFinds(const void* key) {
  return key != nullptr && dispatch_get_specific(key) != nullptr;
}

// Delays in seconds become whole nanoseconds: multiplied in single precision, truncated toward
// zero.
std::int64_t nanosecondsFromSeconds(float seconds) {
  float nanos = seconds * 1e9f;
  // The negated test also turns NaN, zero and negative delays into 0, which means run as soon as
  // possible; 0.5 seconds gives 500000000.
  if (!(nanos > 0.0f)) return 0;
  // Larger products would overflow the cast, so they saturate: 1e10 seconds gives 1e19, which
  // returns INT64_MAX.
  if (nanos >= 9.2e18f) return INT64_MAX;
  return static_cast<std::int64_t>(nanos);
}

enum class Way { kSync, kAsync, kBarrierSync, kBarrierAsync };

// A null queue or task does nothing. When the current queue already has the key, the task runs
// inline whatever the way: for sync this avoids waiting on itself, and for the async and barrier
// ways the task finishes before this call returns, with no barrier.
void runOnQueue(const dispatch_queue_t& queue, const char* key, dispatch_block_t task, Way way) {
  if (!queue || !task) return;
  if (lookupFinds(key)) {
    task();
    return;
  }
  switch (way) {
    case Way::kSync:
      dispatch_sync(queue, std::move(task));
      break;
    case Way::kAsync:
      dispatch_async(queue, std::move(task));
      break;
    case Way::kBarrierSync:
      dispatch_barrier_sync(queue, std::move(task));
      break;
    case Way::kBarrierAsync:
      dispatch_barrier_async(queue, std::move(task));
      break;
  }
}

}  // namespace

extern "C" void setMainQueueIdentifier(void) {
  // dispatch_once sets the tag once even under concurrent callers; the malloc'd copy has no
  // destructor, so the key stays valid for the process.
  static dispatch_once_t once = 0;
  dispatch_once(&once, [] {
    char* copy = static_cast<char*>(std::malloc(sizeof kMainQueueText));
    std::memcpy(copy, kMainQueueText, sizeof kMainQueueText);
    dispatch_queue_set_specific(dispatch_get_main_queue(), copy, copy, nullptr);
    // The release store pairs with the acquire load in isMainQueue.
    gMainQueueName.store(copy, std::memory_order_release);
  });
}

extern "C" bool isMainQueue(void) {
  return lookupFinds(gMainQueueName.load(std::memory_order_acquire));
}

// The queue argument is ignored; only the key decides.
bool isCurrentQueue(const dispatch_queue_t&, const char* key) {
  return lookupFinds(key);
}

Ref<NSString> nrx::concurrency::createQueueNameWithObjectAndPrefix(const Ref<NSObject>& object,
                                                                   NSStringArg prefix) {
  // Yields prefix.ClassName.address; a null object formats a null class name and a null address.
  return NSString::stringWithFormat("%@.%@.%p", prefix.string(),
                                    object ? NSString::make(object->className()) : nullptr,
                                    static_cast<const void*>(object.get()));
}

Ref<NSString> createQueueNameWithObjectFoundation(const Ref<NSObject>& object) {
  // The prefix is formatted once, on the first call.
  static const nrx::NeverDestroyed<Ref<NSString>> prefix(
      NSString::stringWithFormat("%s.helper.queue", NRXLabelPrefix));
  return nrx::concurrency::createQueueNameWithObjectAndPrefix(object, prefix.get());
}

dispatch_queue_t createDispatchQueueWithObject(const Ref<NSObject>&, const char* label,
                                               bool serial) {
  // The object is unused. The label is stored uncopied as the tag, so it must outlive the queue
  // and be the pointer later passed to the helpers.
  if (label == nullptr) return nullptr;
  dispatch_queue_t queue =
      dispatch_queue_create(label, serial ? DISPATCH_QUEUE_SERIAL : DISPATCH_QUEUE_CONCURRENT);
  dispatch_queue_set_specific(queue, label, const_cast<char*>(label), nullptr);
  return queue;
}

Ref<NSString> TSHelper::createDispatchQueueName(const Ref<NSObject>& object) {
  return NSString::stringWithFormat("%@_dispatchQueue_%p",
                                    object ? NSString::make(object->className()) : nullptr,
                                    static_cast<const void*>(object.get()));
}

TSHelper::Queue TSHelper::createDispatchQueue(const Ref<NSObject>& object, const char* name,
                                              bool isSerial) {
  return createDispatchQueueWithObject(object, name, isSerial);
}

bool TSHelper::isCurrentQueue(const Queue&, const char* name) {
  return lookupFinds(name);
}

void TSHelper::dispatchSyncOnQueue(const Queue& queue, const char* name, Task task) {
  runOnQueue(queue, name, std::move(task), Way::kSync);
}

void TSHelper::dispatchOnQueue(const Queue& queue, const char* name, Task task) {
  runOnQueue(queue, name, std::move(task), Way::kAsync);
}

void TSHelper::dispatchBarrierSyncOnQueue(const Queue& queue, const char* name, Task task) {
  runOnQueue(queue, name, std::move(task), Way::kBarrierSync);
}

void TSHelper::dispatchBarrierOnQueue(const Queue& queue, const char* name, Task task) {
  runOnQueue(queue, name, std::move(task), Way::kBarrierAsync);
}

// The name is ignored, so unlike dispatchOnQueue the task is always queued, even from its own
// queue.
void TSHelper::dispatchAsyncOnQueue(const Queue& queue, const char*, Task task) {
  if (!queue || !task) return;
  dispatch_async(queue, std::move(task));
}

void TSHelper::dispatchTask(Task task, float afterDelay, const Queue& queue) {
  if (!queue || !task) return;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanosecondsFromSeconds(afterDelay)), queue,
                 std::move(task));
}

void TSHelper::dispatchOnMainQueue(Task task) {
  if (!task) return;
  // Before setMainQueueIdentifier has run this is false, so the task is always queued.
  if (isMainQueue()) {
    task();
    return;
  }
  dispatch_async(dispatch_get_main_queue(), std::move(task));
}

// Always queued, even when called on the main queue.
void TSHelper::dispatchAsyncMainQueue(Task task) {
  if (!task) return;
  dispatch_async(dispatch_get_main_queue(), std::move(task));
}

void TSHelper::dispatchTaskMainQueue(Task task, float afterDelay) {
  dispatchTask(std::move(task), afterDelay, dispatch_get_main_queue());
}

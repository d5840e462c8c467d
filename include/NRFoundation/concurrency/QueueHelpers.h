// SPDX-License-Identifier: MIT
// Recognising and naming dispatch queues.
//
// A queue is recognised by a tag: it is tagged under a key (an address) with that same address as
// value, and code running on it, or on a queue that targets it, finds the tag by looking the key
// up. Queues made by `createDispatchQueueWithObject` are tagged under the address of their label
// text; the creator keeps that text, at that address, for as long as it tests with it. The main
// queue is tagged once `setMainQueueIdentifier` has run. `TSHelper` runs a task at once when the
// caller already runs on the queue tagged under a key, so a synchronous hand-over never waits for
// itself.
//
// The main queue is served by whichever thread the host lends it: the thread that calls
// `dispatch_main` (for good), `dispatch_main_queue_run_until` or `dispatch_main_queue_drain`
// (nrx::platform, platform/Dispatch.h), usually the process's first thread. The library starts no
// thread for it; until the host lends one, work handed to the main queue waits.
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

/// Tags the main queue as the main queue (once; later calls do nothing).
NRX_EXTERN_C void setMainQueueIdentifier(void);
/// Whether the caller runs on the main queue (or a queue targeting it). False until
/// `setMainQueueIdentifier` has run.
NRX_EXTERN_C bool isMainQueue(void);
/// Whether the caller runs on a queue tagged under `key`. `queue` is not consulted.
NRX_EXPORT bool isCurrentQueue(const nrx::platform::dispatch_queue_t& queue, const char* key);
/// A label for a queue owned by `object`: the label prefix and ".helper.queue", the object's class
/// name and its address, joined by dots.
NRX_EXPORT nrx::Ref<NSString> createQueueNameWithObjectFoundation(const nrx::Ref<NSObject>& object);
/// A new queue labelled `label`, serial or concurrent, tagged under the address of `label`.
/// `object` is not consulted. Absent for a null label.
NRX_EXPORT nrx::platform::dispatch_queue_t createDispatchQueueWithObject(
    const nrx::Ref<NSObject>& object, const char* label, bool serial);

namespace nrx::concurrency {
/// "%@.%@.%p" with `prefix`, the object's class name and its address.
NRX_EXPORT nrx::Ref<NSString> createQueueNameWithObjectAndPrefix(const nrx::Ref<NSObject>& object,
                                                                 nrx::NSStringArg prefix);
}  // namespace nrx::concurrency

/// Class operations that tag, test and run work on queues. A task is run at once, on the calling
/// thread, when the caller already runs on the queue tagged under the given key; otherwise it is
/// handed to the queue in the operation's way. Absent queues and tasks are ignored.
class NRX_EXPORT TSHelper : public NSObject {
  NRX_OBJECT(TSHelper, NSObject)

 public:
  using Task = nrx::platform::dispatch_block_t;   ///< the work handed to a queue
  using Queue = nrx::platform::dispatch_queue_t;  ///< a queue of the dispatch layer

  /// "%@_dispatchQueue_%p" with the object's class name and address.
  static nrx::Ref<NSString> createDispatchQueueName(const nrx::Ref<NSObject>& object);
  /// A new queue (serial or concurrent) labelled `name` and tagged under the key `name`; absent
  /// for a null name. The tag key is the pointer itself, not its text: the other operations must be
  /// given the same pointer, and it must outlive the queue. `object` is not consulted.
  static Queue createDispatchQueue(const nrx::Ref<NSObject>& object, const char* name,
                                   bool isSerial);
  /// Whether the caller runs on a queue tagged under the key `name` (itself or a queue it targets);
  /// false for a null name. `queue` is not consulted: the tag decides.
  static bool isCurrentQueue(const Queue& queue, const char* name);

  /// At once when on the queue; otherwise synchronously.
  static void dispatchSyncOnQueue(const Queue& queue, const char* name, Task task);
  /// At once when on the queue; otherwise asynchronously.
  static void dispatchOnQueue(const Queue& queue, const char* name, Task task);
  /// At once when on the queue; otherwise as a synchronous barrier.
  static void dispatchBarrierSyncOnQueue(const Queue& queue, const char* name, Task task);
  /// At once when on the queue; otherwise as an asynchronous barrier.
  static void dispatchBarrierOnQueue(const Queue& queue, const char* name, Task task);
  /// Always asynchronously, also from the queue itself. `name` is not consulted.
  static void dispatchAsyncOnQueue(const Queue& queue, const char* name, Task task);
  /// After `delay` seconds (times 1e9 in single precision, truncated to whole nanoseconds).
  static void dispatchTask(Task task, float afterDelay, const Queue& queue);
  /// At once when on the main queue (see isMainQueue), otherwise asynchronously on it.
  static void dispatchOnMainQueue(Task task);
  /// Always asynchronously on the main queue.
  static void dispatchAsyncMainQueue(Task task);
  /// On the main queue after `delay` seconds.
  static void dispatchTaskMainQueue(Task task, float afterDelay);
};

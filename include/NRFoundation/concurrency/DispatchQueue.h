// SPDX-License-Identifier: MIT
// NRXDispatchQueue: a dispatch queue with a name and a serial flag that knows whether the calling
// code already runs on it.
//
// Each wrapper tags its queue under a key of its own (the address of its private copy of its name),
// so two wrappers never share a key, even with equal names. The run operations use that key:
// `runSync` runs the task at once when the caller already runs on the queue and otherwise waits for
// it on the queue, so it never waits for itself; `tryRunSync` runs at once on the queue and
// otherwise enqueues; `runAsync` always enqueues. New queues are named after their owner and
// descriptions. The shared `main` and `global` wrappers and the chaining callables (`sync`,
// `trySync`, `async`, `asyncAfter`) make calls such as `queue->async()(a)->async()(b)` possible.
//
// A wrapper owns its queue; work already handed to the queue runs even when the wrapper is
// released. When a wrapper is destroyed it removes its tag, so a later wrapper that happens to
// reuse the address of its key is never mistaken for it.
//
// The shared `main` wrapper's queue is served by whichever thread the host lends it: the thread
// that calls `dispatch_main` (for good), `dispatch_main_queue_run_until` or
// `dispatch_main_queue_drain` (nrx::platform, platform/Dispatch.h), usually the process's first
// thread. The library starts no thread for it: until the host lends one, work handed to `main`
// waits, and `runSync` on `main` from another thread blocks.
//
// Thread safety: every operation may be called from any thread; a wrapper's fields never change
// after creation.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/platform/Dispatch.h>

#include <cstdint>
#include <functional>
#include <memory>

/// A dispatch-queue wrapper that knows whether its caller already runs on it; see the top of
/// this header.
class NRX_EXPORT NRXDispatchQueue : public NSObject {
  NRX_OBJECT(NRXDispatchQueue, NSObject)

 public:
  /// A task: a callable run once on the queue.
  using Task = nrx::platform::dispatch_block_t;
  /// The dispatch queue type the wrapper holds.
  using Queue = nrx::platform::dispatch_queue_t;
  /// A callable that runs a task in one of the ways and gives back the wrapper it came from.
  using Chain = std::function<nrx::Ref<NRXDispatchQueue>(Task)>;
  /// A callable that runs a task after a delay in seconds and gives back the wrapper.
  using ChainAfter = std::function<nrx::Ref<NRXDispatchQueue>(double, Task)>;

  /// Wraps an existing queue (held strongly) under `name`, and tags it under this wrapper's key.
  static nrx::Ref<NRXDispatchQueue> initWithQueue(Queue queue, bool isSerial,
                                                  nrx::NSStringArg name);
  /// Creates a queue named after `owner` and the descriptions (see `nameFor`).
  static nrx::Ref<NRXDispatchQueue> initWithSerial(bool serial, const nrx::Ref<NSArray>& descList,
                                                   const nrx::Ref<NSObject>& owner);
  /// initWithSerial with one description.
  static nrx::Ref<NRXDispatchQueue> initWithSerial(bool serial, nrx::NSStringArg desc,
                                                   const nrx::Ref<NSObject>& owner);
  /// initWithSerial without descriptions: the queue is named after `owner` alone.
  static nrx::Ref<NRXDispatchQueue> initWithSerial(bool serial, std::nullptr_t,
                                                   const nrx::Ref<NSObject>& owner);

  /// A new serial queue named after `owner` and the descriptions.
  static nrx::Ref<NRXDispatchQueue> serialQueueWithDescList(const nrx::Ref<NSArray>& descList,
                                                            const nrx::Ref<NSObject>& owner);
  /// A new serial queue named after `owner` and `desc`.
  static nrx::Ref<NRXDispatchQueue> serialQueueWithDesc(nrx::NSStringArg desc,
                                                        const nrx::Ref<NSObject>& owner);
  /// A new concurrent queue named after `owner` and the descriptions.
  static nrx::Ref<NRXDispatchQueue> concurrentQueueWithDescList(const nrx::Ref<NSArray>& descList,
                                                                const nrx::Ref<NSObject>& owner);
  /// A new concurrent queue named after `owner` and `desc`.
  static nrx::Ref<NRXDispatchQueue> concurrentQueueWithDesc(nrx::NSStringArg desc,
                                                            const nrx::Ref<NSObject>& owner);

  /// "%@_%p" with the object's class name and address.
  static nrx::Ref<NSString> _nameForObject(const nrx::Ref<NSObject>& object);
  /// The name of a new queue: the owner part ("Class_0x..."), then "_" and the descriptions joined
  /// with "_" when there are any; the empty text when there is neither.
  static nrx::Ref<NSString> nameFor(const nrx::Ref<NSArray>& descList,
                                    const nrx::Ref<NSObject>& owner);

  /// Whether the queue runs one task at a time.
  bool serial() const { return serial_; }
  /// The queue's name (its label).
  nrx::Ref<NSString> name() const { return name_; }
  /// The wrapped queue.
  const Queue& queue() const { return queue_; }

  /// At once when on this queue, otherwise synchronously on it. Absent tasks are ignored.
  void runSync(Task task) const;
  /// At once when on this queue, otherwise asynchronously on it.
  void tryRunSync(Task task) const;
  /// Always asynchronously, also from this queue.
  void runAsync(Task task) const;
  /// Asynchronously after `after` seconds (times 1e9, truncated to whole nanoseconds).
  void runAsync(Task task, double after) const;
  /// Whether the caller runs on this queue or on a queue that targets it.
  bool isCurrentQueue() const;
  /// Strong contract check that the caller runs on this queue: "Invalid queue my friend!".
  void assertOnCurrentQueue() const;

  /// The wrapper of the main queue, named "NRXDispatchQueue-main", serial.
  static nrx::Ref<NRXDispatchQueue> main();
  /// The shared wrapper of the global queue of a priority (2, 0, -2, -32768), named
  /// "NRXDispatchQueue-global-qos: <word>"; absent for any other priority.
  static std::function<nrx::Ref<NRXDispatchQueue>(std::int64_t)> globalQos();
  /// globalQos()(0).
  static nrx::Ref<NRXDispatchQueue> global();

  /// `runSync` as a callable that gives back this wrapper, for chaining.
  Chain sync() const;
  /// `tryRunSync` as a callable that gives back this wrapper, for chaining.
  Chain trySync() const;
  /// `runAsync` as a callable that gives back this wrapper, for chaining.
  Chain async() const;
  /// Delayed `runAsync` as a callable that gives back this wrapper, for chaining.
  ChainAfter asyncAfter() const;

  /// The class, address and name of the wrapper.
  nrx::Ref<NSString> description() const override;
  ~NRXDispatchQueue() override;

  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXDispatchQueue(nrx::Passkey, Queue queue, bool serial, nrx::Ref<NSString> name);

 private:
  Queue queue_;
  bool serial_;
  nrx::Ref<NSString> name_;
  std::unique_ptr<char[]> key_;  // the tag's key: this wrapper's own copy of its name
};

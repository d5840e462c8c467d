// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/concurrency/QueueHelpers.h>

#include <array>
#include <cmath>
#include <cstring>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "platform/dispatch/Queue.h"

using namespace nrx::platform;

namespace {

// Makes a NUL-terminated heap copy of the name whose address stays fixed for the wrapper's
// lifetime, so it can serve as the queue-specific key and value and as a queue label; an empty
// view yields a one-byte buffer holding only the terminator.
std::unique_ptr<char[]> copyText(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

// `key_` is built from `name_`, so `name_` must be non-null here; the factory functions below
// always pass a string, empty when no name is given.
NRXDispatchQueue::NRXDispatchQueue(nrx::Passkey, Queue queue, bool serial, Ref<NSString> name)
    : queue_(std::move(queue)),
      serial_(serial),
      name_(std::move(name)),
      key_(copyText(name_->utf8())) {
  // Tags the queue with `key_` as both key and value, so `dispatch_get_specific(key_)` is non-null
  // only inside work running on this queue or on one that targets it. The tag is set here only
  // when a queue is passed in; `initWithSerial` passes none and builds the queue afterwards.
  if (queue_) dispatch_queue_set_specific(queue_, key_.get(), key_.get(), nullptr);
}

NRXDispatchQueue::~NRXDispatchQueue() {
  // Clears the tag so that a queue outliving this wrapper no longer holds a pointer to `key_`,
  // which is freed with the wrapper.
  if (queue_) dispatch_queue_set_specific(queue_, key_.get(), nullptr, nullptr);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::initWithQueue(Queue queue, bool isSerial,
                                                      NSStringArg name) {
  // An absent name becomes the empty string rather than null, because the constructor dereferences
  // `name_` to copy its text.
  Ref<NSString> text = name.isAbsent() ? NSString::string() : NSString::make(name.utf8());
  return nrx::make<NRXDispatchQueue>(std::move(queue), isSerial, std::move(text));
}

// Produces the owner's class name, an underscore and its address, for example "Foo_" followed by
// the `%p` form of the pointer.
Ref<NSString> NRXDispatchQueue::_nameForObject(const Ref<NSObject>& object) {
  return NSString::stringWithFormat("%@_%p", object ? NSString::make(object->className()) : nullptr,
                                    static_cast<const void*>(object.get()));
}

// Joins the owner part and the descriptions with underscores: owner Foo with ["net", "io"] gives
// "Foo_<address>_net_io", no owner gives "net_io", an empty or null list gives just the owner
// part, and neither gives "".
Ref<NSString> NRXDispatchQueue::nameFor(const Ref<NSArray>& descList, const Ref<NSObject>& owner) {
  Ref<NSString> ownerPart = owner ? _nameForObject(owner) : nullptr;
  Ref<NSString> descPart;
  if (descList && descList->count() > 0) descPart = descList->componentsJoinedByString("_");
  if (!descPart) return ownerPart ? ownerPart : NSString::string();
  return NSString::stringWithFormat("%@%@%@", ownerPart ? ownerPart : NSString::string(),
                                    ownerPart ? "_" : "", descPart);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::initWithSerial(bool serial, const Ref<NSArray>& descList,
                                                       const Ref<NSObject>& owner) {
  Ref<NSString> name = nameFor(descList, owner);
  auto wrapper = nrx::make<NRXDispatchQueue>(nullptr, serial, name);
  // The queue's label is the wrapper's own copy of its name, so the label's address is the key.
  wrapper->queue_ = TSHelper::createDispatchQueue(owner, wrapper->key_.get(), serial);
  return wrapper;
}

Ref<NRXDispatchQueue> NRXDispatchQueue::initWithSerial(bool serial, NSStringArg desc,
                                                       const Ref<NSObject>& owner) {
  // With no description the name comes from the owner alone.
  if (desc.isAbsent()) return initWithSerial(serial, nullptr, owner);
  return initWithSerial(serial, NSArray::arrayWithObject(desc.string()), owner);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::initWithSerial(bool serial, std::nullptr_t,
                                                       const Ref<NSObject>& owner) {
  return initWithSerial(serial, Ref<NSArray>(), owner);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::serialQueueWithDescList(const Ref<NSArray>& descList,
                                                                const Ref<NSObject>& owner) {
  return initWithSerial(true, descList, owner);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::serialQueueWithDesc(NSStringArg desc,
                                                            const Ref<NSObject>& owner) {
  return initWithSerial(true, desc, owner);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::concurrentQueueWithDescList(const Ref<NSArray>& descList,
                                                                    const Ref<NSObject>& owner) {
  return initWithSerial(false, descList, owner);
}

Ref<NRXDispatchQueue> NRXDispatchQueue::concurrentQueueWithDesc(NSStringArg desc,
                                                                const Ref<NSObject>& owner) {
  return initWithSerial(false, desc, owner);
}

bool NRXDispatchQueue::isCurrentQueue() const {
  if (queue_ && queue_->kind() == nrx::platform::DispatchQueue::Kind::kRoot) {
    // A global queue runs the work of every queue that targets it, so its tag is found from all of
    // them; the caller runs on the global queue itself only when its innermost work is the global
    // queue's own.
    const auto* frame = nrx::platform::dispatch_detail::currentFrame();
    return frame != nullptr && frame->queue == queue_.get();
  }
  // Non-null only when the current work, or a queue it runs through, carries this wrapper's tag.
  return dispatch_get_specific(key_.get()) != nullptr;
}

void NRXDispatchQueue::assertOnCurrentQueue() const {
  NRX_ASSERT(isCurrentQueue(), "Invalid queue my friend!");
}

// Runs inline when already on this queue, because a synchronous dispatch onto the serial queue the
// caller is running on would wait on itself forever.
void NRXDispatchQueue::runSync(Task task) const {
  if (!task) return;
  if (isCurrentQueue()) {
    task();
    return;
  }
  dispatch_sync(queue_, std::move(task));
}

// Runs inline when already on the queue, otherwise enqueues and returns at once, so the caller is
// never blocked.
void NRXDispatchQueue::tryRunSync(Task task) const {
  if (!task) return;
  if (isCurrentQueue()) {
    task();
    return;
  }
  dispatch_async(queue_, std::move(task));
}

void NRXDispatchQueue::runAsync(Task task) const {
  if (!task) return;
  dispatch_async(queue_, std::move(task));
}

void NRXDispatchQueue::runAsync(Task task, double after) const {
  if (!task) return;
  // Seconds are truncated to whole nanoseconds, e.g. 1.5 gives 1500000000; zero, negative and NaN
  // delays all fail `nanos > 0` and become 0, and values at or above 9.2e18 are clamped to
  // INT64_MAX so the cast cannot overflow.
  double nanos = std::trunc(after * 1e9);
  std::int64_t delta =
      !(nanos > 0) ? 0 : (nanos >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(nanos));
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delta), queue_, std::move(task));
}

// The static is initialised once, even under concurrent first calls, and wraps the main queue
// under the name "NRXDispatchQueue-main".
Ref<NRXDispatchQueue> NRXDispatchQueue::main() {
  // Never destroyed, like every process-wide object that queued work may reach while the process
  // exits.
  static const nrx::NeverDestroyed<Ref<NRXDispatchQueue>> wrapper(
      initWithQueue(dispatch_get_main_queue(), true,
                    NSString::stringWithFormat("%@-main", NSSTR("NRXDispatchQueue"))));
  return wrapper.get();
}

namespace {

struct GlobalLevel {
  std::int64_t priority;
  const char* word;
};
// Maps each dispatch priority that `globalQos` accepts to the word used in that wrapper's name.
constexpr std::array<GlobalLevel, 4> kGlobalLevels{{
    {DISPATCH_QUEUE_PRIORITY_HIGH, "high"},
    {DISPATCH_QUEUE_PRIORITY_DEFAULT, "default"},
    {DISPATCH_QUEUE_PRIORITY_LOW, "low"},
    {DISPATCH_QUEUE_PRIORITY_BACKGROUND, "background"},
}};

Ref<NSString> stringForDispatchQoS(const char* word) {
  return NSString::stringWithFormat("qos: %s", word);
}

Ref<NRXDispatchQueue> createGlobalQueueForQos(const GlobalLevel& level) {
  return NRXDispatchQueue::initWithQueue(
      dispatch_get_global_queue(level.priority, 0), true,
      NSString::stringWithFormat("%@-global-%@", NSSTR("NRXDispatchQueue"),
                                 stringForDispatchQoS(level.word)));
}

}  // namespace

std::function<Ref<NRXDispatchQueue>(std::int64_t)> NRXDispatchQueue::globalQos() {
  // A priority missing from the table returns null; a known one, e.g. DISPATCH_QUEUE_PRIORITY_LOW
  // at index 2, is built once under its own once_flag and named "NRXDispatchQueue-global-qos:
  // low".
  return [](std::int64_t priority) -> Ref<NRXDispatchQueue> {
    // One wrapper per level, each made once on first request.
    static nrx::NeverDestroyed<std::array<Ref<NRXDispatchQueue>, kGlobalLevels.size()>> made;
    auto& wrappers = made.get();
    static std::array<std::once_flag, kGlobalLevels.size()> once;
    for (std::size_t i = 0; i < kGlobalLevels.size(); ++i) {
      if (kGlobalLevels[i].priority != priority) continue;
      std::call_once(once[i],
                     [i, &wrappers] { wrappers[i] = createGlobalQueueForQos(kGlobalLevels[i]); });
      return wrappers[i];
    }
    return nullptr;
  };
}

Ref<NRXDispatchQueue> NRXDispatchQueue::global() {
  return globalQos()(DISPATCH_QUEUE_PRIORITY_DEFAULT);
}

NRXDispatchQueue::Chain NRXDispatchQueue::sync() const {
  // Each chain keeps a strong reference to the wrapper and returns it, so several calls can be
  // chained on one queue without it being released part-way.
  return [self = ref<NRXDispatchQueue>()](Task task) {
    self->runSync(std::move(task));
    return self;
  };
}

NRXDispatchQueue::Chain NRXDispatchQueue::trySync() const {
  return [self = ref<NRXDispatchQueue>()](Task task) {
    self->tryRunSync(std::move(task));
    return self;
  };
}

NRXDispatchQueue::Chain NRXDispatchQueue::async() const {
  return [self = ref<NRXDispatchQueue>()](Task task) {
    self->runAsync(std::move(task));
    return self;
  };
}

NRXDispatchQueue::ChainAfter NRXDispatchQueue::asyncAfter() const {
  return [self = ref<NRXDispatchQueue>()](double delay, Task task) {
    self->runAsync(std::move(task), delay);
    return self;
  };
}

// `serial_` prints as 1 or 0 through `%d`.
Ref<NSString> NRXDispatchQueue::description() const {
  return NSString::stringWithFormat("<NRXDispatchQueue: %p; name = %@; serial = %d>",
                                    static_cast<const void*>(this), name_, serial_);
}

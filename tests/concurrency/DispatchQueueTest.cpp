// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/platform/NSException.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

using namespace nrx::platform;
using namespace std::chrono_literals;

namespace {
// A bare NSObject subclass used as a queue owner; its class name and address form the prefix of
// the queue name.
class Owner : public NSObject {
  NRX_OBJECT(Owner, NSObject)
};
}  // namespace

TEST(DispatchQueueWrapper, Naming) {
  auto owner = std::make_shared<Owner>();
  char address[32];
  // The owner's address is printed with %p so the expected "Owner_<address>" text can be built in
  // the same form.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(owner.get()));
  // With no description and no owner the name is empty.
  EXPECT_EQ(NRXDispatchQueue::serialQueueWithDesc(nullptr, nullptr)->name()->utf8(), "");
  EXPECT_EQ(NRXDispatchQueue::serialQueueWithDesc("io", nullptr)->name()->utf8(), "io");
  EXPECT_EQ(NRXDispatchQueue::serialQueueWithDesc(nullptr, owner)->name()->utf8(),
            std::string("Owner_") + address);
  auto both = NRXDispatchQueue::concurrentQueueWithDescList(
      NSArray::arrayWithObjects(NSSTR("a"), NSSTR("b")), owner);
  // Name parts are joined with underscores: the owner prefix first, then each description in array
  // order.
  EXPECT_EQ(both->name()->utf8(), std::string("Owner_") + address + "_a_b");
  EXPECT_FALSE(both->serial());
  // The wrapper's name is also the label of the dispatch queue it holds.
  EXPECT_STREQ(dispatch_queue_get_label(both->queue()), both->name()->utf8().data());

  // globalQos() returns a lookup callable, and QoS 0 maps to the same default global wrapper that
  // global() returns.
  EXPECT_EQ(NRXDispatchQueue::global(), NRXDispatchQueue::globalQos()(0));
  EXPECT_EQ(NRXDispatchQueue::global()->name()->utf8(), "NRXDispatchQueue-global-qos: default");
  EXPECT_EQ(NRXDispatchQueue::globalQos()(-32768)->name()->utf8(),
            "NRXDispatchQueue-global-qos: background");
  // A value that matches no QoS class gives null instead of a queue.
  EXPECT_EQ(NRXDispatchQueue::globalQos()(7), nullptr);
  EXPECT_EQ(NRXDispatchQueue::main()->name()->utf8(), "NRXDispatchQueue-main");
  EXPECT_TRUE(NRXDispatchQueue::main()->serial());
  // Both shared wrappers report serial() as true.
  EXPECT_TRUE(NRXDispatchQueue::global()->serial());
}

TEST(DispatchQueueWrapper, RunOperations) {
  auto queue = NRXDispatchQueue::serialQueueWithDesc("run", nullptr);
  EXPECT_FALSE(queue->isCurrentQueue());
  std::vector<std::string> order;
  queue->runSync([&] {
    EXPECT_TRUE(queue->isCurrentQueue());
    order.push_back("outer");
    // Sync calls made from the queue's own task run inline, so this entry lands between "outer"
    // and "outer-end".
    queue->runSync([&] { order.push_back("nested-sync"); });    // does not wait for itself
    queue->tryRunSync([&] { order.push_back("nested-try"); });  // runs at once
    queue->runAsync([&] { order.push_back("nested-async"); });  // never inline
    order.push_back("outer-end");
  });
  // An empty sync task drains the serial queue, so the nested async task has run before the order
  // is checked.
  queue->runSync([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "nested-sync", "nested-try", "outer-end",
                                             "nested-async"}));

  // tryRunSync from elsewhere returns before the task runs.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<bool> ran{false};
  // The task waits on its own copy of the shared future, so it cannot finish until the gate opens
  // and `ran` must still be false right after the call.
  queue->tryRunSync([&, opened] {
    opened.wait();
    ran = true;
  });
  EXPECT_FALSE(ran);
  gate.set_value();
  // Draining the queue after opening the gate makes sure the blocked task has finished.
  queue->runSync([] {});
  EXPECT_TRUE(ran);

  // Two wrappers with the same name have keys of their own.
  auto twin = NRXDispatchQueue::serialQueueWithDesc("run", nullptr);
  // isCurrentQueue compares the wrapper's own key, not its name, so a same-named wrapper is not
  // current here.
  queue->runSync([&] { EXPECT_FALSE(twin->isCurrentQueue()); });
}

TEST(DispatchQueueWrapper, ChainingAndDelay) {
  auto queue = NRXDispatchQueue::serialQueueWithDesc("chain", nullptr);
  std::vector<int> seen;
  auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::duration> delayed;
  // Each chained call returns the same wrapper, and the serial queue runs the three tasks in the
  // order 1, 2, 3.
  auto result = queue->async()([&] { seen.push_back(1); })
                    ->sync()([&] { seen.push_back(2); })
                    ->trySync()([&] { seen.push_back(3); });
  EXPECT_EQ(result, queue);
  // asyncAfter takes a delay in seconds, and get() blocks until the delayed task reports its
  // elapsed time.
  queue->asyncAfter()(0.5, [&] { delayed.set_value(std::chrono::steady_clock::now() - start); });
  auto elapsed = delayed.get_future().get();
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 10s);
  queue->runSync([] {});
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueueWrapper, AssertOnCurrentQueueIsAStrongCheck) {
  auto queue = NRXDispatchQueue::serialQueueWithDesc("assert", nullptr);
  // Before NRXEnableAssertion the check does nothing, even when called off the queue.
  queue->assertOnCurrentQueue();  // assertions off: nothing happens
  NRXEnableAssertion();
  queue->runSync([&] { EXPECT_NO_THROW(queue->assertOnCurrentQueue()); });
  // With assertions on, the check raises NSInternalInconsistencyException when called from a
  // thread that is not on the queue.
  try {
    queue->assertOnCurrentQueue();
    FAIL() << "expected the strong failure";
  } catch (const NSException& e) {
    EXPECT_EQ(e.name()->utf8(), "NSInternalInconsistencyException");
    EXPECT_NE(e.reason()->utf8().find("Invalid queue my friend!"), std::string_view::npos);
  }
}

TEST(DispatchQueueWrapper, ReleasedWrapperLeavesNoTagBehind) {
  auto shared = dispatch_queue_create("shared", DISPATCH_QUEUE_SERIAL);
  {
    // Wrapping an existing queue marks it, so code running on `shared` sees this wrapper as
    // current.
    auto first = NRXDispatchQueue::initWithQueue(shared, true, "shared");
    dispatch_sync(shared, [&] { EXPECT_TRUE(first->isCurrentQueue()); });
  }
  // Whatever address a new wrapper's key gets, code on `shared` is not on the new wrapper's queue.
  for (int i = 0; i < 50; ++i) {
    // Fifty fresh wrappers give the allocator many chances to reuse the released wrapper's key
    // address, and none of them may match `shared`.
    auto other = NRXDispatchQueue::serialQueueWithDesc("shared", nullptr);
    dispatch_sync(shared, [&] { EXPECT_FALSE(other->isCurrentQueue()); });
  }
}

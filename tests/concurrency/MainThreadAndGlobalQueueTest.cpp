// SPDX-License-Identifier: MIT
// Which work counts as running on the main and global queue wrappers: the process's main thread
// runs the main queue whenever it runs no other queue, and a global wrapper is current only for the
// global queue's own tasks, not for the queues that target it.
#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace nrx::platform;

namespace {

TEST(MainThread, RunsTheMainQueueWhenItRunsNoOtherQueue) {
  ASSERT_EQ(::syscall(SYS_gettid), ::getpid()) << "tests run on the process's main thread";
  auto main = NRXDispatchQueue::main();
  EXPECT_TRUE(main->isCurrentQueue());
  EXPECT_EQ(dispatch_get_current_queue(), dispatch_get_main_queue());

  // runSync runs at once on this thread. Were it to wait for the main queue instead, a helper
  // serves the queue after a while, so the test fails rather than hangs.
  std::atomic<bool> returned{false};
  std::thread rescue([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!returned && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!returned)
      dispatch_main_queue_run_until(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC));
  });
  std::thread::id ranOn;
  main->runSync([&] { ranOn = std::this_thread::get_id(); });
  returned = true;
  rescue.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Running another queue's work, or on another thread, it is not on the main queue.
  auto serial = NRXDispatchQueue::serialQueueWithDesc("not-main", nullptr);
  bool inSerial = true;
  serial->runSync([&] { inSerial = main->isCurrentQueue(); });
  EXPECT_FALSE(inSerial);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return main->isCurrentQueue(); }).get());
}

TEST(GlobalWrapper, IsCurrentOnlyOnTheGlobalQueueItself) {
  auto global = NRXDispatchQueue::global();
  auto serial = NRXDispatchQueue::serialQueueWithDesc("targets-global", nullptr);
  std::promise<bool> onGlobal;
  global->runAsync([&] { onGlobal.set_value(global->isCurrentQueue()); });
  EXPECT_TRUE(onGlobal.get_future().get());

  std::promise<std::pair<bool, bool>> onSerial;
  serial->runAsync([&] {
    // tryRunSync from a queue that merely targets the global queue must not run inline on it.
    bool ranInline = false;
    std::atomic<bool> ran{false};
    global->tryRunSync([&] {
      ranInline = serial->isCurrentQueue();
      ran = true;
    });
    const bool current = global->isCurrentQueue();
    while (!ran) std::this_thread::yield();
    onSerial.set_value({current, ranInline});
  });
  const auto [current, ranInline] = onSerial.get_future().get();
  EXPECT_FALSE(current);
  EXPECT_FALSE(ranInline);
}

TEST(NRXWeakBoxKey, ServesAsAKeyOfAMutableDictionary) {
  auto object = NSObject::make();
  auto box = NRXWeakBox::initWithObject(object);
  EXPECT_EQ(box->copy(), box);
  auto dictionary = NSMutableDictionary::dictionary();
  dictionary->setObject(NSSTR("value"), box);
  EXPECT_EQ(dictionary->count(), 1u);
  auto byAddress = NRXWeakBox::initWithObjectPointer(box->_objectPointer);
  auto found = nrx_cast<NSString>(dictionary->objectForKey(byAddress));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->utf8(), "value");
}

}  // namespace

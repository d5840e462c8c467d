// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/NSLock.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSValue.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NSLogCapture.h"

namespace {

// Tests the geometry text forms, boxed values and NSLock. The geometry checks cover exact round
// trips of point, size, rect and range strings, lenient reading of malformed text, and what
// NSValue boxes report for kind, description and value equality. The lock checks use real threads.
// They cover mutual exclusion under contention, use with std::lock_guard and std::unique_lock,
// errors raised or logged on misuse, and timed locking through lockBeforeDate and try_lock_for.
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : std::string("<absent>");
}

}  // namespace

// ---- Geometry -----------------------------------------------------------------------------------

TEST(ValuesGeometry, TextFormsRoundTripExactly) {
  // Some values need every digit to survive a round trip: one third, the smallest subnormal 5e-324
  // and 1e21.
  const std::vector<CGRect> rects = {
      CGRectZero,
      CGRectMake(1, 2, 3, 4),
      CGRectMake(-0.5, 0.1, 1.0 / 3.0, 1e21),
      CGRectMake(187.5, 333.33333333333331, 5e-324, -1e-7),
  };
  for (const CGRect& r : rects) {
    // Reading back the written text must give the identical rect, so writing keeps every
    // significant digit.
    EXPECT_EQ(CGRectFromString(NSStringFromCGRect(r)), r) << text(NSStringFromCGRect(r));
    EXPECT_EQ(CGPointFromString(NSStringFromCGPoint(r.origin)), r.origin);
    EXPECT_EQ(CGSizeFromString(NSStringFromCGSize(r.size)), r.size);
  }
  EXPECT_EQ(text(NSStringFromCGPoint({3, 4})), "{3, 4}");
  EXPECT_EQ(text(NSStringFromCGPoint({1.5, -2})), "{1.5, -2}");
  // 0.1 is written with 17 significant digits, enough to read back the exact double.
  EXPECT_EQ(text(NSStringFromCGPoint({0.1, 0})), "{0.10000000000000001, 0}");
  EXPECT_EQ(text(NSStringFromCGRect(CGRectMake(0, 0, 375, 667))), "{{0, 0}, {375, 667}}");
  // Large values switch to exponent form.
  EXPECT_EQ(text(NSStringFromCGSize({1e21, 2})), "{1e+21, 2}");
  EXPECT_EQ(text(NSStringFromRange({2, 5})), "{2, 5}");
}

TEST(ValuesGeometry, LenientReading) {
  struct Case {
    const char* input;
    CGPoint point;
  };
  // Whitespace around the braces, the comma and the numbers is skipped. Signs, a leading dot and
  // exponents are accepted, and text after the closing brace is ignored. A nested rect reads as
  // zero because its first field is not a number, and 1e999 overflows to infinity.
  const std::vector<Case> points = {
      {"{3,4}", {3, 4}},
      {"  { 3 ,\t4 }", {3, 4}},
      {"{+1.5e2, -.5}", {150, -0.5}},
      {"{3, 4} trailing", {3, 4}},
      {"{3, x}", {3, 0}},  // reading stops at the first misfit
      {"{3 4}", {3, 0}},
      {"{3,", {3, 0}},
      {"{1}", {1, 0}},
      {"3, 4", {0, 0}},  // no brace: not the form at all
      {"", {0, 0}},
      {"{abc, def}", {0, 0}},
      {"{{1, 2}, {3, 4}}", {0, 0}},
      {"{1e999, 2}", {std::numeric_limits<double>::infinity(), 2}},
  };
  for (const Case& c : points) EXPECT_EQ(CGPointFromString(c.input), c.point) << c.input;
  // Null text reads as the zero point.
  EXPECT_EQ(CGPointFromString(nullptr), CGPointZero);

  EXPECT_EQ(CGRectFromString("{{1, 2}, {3, 4}}"), CGRectMake(1, 2, 3, 4));
  EXPECT_EQ(CGRectFromString("{{1,2},{3,4}}"), CGRectMake(1, 2, 3, 4));
  // Missing fields stay zero.
  EXPECT_EQ(CGRectFromString("{{1, 2}, {3}}"), CGRectMake(1, 2, 3, 0));
  EXPECT_EQ(CGRectFromString("{{1, 2}}"), CGRectMake(1, 2, 0, 0));
  // Four flat numbers are not the nested rect form, so nothing is read.
  EXPECT_EQ(CGRectFromString("{1, 2, 3, 4}"), CGRectZero);
  EXPECT_EQ(CGRectFromString("garbage"), CGRectZero);
  EXPECT_EQ(CGRectFromString(nullptr), CGRectZero);
  EXPECT_EQ(CGSizeFromString("{5, 6}"), CGSizeMake(5, 6));
}

TEST(ValuesGeometry, BoxedValues) {
  auto point = NSValue::valueWithCGPoint({3, 4});
  auto rect = NSValue::valueWithCGRect(CGRectMake(1, 2, 3, 4));
  EXPECT_EQ(point->CGPointValue(), CGPointMake(3, 4));
  EXPECT_EQ(rect->CGRectValue(), CGRectMake(1, 2, 3, 4));
  // A box asked for a kind it does not hold answers the zero value.
  EXPECT_EQ(point->CGRectValue(), CGRectZero);
  EXPECT_EQ(rect->CGPointValue(), CGPointZero);
  EXPECT_EQ(NSValue::valueWithCGSize({5, 6})->CGSizeValue(), CGSizeMake(5, 6));
  EXPECT_EQ(NSValue::valueWithRange({1, 2})->rangeValue(), NSMakeRange(1, 2));
  EXPECT_STREQ(point->objCType(), "{CGPoint=dd}");
  // The description puts the kind, NSPoint or NSRect, in front of the text form.
  EXPECT_EQ(text(point->description()), "NSPoint: {3, 4}");
  EXPECT_EQ(text(rect->description()), "NSRect: {{1, 2}, {3, 4}}");

  EXPECT_TRUE(point->isKindOfClass(NSValue::class_()));
  EXPECT_TRUE(point->isEqual(NSValue::valueWithCGPoint({3, 4})));
  EXPECT_EQ(point->hash(), NSValue::valueWithCGPoint({3, 4})->hash());
  // 0.0 and -0.0 compare equal, so they must hash alike for equal boxes to hash alike.
  EXPECT_EQ(NSValue::valueWithCGPoint({0.0, 1})->hash(),
            NSValue::valueWithCGPoint({-0.0, 1})->hash());
  // The same numbers in a size box are not equal, because the kind counts.
  EXPECT_FALSE(point->isEqual(NSValue::valueWithCGSize({3, 4})));
  EXPECT_FALSE(point->isEqual(NSNUM(3)));
  // A box answers copy with itself.
  EXPECT_EQ(point->copy(), point);
}

// ---- NSLock -------------------------------------------------------------------------------------

TEST(ValuesLock, ExcludesOtherThreadsAndWorksWithStandardGuards) {
  auto lock = NSLock::make();
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each add 10000 under std::lock_guard, which works because NSLock offers the
    // standard lock and unlock calls.
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<NSLock> guard(*lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 × 10000, with no lost updates.
  EXPECT_EQ(counter, 40000);

  std::unique_lock<NSLock> held(*lock);
  std::atomic<bool> otherGot{true};
  // Another thread's tryLock fails while this thread holds the lock.
  std::thread([&] { otherGot = lock->tryLock(); }).join();
  EXPECT_FALSE(otherGot);
  held.unlock();
  std::thread([&] {
    otherGot = lock->tryLock();
    // The thread unlocks only if it got the lock, which keeps the lock balanced.
    if (otherGot) lock->unlock();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(ValuesLock, MisuseIsReportedInsteadOfDeadlocking) {
  auto lock = NSLock::make();
  lock->setName("guard");
  EXPECT_EQ(text(lock->name()), "guard");
  EXPECT_NE(text(lock->description()).find("{name = guard}"), std::string::npos);

  lock->lock();
  // tryLock fails on the owning thread too.
  EXPECT_FALSE(lock->tryLock());
  // Locking again on the owning thread raises instead of deadlocking.
  EXPECT_THROW(lock->lock(), NSException);

  // Unlocking from a thread that does not hold the lock is logged and ignored.
  std::vector<std::string> lines;
  {
    nrx::testing::NSLogCapture log;
    // The foreign unlock writes one log line and leaves the lock held.
    std::thread([&] { lock->unlock(); }).join();
    lines = log.lines();
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("unlocked from thread which did not lock it"), std::string::npos)
      << lines[0];
  std::atomic<bool> otherGot{true};
  std::thread([&] { otherGot = lock->tryLock(); }).join();
  EXPECT_FALSE(otherGot) << "a foreign unlock must not release the lock";
  // Only the owner releases the lock.
  lock->unlock();
}

TEST(ValuesLock, LockBeforeDateWaitsUntilTheLimit) {
  auto lock = NSLock::make();
  std::unique_lock<NSLock> held(*lock);
  std::atomic<bool> got{true};
  double waited = 0;
  std::thread([&] {
    auto start = std::chrono::steady_clock::now();
    // The thread waits about half a second for the lock the main thread holds, then gives up.
    got = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0.5));
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }).join();
  EXPECT_FALSE(got);
  EXPECT_GE(waited, 0.45);  // the system clock and the steady clock may differ by a little
  EXPECT_LT(waited, 30.0);
  held.unlock();
  std::thread([&] {
    // distantFuture sets no practical limit, and the lock is free, so this returns at once.
    got = lock->lockBeforeDate(NSDate::distantFuture());
    if (got) lock->unlock();
  }).join();
  EXPECT_TRUE(got);
  std::thread([&] {
    // try_lock_for lets NSLock serve as a standard timed lock.
    got = lock->try_lock_for(std::chrono::milliseconds(10));
    if (got) lock->unlock();
  }).join();
  EXPECT_TRUE(got);
}

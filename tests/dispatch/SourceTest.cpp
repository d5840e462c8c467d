// SPDX-License-Identifier: MIT
// Memory-pressure sources and the reading of pressure-stall information.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../../platform/dispatch/PressureLevel.h"
#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using dispatch_test::Counter;

namespace {

// Union of the three pressure flags, used wherever a source should accept every level. The tests
// show the flag values NORMAL 1, WARN 2 and CRITICAL 4, and a mask bit outside this union (8)
// makes creation fail.
constexpr uintptr_t kAll = DISPATCH_MEMORYPRESSURE_NORMAL | DISPATCH_MEMORYPRESSURE_WARN |
                           DISPATCH_MEMORYPRESSURE_CRITICAL;

// A source on a serial queue that records the data of each run of its handler.
struct Recorder {
  // The source starts inactive, so nothing reaches the handler until a test activates it. The
  // handler captures this, so the Recorder must outlive the source's runs, and the destructor
  // cancels the source, which the tests below show stops further runs.
  explicit Recorder(uintptr_t mask) {
    queue = dispatch_queue_create("test.pressure", nullptr);
    source = dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 0, mask, queue);
    dispatch_source_set_event_handler(source, [this] {
      // Read inside the handler, the data is the flag of the event being handled, not an
      // accumulation of earlier events.
      seen.push_back(dispatch_source_get_data(source));
      runs.add();
    });
  }
  ~Recorder() { dispatch_source_cancel(source); }

  // Everything delivered so far has been handled once a sync on the queue returns.
  std::vector<uintptr_t> settled() {
    std::vector<uintptr_t> copy;
    dispatch_sync(queue, [&] { copy = seen; });
    return copy;
  }

  dispatch_queue_t queue;
  dispatch_source_t source;
  std::vector<uintptr_t> seen;  // touched on `queue` only
  Counter runs;
};

TEST(MemoryPressureSource, RunsTheHandlerOnItsQueueOncePerEventWithThatEventsFlag) {
  Recorder recorder(kAll);
  ASSERT_NE(recorder.source, nullptr);
  EXPECT_EQ(dispatch_source_get_mask(recorder.source), kAll);
  EXPECT_EQ(dispatch_source_get_handle(recorder.source), 0u);
  // This event comes before activation; the test expects it to be lost, so the recorded list
  // starts with the first injection after activation.
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_WARN);  // not active yet: dropped
  dispatch_activate(recorder.source);
  // Each injection gives one run with its own flag, with no merging of repeats: two 2s give two
  // runs, and 3 (NORMAL and WARN together) arrives unchanged under the full mask.
  for (uintptr_t flag : {2, 2, 4, 1, 3}) dispatch_memorypressure_inject(flag);
  ASSERT_TRUE(recorder.runs.waitFor(5));
  EXPECT_EQ(recorder.settled(), (std::vector<uintptr_t>{2, 2, 4, 1, 3}));
  // Outside the handler, after every run has settled, the data still holds the last event's flag,
  // 3.
  EXPECT_EQ(dispatch_source_get_data(recorder.source), 3u);  // outside: the last event
}

TEST(MemoryPressureSource, SeesOnlyTheFlagsOfItsMask) {
  Recorder recorder(DISPATCH_MEMORYPRESSURE_WARN | DISPATCH_MEMORYPRESSURE_CRITICAL);
  dispatch_activate(recorder.source);
  // Each flag is ANDed with the mask 6: 1 gives 0 and no run, 3 gives 2, 5 gives 4. That leaves
  // four runs: 2, 2, 4, 4.
  for (uintptr_t flag : {1, 2, 3, 5, 4}) dispatch_memorypressure_inject(flag);
  ASSERT_TRUE(recorder.runs.waitFor(4));
  EXPECT_EQ(recorder.settled(), (std::vector<uintptr_t>{2, 2, 4, 4}));
}

TEST(MemoryPressureSource, NeverRunsAfterCancelOrWithoutAHandler) {
  Recorder recorder(kAll);
  dispatch_resume(recorder.source);  // the older spelling activates as well
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_CRITICAL);
  ASSERT_TRUE(recorder.runs.waitFor(1));
  // Zero before the cancel and one after; the recorded list then holds only the CRITICAL run (4),
  // so both later WARN injections, one of them after a second activation, are ignored.
  EXPECT_EQ(dispatch_source_testcancel(recorder.source), 0);
  dispatch_source_cancel(recorder.source);
  EXPECT_EQ(dispatch_source_testcancel(recorder.source), 1);
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_WARN);
  dispatch_activate(recorder.source);  // a cancelled source stays cancelled
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_WARN);
  EXPECT_EQ(recorder.settled(), (std::vector<uintptr_t>{4}));

  Recorder silent(kAll);
  // With no handler, an activated source runs nothing; the settled sync would have caught any
  // queued run.
  dispatch_source_set_event_handler(silent.source, nullptr);
  dispatch_activate(silent.source);
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_WARN);
  EXPECT_TRUE(silent.settled().empty());
}

TEST(MemoryPressureSource, CancellingQueuedRunsSkipsThem) {
  Recorder recorder(kAll);
  dispatch_activate(recorder.source);
  dispatch_test::Gate gate;
  // The gate holds the serial queue, so the run produced by the injection waits behind it;
  // cancelling before opening the gate must skip that run.
  dispatch_async(recorder.queue, [&] { gate.waitFor(); });
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_WARN);  // queued behind the gate
  dispatch_source_cancel(recorder.source);
  gate.open();
  EXPECT_TRUE(recorder.settled().empty());
}

TEST(MemoryPressureSource, DefaultsToTheDefaultGlobalQueueAndRefusesBadArguments) {
  // A null queue makes the handler run on the default global queue, which the test checks by
  // comparing labels.
  auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 0, kAll, nullptr);
  ASSERT_NE(source, nullptr);
  Counter ran;
  std::string label;
  uintptr_t data = 0;
  dispatch_source_set_event_handler(source, [&] {
    label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    data = dispatch_source_get_data(source);
    ran.add();
  });
  dispatch_activate(source);
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_NORMAL);
  ASSERT_TRUE(ran.waitFor(1));
  EXPECT_EQ(label, dispatch_queue_get_label(dispatch_get_global_queue(0, 0)));
  EXPECT_EQ(data, DISPATCH_MEMORYPRESSURE_NORMAL);
  dispatch_source_cancel(source);

  // Rejected arguments, each returning nullptr: a null type, an unknown type value, a nonzero
  // handle and a mask with a bit outside kAll.
  const DispatchSourceType unknown{99};
  EXPECT_EQ(dispatch_source_create(nullptr, 0, kAll, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(&unknown, 0, kAll, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 1, kAll, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 0, 8, nullptr), nullptr);
}

TEST(MemoryPressureSource, AReleasedSourceIsForgotten) {
  std::weak_ptr<DispatchSource> watch;
  {
    auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 0, kAll, nullptr);
    dispatch_source_set_event_handler(source, [] {});
    dispatch_activate(source);
    // The source is a shared pointer. Once the only strong reference leaves scope, activation does
    // not keep it alive, and a later injection must not reach it.
    watch = source;
  }
  EXPECT_TRUE(watch.expired());
  dispatch_memorypressure_inject(DISPATCH_MEMORYPRESSURE_CRITICAL);
}

using nrx::platform::dispatch_detail::nextPressureLevel;
using nrx::platform::dispatch_detail::parsePressure;

TEST(PressureStall, ParsesTheTenSecondAverages) {
  // Only the avg10 values of the "some" and "full" lines are kept.
  const auto sample = parsePressure(
      "some avg10=12.50 avg60=3.00 avg300=1.00 total=123456\n"
      "full avg10=4.25 avg60=1.00 avg300=0.50 total=65432\n");
  ASSERT_TRUE(sample);
  EXPECT_DOUBLE_EQ(sample->someAvg10, 12.5);
  EXPECT_DOUBLE_EQ(sample->fullAvg10, 4.25);

  const auto someOnly = parsePressure("some avg10=0.00 avg60=0.00 avg300=0.00 total=0");
  ASSERT_TRUE(someOnly);
  // A missing "full" line leaves fullAvg10 at 0, while a missing "some" line, an empty,
  // non-numeric or negative avg10, or text with no fields at all is rejected.
  EXPECT_EQ(someOnly->fullAvg10, 0);

  for (const char* bad : {"", "full avg10=1.0 total=3\n", "some avg10= total=1\n",
                          "some avg10=abc total=1\n", "some avg10=-1 total=1\n", "garbage"}) {
    EXPECT_FALSE(parsePressure(bad)) << bad;
  }
}

TEST(PressureStall, LevelsRiseAndFallWithHysteresis) {
  constexpr unsigned long N = DISPATCH_MEMORYPRESSURE_NORMAL;
  constexpr unsigned long W = DISPATCH_MEMORYPRESSURE_WARN;
  constexpr unsigned long C = DISPATCH_MEMORYPRESSURE_CRITICAL;
  struct Case {
    unsigned long current;
    double some;
    double full;
    unsigned long expected;
  };
  // Hysteresis shown by these cases. From NORMAL, some 10 rises to WARN (9.9 does not), and some
  // 40 or full 10 reaches CRITICAL. WARN holds at some 7 and falls only at 4.9. From CRITICAL,
  // some 35 or full 6 holds it, full 4 or 4.9 drops it to WARN, and some 3 reaches NORMAL.
  const Case cases[] = {
      {N, 0, 0, N},  {N, 9.9, 0, N}, {N, 10, 0, W}, {N, 40, 0, C},  {N, 12, 10, C},
      {W, 7, 0, W},  {W, 4.9, 0, N}, {W, 15, 9, W}, {W, 20, 10, C}, {C, 35, 0, C},
      {C, 20, 6, C}, {C, 20, 4, W},  {C, 6, 1, W},  {C, 3, 1, N},   {C, 29, 4.9, W},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextPressureLevel(c.current, {c.some, c.full}), c.expected)
        << "from " << c.current << " some " << c.some << " full " << c.full;
  }
}

}  // namespace

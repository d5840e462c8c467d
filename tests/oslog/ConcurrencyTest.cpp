// SPDX-License-Identifier: MIT
// Logging, signposts and activities from several threads while the sink and the recorder change.

#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oslog/OSLogTestSupport.h"

namespace oslog_test {
namespace {

// Four writer threads each log 1500 info records and emit signposts inside their own activity,
// while the main thread keeps swapping the sink between two capturing sinks and attaching or
// detaching a signpost recorder.
TEST(Concurrency, RecordsAreNeitherLostNorTornWhileSinksAndRecordersAreSwapped) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 1500;
  auto sinks =
      std::array{std::make_shared<CapturingLogSink>(), std::make_shared<CapturingLogSink>()};
  auto previous = setLogSink(sinks[0]);
  // Shared and captured by value, so every recorder attached below counts into the same integer.
  auto signposts = std::make_shared<std::atomic<int>>(0);

  std::vector<os_log_t> handles(kThreads);
  std::vector<std::vector<os_signpost_id_t>> ids(kThreads);
  // Counts writers still running; the swap loop stops once it reaches 0.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      handles[t] = os_log_create("com.example.concurrent", "Swap");
      auto activity = os_activity_create("writer", OS_ACTIVITY_NONE);
      const os_activity_id_t activityID = os_activity_get_identifier(activity.get(), nullptr);
      os_activity_apply(activity.get(), [&] {
        for (int n = 0; n < kRecords; ++n) {
          _os_log_impl(nullptr, handles[t], OS_LOG_TYPE_INFO, "record " + std::to_string(n));
          const os_signpost_id_t id = os_signpost_id_generate(handles[t]);
          ids[t].push_back(id);
          if (os_signpost_enabled(handles[t])) os_signpost_event_emit(handles[t], id, "tick");
          // Only debug is toggled, so the count of kept info records stays exact.
          setLogTypeEnabled(handles[t], OS_LOG_TYPE_DEBUG, n % 2 == 0);
          // Each thread sees only its own activity as current, even with four applies running at
          // once.
          EXPECT_EQ(os_activity_get_identifier(OS_ACTIVITY_CURRENT, nullptr), activityID);
        }
      });
      running.fetch_sub(1);
    });
  }
  // Iterations where swap % 3 == 0 attach a recorder and the rest detach, e.g. swaps 0, 3 and 6
  // attach while 1, 2, 4 and 5 detach.
  for (int swap = 0; running.load() > 0; ++swap) {
    setLogSink(sinks[swap % 2]);
    if (swap % 3 == 0) {
      attachSignpostRecorder([signposts](const SignpostEvent&) { signposts->fetch_add(1); });
    } else {
      detachSignpostRecorder();
    }
    std::this_thread::yield();
  }
  for (auto& writer : writers) writer.join();
  setLogSink(previous);
  detachSignpostRecorder();
  // Turning debug back on for handles[0] covers every thread, since all four calls returned the
  // same handle.
  setLogTypeEnabled(handles[0], OS_LOG_TYPE_DEBUG, true);

  // Every info record lands in exactly one of the two sinks: 4 × 1500 = 6000 in total.
  EXPECT_EQ(sinks[0]->count() + sinks[1]->count(), size_t{kThreads} * kRecords);
  for (const auto& sink : sinks) {
    for (const LogRecord& record : sink->records()) {
      ASSERT_EQ(record.category, "Swap");
      ASSERT_EQ(record.text.rfind("record ", 0), 0u);
      ASSERT_NE(record.activityID, 0u);
    }
  }
  for (os_log_t handle : handles) EXPECT_EQ(handle, handles[0]);
  std::set<os_signpost_id_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // Generated identifiers stay distinct across threads: 6000 unique values.
  EXPECT_EQ(unique.size(), size_t{kThreads} * kRecords);
  // Only an upper bound, because signposts emitted while no recorder is attached are never
  // counted.
  EXPECT_LE(signposts->load(), kThreads * kRecords);
}

}  // namespace
}  // namespace oslog_test

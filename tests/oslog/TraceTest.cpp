// SPDX-License-Identifier: MIT
// The trace recorder: what a trace file holds, how it ends, and what a kill leaves behind.
#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/OSLog.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oslog/TraceSupport.h"

using namespace nrx::platform;
using trace_test::Event;
using trace_test::parseTrace;
using trace_test::readFile;

namespace {

// The process ID in the name keeps separate test processes from sharing a file. A forked child
// uses the path computed by its parent, so both sides name the same file.
std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("nrx-trace-") + std::to_string(::getpid()) + "-" + name + ".json"))
      .string();
}

// The destructor stops any trace still running before deleting the file, so a test that returns
// early on a failed ASSERT leaves no tracing on for later tests. Fork children leave by a kill,
// exec or _exit, so their copy of this object never deletes the file.
struct TraceFile {
  explicit TraceFile(const char* name) : path(tempPath(name)) {}
  ~TraceFile() {
    stopTrace();
    std::remove(path.c_str());
  }
  std::string path;
};

// Complete events of one track must nest: sorted by start (longest first on a tie), each one ends
// no later than every interval still open around it.
void expectNested(std::vector<const Event*> slices) {
  // On a tie in start time the longer slice sorts first, so the enclosing slice is seen before the
  // one inside it. Slices (ts 0, dur 10) and (ts 0, dur 4) give the order 10 then 4, and the inner
  // end 4 is at most 10. The reverse order would check the 10-long slice against an end of 4 and
  // fail.
  std::sort(slices.begin(), slices.end(), [](const Event* a, const Event* b) {
    return a->ts != b->ts ? a->ts < b->ts : a->dur > b->dur;
  });
  // A stack of end times of the slices still open at the current start. Because they nest, the top
  // holds the innermost and earliest end.
  std::vector<double> ends;
  for (const Event* slice : slices) {
    while (!ends.empty() && ends.back() <= slice->ts) ends.pop_back();
    if (!ends.empty()) {
      // The 0.001 allowance absorbs floating-point rounding in the sums of start and duration.
      EXPECT_LE(slice->ts + slice->dur, ends.back() + 0.001) << slice->name << " on " << slice->tid;
    }
    // Every slice is pushed, even one of zero length. It is popped once a later slice starts at or
    // after its end.
    ends.push_back(slice->ts + slice->dur);
  }
}

}  // namespace

TEST(Trace, SwitchesOnAndOffAndFinishesAValidFile) {
  TraceFile file("switch");
  EXPECT_FALSE(isTracing());
  // Whether signposts are enabled follows the tracing state, so it reads false before start and
  // after stop.
  EXPECT_FALSE(os_signpost_enabled(OS_LOG_DEFAULT));
  std::string error;
  // The second start below reuses this same path while the first trace is still running; it must
  // fail and leave the running trace untouched.
  ASSERT_TRUE(startTrace(file.path, &error)) << error;
  EXPECT_TRUE(isTracing());
  EXPECT_TRUE(os_signpost_enabled(OS_LOG_DEFAULT));
  EXPECT_FALSE(startTrace(file.path, &error));
  EXPECT_NE(error.find("already"), std::string::npos);

  os_log_t log = os_log_create("com.nerio.test", "trace");
  // The message holds a quote, a newline, the control byte 0x01 and the invalid byte 0xff, so the
  // writer's escaping and repair are both exercised.
  os_signpost_event_emit(log, 7, "tap", "x=\"1\"\n\x01\xff");
  const TraceSummary summary = stopTrace();
  EXPECT_FALSE(isTracing());
  EXPECT_FALSE(os_signpost_enabled(OS_LOG_DEFAULT));
  EXPECT_EQ(summary.path, file.path);
  EXPECT_EQ(summary.lostEvents, 0u);
  // A second stop with nothing running gives a summary with an empty path.
  EXPECT_EQ(stopTrace().path, "");

  const std::string text = readFile(file.path);
  // A properly stopped file ends with "]\n", so it parses without repair (closeIfOpen false).
  EXPECT_EQ(text.substr(text.size() - 2), "]\n");
  auto events = parseTrace(text, false);
  ASSERT_TRUE(events) << text;
  const auto tap =
      std::find_if(events->begin(), events->end(), [](const Event& e) { return e.name == "tap"; });
  ASSERT_NE(tap, events->end());
  EXPECT_EQ(tap->ph, "i");
  // The category joins the log's subsystem and category with a comma.
  EXPECT_EQ(tap->cat, "com.nerio.test,trace");
  // Quotes and control characters are escaped, an invalid byte becomes U+FFFD.
  EXPECT_EQ(trace_test::argText(*tap, "message"), "x=\"1\"\n\x01\xEF\xBF\xBD");
  // Stopping writes a "trace_stats" record last.
  EXPECT_EQ(events->back().name, "trace_stats");
  // The summary's count equals the number of parsed records, so it includes the metadata and the
  // closing statistics record.
  EXPECT_EQ(summary.events, events->size());
}

TEST(Trace, ThreadsIntervalsAndActivitiesMakeAWellFormedTimeline) {
  TraceFile file("threads");
  ASSERT_TRUE(startTrace(file.path));
  os_log_t log = os_log_create("com.nerio.test", "threads");
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;  // enough to fill and drain several 64 KiB buffers
  auto activity = os_activity_create("upload");

  // Begun here, ended on another thread.
  os_signpost_interval_begin(log, 99, "handoff", "from main");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kRounds; ++i) {
        // Thread t uses ids from t*100000+1 upward, and 300 rounds stay below 100000, so threads
        // never share an id. For example, thread 2 in round 5 uses 200005.
        const os_signpost_id_t id = static_cast<os_signpost_id_t>(t * 100000 + i);
        os_signpost_interval_begin(log, id, "outer", "round " + std::to_string(i));
        os_signpost_event_emit(log, id, "tick");
        os_signpost_interval_begin(log, id, "inner");
        os_signpost_interval_end(log, id, "inner");
        os_signpost_interval_end(log, id, "outer", "done");
      }
      // Out of order on one thread: "a" ends while "b", opened after it, is still open.
      os_signpost_interval_begin(log, 1, "a");
      os_signpost_interval_begin(log, 1, "b");
      os_signpost_interval_end(log, 1, "a");
      os_signpost_interval_end(log, 1, "b");
      // Every thread runs a block under the one shared activity. This produces the single flow
      // counted at the end: one start and one step per other thread.
      os_activity_apply(activity.get(), [&] {
        os_signpost_interval_begin(log, 5, "under-activity");
        os_signpost_interval_end(log, 5, "under-activity");
      });
      // Only thread 0 ends "handoff", so the one begin on the main thread gets exactly one end.
      if (t == 0) os_signpost_interval_end(log, 99, "handoff", "on a worker");
    });
  }
  for (auto& thread : threads) thread.join();
  // Stopping after the joins means every interval has already been closed.
  const TraceSummary summary = stopTrace();
  EXPECT_EQ(summary.lostEvents, 0u);

  auto events = parseTrace(readFile(file.path), false);
  ASSERT_TRUE(events);
  std::map<std::int64_t, std::vector<const Event*>> slicesByTrack;
  std::map<std::string, int> completeByName;
  // The key cat/name/id identifies one async track. The pair counts the begins and the ends seen
  // on it.
  std::map<std::string, std::pair<int, int>> asyncByID;  // begins, ends
  std::set<std::int64_t> namedTracks;
  int instants = 0, flowStarts = 0, flowSteps = 0;
  for (const Event& event : *events) {
    // Complete ("X") events carry their duration, so they are checked for a non-negative length
    // and for nesting per thread track.
    if (event.ph == "X") {
      EXPECT_GE(event.dur, 0);
      slicesByTrack[event.tid].push_back(&event);
      ++completeByName[event.name];
    } else if (event.ph == "b" || event.ph == "e") {
      auto& pair = asyncByID[event.cat + "/" + event.name + "/" + event.id];
      (event.ph == "b" ? pair.first : pair.second)++;
    } else if (event.ph == "i") {
      ++instants;
    } else if (event.ph == "s") {
      ++flowStarts;
    } else if (event.ph == "t") {
      ++flowSteps;
    } else if (event.ph == "M" && event.name == "thread_name") {
      namedTracks.insert(event.tid);
    } else {
      // Any other phase must be metadata, such as metadata records other than thread names.
      EXPECT_EQ(event.ph, "M") << "unexpected phase";
    }
  }
  EXPECT_EQ(completeByName["outer"], kThreads * kRounds);
  EXPECT_EQ(completeByName["inner"], kThreads * kRounds);
  // Of each thread's out-of-order pair, only "b" comes out as a complete slice; "a" is counted
  // among the async pairs below. Each thread therefore contributes one.
  EXPECT_EQ(completeByName["b"], kThreads);
  EXPECT_EQ(completeByName["under-activity"], kThreads);
  // Each round emits one "tick", so the instants number kThreads times kRounds.
  EXPECT_EQ(instants, kThreads * kRounds);
  // Every async begin has its end on the same async track: the cross-thread interval and the
  // out-of-order "a" of each thread.
  EXPECT_EQ(asyncByID.size(), 1u + kThreads);
  for (const auto& [id, pair] : asyncByID) {
    EXPECT_EQ(pair.first, 1) << id;
    EXPECT_EQ(pair.second, 1) << id;
  }
  // The main thread's only interval is the async handoff, so only the worker threads have tracks
  // with complete slices.
  EXPECT_EQ(slicesByTrack.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [tid, slices] : slicesByTrack) {
    // Each track that holds slices must also have a thread_name metadata record.
    EXPECT_TRUE(namedTracks.count(tid)) << "track " << tid << " has no name";
    expectNested(slices);
  }
  // One flow through the activity: it starts once and steps through the other threads.
  EXPECT_EQ(flowStarts, 1);
  EXPECT_EQ(flowSteps, kThreads - 1);
}

TEST(Trace, DiskRefusalIsCountedNotHidden) {
  std::string error;
  // Opening /dev/full succeeds, but every write to it fails with no space left. Starting therefore
  // works and every event is refused later.
  ASSERT_TRUE(startTrace("/dev/full", &error)) << error;
  os_log_t log = os_log_create("com.nerio.test", "full");
  for (int i = 0; i < 10; ++i) os_signpost_event_emit(log, 1, "lost");
  const TraceSummary summary = stopTrace();
  // Nothing reached the file, and the at least ten emitted events are counted as lost rather than
  // dropped silently.
  EXPECT_EQ(summary.events, 0u);
  EXPECT_GE(summary.lostEvents, 10u);
}

TEST(Trace, AKilledWriterLeavesWholeEvents) {
  TraceFile file("killed");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes until killed, from two threads, with texts long enough to cross many pages.
    if (!startTrace(file.path)) ::_exit(3);
    os_log_t log = os_log_create("com.nerio.test", "killed");
    // Each writer loops forever, so the child ends only by the SIGKILL below.
    auto writer = [log](os_signpost_id_t base) {
      const std::string message(400, 'm');
      for (os_signpost_id_t i = base;; ++i) {
        os_signpost_interval_begin(log, i, "work", message);
        os_signpost_interval_end(log, i, "work", message);
      }
    };
    // The second thread's ids start at 1<<30, far from the first writer's ids starting at 1.
    std::thread other(writer, 1u << 30);
    // The child's main thread writes too, so control never returns to the test framework in the
    // child.
    writer(1);
  }
  struct stat info {};
  // The parent polls for up to 2000 times 5 ms, about 10 s, until the file passes 2 MiB (2<<20
  // bytes).
  for (int i = 0; i < 2000; ++i) {
    if (::stat(file.path.c_str(), &info) == 0 && info.st_size > (2 << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must have died by the signal. A normal exit, such as code 3, means the trace never
  // started.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The size from the last stat must be over 1 MiB; otherwise the poll timed out with little
  // written.
  ASSERT_GT(info.st_size, 1 << 20) << "the writer did not get going";

  const std::string text = readFile(file.path);
  EXPECT_NE(text.back(), ']');
  // The kill must have landed between whole records: the file ends in a separator or blank, not
  // inside an event.
  EXPECT_TRUE(text.ends_with(",\n") || text.back() == ' ' || text.back() == '\n');
  // parseTrace repairs the open array before parsing it.
  auto events = parseTrace(text, true);
  ASSERT_TRUE(events) << "the viewers' repair of a killed trace does not parse";
  std::size_t work = 0;
  for (const Event& event : *events) {
    if (event.ph != "X") continue;
    ++work;
    EXPECT_EQ(event.name, "work");
    // Every surviving message is the full 400 characters, so no record was torn in the middle of
    // its text.
    EXPECT_EQ(trace_test::argText(event, "message").size(), 400u);
  }
  EXPECT_GT(work, 1000u);
}

TEST(Trace, TheEnvironmentStartsATraceThatEndsAtExit) {
  // The same test runs twice. The parent forks and re-executes the binary with the environment
  // set, and that child takes this branch.
  if (std::getenv("NRX_TRACE_TEST_CHILD") != nullptr) {
    // The child: the trace was started by the library's loading.
    ASSERT_TRUE(isTracing());
    os_log_t log = os_log_create("com.nerio.test", "environment");
    os_signpost_interval_begin(log, 3, "from-environment");
    os_signpost_interval_end(log, 3, "from-environment");
    return;  // exits normally, without stopping the trace
  }
  TraceFile file("environment");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child re-runs this binary with only this test selected and with NRX_TRACE naming the file.
  // /proc/self/exe is Linux's link to the running executable, and exit 127 means exec failed.
  if (child == 0) {
    ::setenv("NRX_TRACE", file.path.c_str(), 1);
    ::setenv("NRX_TRACE_TEST_CHILD", "1", 1);
    ::execl("/proc/self/exe", "test_oslog",
            "--gtest_filter=Trace.TheEnvironmentStartsATraceThatEndsAtExit", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A zero exit means the child's own test run passed, including its check that tracing was on.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string text = readFile(file.path);
  // The file is closed with "]\n" even though the child never called stopTrace and only exited.
  ASSERT_TRUE(text.ends_with("]\n")) << text;
  auto events = parseTrace(text, false);
  ASSERT_TRUE(events);
  EXPECT_EQ(std::count_if(events->begin(), events->end(),
                          [](const Event& e) { return e.name == "from-environment"; }),
            1);
}

// dladdr finds the shared object holding os_signpost_interval_begin, and readelf -n lists its ELF
// notes. There, static probes appear as Provider, Name and Semaphore lines.
TEST(Trace, ProbesAreListedInTheLibraryNotes) {
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&os_signpost_interval_begin), &info), 0);
  const std::string command = std::string("readelf -n '") + info.dli_fname + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string notes;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
    notes.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  // A failing command with no output means readelf is missing, which skips the test instead of
  // failing it.
  if (status != 0 && notes.empty()) GTEST_SKIP() << "readelf is not installed";
  for (const char* probe : {"signpost_event", "interval_begin", "interval_end"}) {
    const auto at = notes.find(std::string("Name: ") + probe);
    ASSERT_NE(at, std::string::npos) << probe;
    // readelf prints the provider before the probe name, so the search runs backward from the
    // name.
    const auto provider = notes.rfind("Provider: ", at);
    // 22 is the length of "Provider: nrfoundation": 10 characters of label plus 12 of name.
    EXPECT_EQ(notes.compare(provider, 22, "Provider: nrfoundation"), 0) << probe;
    // The probe carries a semaphore, so a listener can be noticed.
    const auto semaphore = notes.find("Semaphore: ", at);
    ASSERT_NE(semaphore, std::string::npos);
    // 29 is the length of "Semaphore: " plus "0x" and 16 zeros. The address must not be zero.
    EXPECT_NE(notes.compare(semaphore, 29, "Semaphore: 0x0000000000000000"), 0) << probe;
  }
}

TEST(Trace, WorkOfNamedQueuesIsAnIntervalOnTheQueueTrack) {
  TraceFile file("queues");
  ASSERT_TRUE(startTrace(file.path));
  os_log_t log = os_log_create("com.nerio.test", "queues");
  auto decoder = dispatch_queue_create("com.nerio.test.decoder", DISPATCH_QUEUE_SERIAL);
  auto uploader = dispatch_queue_create("com.nerio.test.uploader", DISPATCH_QUEUE_SERIAL);
  auto workers = dispatch_queue_create("com.nerio.test.workers", DISPATCH_QUEUE_CONCURRENT);
  constexpr int kItems = 20;
  for (int i = 0; i < kItems; ++i) {
    // Each of the three queues gets the same 20 items, with signpost ids 1 to 20.
    for (const auto* queue : {&decoder, &uploader, &workers}) {
      dispatch_async(*queue, [log, i] {
        os_signpost_interval_begin(log, static_cast<os_signpost_id_t>(i + 1), "inside");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        os_signpost_interval_end(log, static_cast<os_signpost_id_t>(i + 1), "inside");
      });
    }
  }
  // The barrier waits for every earlier item on the concurrent queue, and each sync waits for the
  // items queued before it on its serial queue. All work is therefore done before the trace stops.
  dispatch_barrier_sync(workers, [] {});
  dispatch_sync(decoder, [] {});
  dispatch_sync(uploader, [] {});
  const TraceSummary summary = stopTrace();
  EXPECT_EQ(summary.lostEvents, 0u);

  auto events = parseTrace(readFile(file.path), false);
  ASSERT_TRUE(events);
  std::map<std::int64_t, std::string> trackNames;
  std::map<std::string, std::vector<const Event*>> itemsByQueue;
  for (const Event& event : *events) {
    if (event.ph == "M" && event.name == "thread_name") {
      trackNames[event.tid] = trace_test::argText(event, "name");
    } else if (event.ph == "X" && event.cat == "dispatch") {
      itemsByQueue[event.name].push_back(&event);
      // Each item's args must hold a delay_us that is not negative.
      EXPECT_TRUE(event.args && nrx_containsKey(event.args, "delay_us"));
      EXPECT_GE(nrx_doubleForKey(event.args, "delay_us", -1), 0);
    }
  }
  for (const char* label : {"com.nerio.test.decoder", "com.nerio.test.uploader"}) {
    const auto& items = itemsByQueue[label];
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems)) << label;
    // A serial queue's items share one track named after the queue, and never overlap there.
    for (const Event* item : items) {
      EXPECT_EQ(item->tid, items.front()->tid);
      EXPECT_EQ(trackNames[item->tid], label);
    }
    // expectNested accepts slices that are disjoint or nested. Items of a serial queue run one
    // after another, so a partial overlap fails here.
    expectNested(items);
  }
  // A concurrent queue's items overlap: each is on the thread that ran it, a thread's track.
  const auto& concurrent = itemsByQueue["com.nerio.test.workers"];
  EXPECT_EQ(concurrent.size(), static_cast<std::size_t>(kItems));
  // Items of the concurrent queue sit on the tracks of the threads that ran them, so no track
  // bears the queue's label.
  for (const Event* item : concurrent) EXPECT_NE(trackNames[item->tid], "com.nerio.test.workers");
}

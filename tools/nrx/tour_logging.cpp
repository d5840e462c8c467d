// SPDX-License-Identifier: MIT
// `nrx tour`: a logger with a prefix and context, a delegate, and an interval report.
#include <NRFoundation/Logging.h>
#include <NRFoundation/Platform.h>
#include <NRFoundation/logging/LogMacros.h>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tours.h"

using namespace nrx::platform;

namespace {

// A delegate that takes only "logger:sendMessage:type:" and prints what it receives.
class PrintingDelegate : public NSObject {
  NRX_OBJECT_WITH_METHODS(PrintingDelegate, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "logger:sendMessage:type:", &PrintingDelegate::sendMessage);
  }
  void sendMessage(const Ref<NRXOSLogger>&, const Ref<NSString>& text, std::int64_t type) {
    std::printf("  delegate got (type %lld):\n", static_cast<long long>(type));
    std::string_view rest = text->utf8();
    for (std::size_t at; (at = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(at + 1)) {
      std::printf("    | %.*s\n", static_cast<int>(at), rest.data());
    }
    std::printf("    | %.*s\n", static_cast<int>(rest.size()), rest.data());
    if (++received >= expected) done.set_value();
  }
  int received = 0;
  int expected = 2;
  std::promise<void> done;
};

// Some work for the timeline of a traced tour, on the main thread, two more threads and a serial
// queue: batches of steps of different lengths, a point event per step, and an activity that links
// the threads' first batch.
// One batch of five steps of different lengths, with a point event per step. A function of its
// own (not a lambda), so that the records' function name says where they come from.
void runBatch(const Ref<NRXOSLogger>& logger, int worker, int batch) {
  auto batchID = logger->makeSignpostID();
  NRX_INTERVAL_BEGIN(logger, "batch", batchID, "worker %d batch %d", worker, batch);
  for (int step = 0; step < 5; ++step) {
    auto stepID = logger->makeSignpostID();
    NRX_INTERVAL_BEGIN(logger, "step", stepID, "step %d", step);
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (1 + (step + worker) % 4)));
    NRX_SIGNPOST_EVENT(logger, "tick", stepID);
    NRX_INTERVAL_END(logger, "step", stepID);
  }
  NRX_INTERVAL_END(logger, "batch", batchID);
}

// One work item of the decoder queue.
void decodeFrame(const Ref<NRXOSLogger>& logger, int frame) {
  auto id = logger->makeSignpostID();
  NRX_INTERVAL_BEGIN(logger, "decode", id, "frame %d", frame);
  std::this_thread::sleep_for(std::chrono::microseconds(400 + 150 * (frame % 3)));
  NRX_INTERVAL_END(logger, "decode", id);
}

void tourTimeline(const Ref<NRXOSLogger>& logger) {
  auto activity = os_activity_create("tour");
  // Batches of steps: the main thread runs worker 0's share itself, two threads the rest.
  auto work = [&](int worker) {
    for (int batch = 0; batch < 4; ++batch) {
      auto run = [&] { runBatch(logger, worker, batch); };
      if (batch == 0) {
        os_activity_apply(activity.get(), run);
      } else {
        run();
      }
    }
  };
  std::vector<std::thread> workers;
  for (int worker = 1; worker < 3; ++worker) {
    workers.emplace_back([&, worker] {
      const std::string name = "tour-worker-" + std::to_string(worker);
      pthread_setname_np(pthread_self(), name.c_str());
      work(worker);
    });
  }
  // A named serial queue: each of its work items is an interval on the queue's own track.
  auto decoder = dispatch_queue_create("com.nerio.nrx.tour.decoder", DISPATCH_QUEUE_SERIAL);
  for (int frame = 0; frame < 12; ++frame) {
    dispatch_async(decoder, [logger, frame] { decodeFrame(logger, frame); });
  }
  work(0);
  for (auto& worker : workers) worker.join();
  dispatch_sync(decoder, [] {});
  std::printf("  three threads ran 4 batches of 5 steps; a serial queue decoded 12 frames\n");
}

}  // namespace

void tourLogging() {
  std::printf("\nLogging\n-------\n");
  // Records go to standard error; the delegate prints here on standard output.
  NRXOSLoggerSetEnableLog(false);
  auto logger = NRXOSLogger::initWithSubsystem("com.nerio.nrx", "tour");
  logger->setPrefix("[tour]");
  logger->setShouldNotifyMessageSynchronously(true);
  auto delegate = std::make_shared<PrintingDelegate>();
  auto finished = delegate->done.get_future();
  logger->addDelegate(delegate);

  logger->error("disk almost full",
                NRXOSContext::file("tour_logging.cpp", "tourLogging", __LINE__, "free=3%"));

  const bool traced = NRXOSLoggerIsInstrumentsRecording();
  if (traced) {
    // Under `nrx --trace FILE tour` the intervals go to the trace, not to the delegate.
    delegate->expected = 1;
    std::printf("  (a trace is being written: the intervals below go to it)\n");
    tourTimeline(logger);
  }

  auto id = logger->makeSignpostID();
  logger->_beginIntervalWithName(
      "load", id, NRXOSContext::file("tour_logging.cpp", "tourLogging", __LINE__, ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  logger->_endIntervalWithName("load", id,
                               NRXOSContext::file("tour_logging.cpp", "tourLogging", __LINE__, ""));
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    std::printf("  (the interval report did not arrive)\n");
  }
  logger->removeDelegate(delegate);
}

// SPDX-License-Identifier: MIT
// `nrx tour`: a logger with a prefix and context, a delegate, and an interval report.
#include <NRFoundation/Logging.h>
#include <NRFoundation/Platform.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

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

// SPDX-License-Identifier: MIT
// Logging: a logger with a subsystem, a category and a prefix; the call-site macros; and a delegate
// that receives every composed message (to forward it to a crash reporter, a file, a test).
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A delegate implements only the operations it wants; the compiler checks their signatures.
class Collector : public NRXOSLoggerDelegate<Collector> {
  NRX_OBJECT_WITH_METHODS(Collector, NRXOSLoggerDelegate<Collector>)

 public:
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>& text, NRXOSLogType type) {
    lines.push_back(std::to_string(type) + " " + text->UTF8String());
  }
  std::vector<std::string> lines;
};

}  // namespace

int main() {
  // Records go to the unified log (readable lines on standard error here) once switched on.
  NRXOSLoggerSetEnableLog(true);

  auto logger = NRXOSLogger::initWithSubsystem("com.example.app", "network");
  logger->setPrefix("[net]");
  auto collector = std::make_shared<Collector>();
  logger->addDelegate(collector);                     // held weakly: keep `collector` alive
  logger->setShouldNotifyMessageSynchronously(true);  // delegates run on this thread

  // The macros add the file, function and line; the format is type-checked.
  NRX_LOG_INFO(logger, "connected to %@ in %d ms", NSSTR("example.org"), 42);
  NRX_LOG_ERROR(logger, "upload of %@ failed: %d", NSSTR("photo.jpg"), 503);
  logger->debug("a plain message, no call site");

  logger->removeDelegate(collector);
  for (const auto& line : collector->lines) std::printf("delegate: %s\n", line.c_str());
  // Three messages reached the delegate, with the prefix in front of each.
  return collector->lines.size() == 3 &&
                 collector->lines[1].find("[net] upload of photo.jpg failed: 503") !=
                     std::string::npos
             ? 0
             : 1;
}

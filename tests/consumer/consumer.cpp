// SPDX-License-Identifier: MIT
// A program outside the tree, built against the library as a host builds it.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>

namespace {

class Observer : public NRXOSLoggerDelegate<Observer> {
  NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)

 public:
  // This records each message the logger hands over; with synchronous notification set below, last
  // is filled before NRX_LOG_INFO returns.
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>& text, NRXOSLogType) {
    last = text;
  }
  Ref<NSString> last;
};

}  // namespace

int main() {
  if (NRFoundationVersionNumber != 1.0) return 1;
  auto text =
      NSString::stringWithFormat("%@ %.1f", NSSTR("NRFoundation"), NRFoundationVersionNumber);
  auto logger = NRXOSLogger::initWithCategory("consumer");
  auto observer = std::make_shared<Observer>();
  logger->addDelegate(observer);
  logger->setShouldNotifyMessageSynchronously(true);
  NRX_LOG_INFO(logger, "%@", text);
  // Fails unless a message arrived and it is an NSString.
  if (observer->last == nullptr || nrx_cast<NSString>(Ref<NSObject>(observer->last)) == nullptr) {
    return 1;
  }
  std::printf("consumer linked %s\n", text->UTF8String());
  // "NRFoundation 1.0" has 16 characters: 12 for the name, one space, and three from %.1f.
  return text->length() == 16 ? 0 : 1;
}

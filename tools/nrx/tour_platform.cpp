// SPDX-License-Identifier: MIT
// `nrx tour`: the object model, the runtime and the queues.
#include <NRFoundation/NRFoundation.h>
#include <NRFoundation/concurrency/DispatchQueue.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tours.h"

using namespace nrx::platform;

namespace {

// Implements "greet:" and forwards everything else to a printer.
class Greeter : public NSObject {
  NRX_OBJECT_WITH_METHODS(Greeter, NSObject)

 public:
  // Only "greet:" is bound to a member function. Any other selector sent to a Greeter has no
  // method and reaches forwardInvocation.
  static void registerMethods(Class cls) { class_registerMethod(cls, "greet:", &Greeter::greet); }
  Ref<NSString> greet(const Ref<NSString>& who) {
    return NSString::stringWithFormat("hello, %@", who);
  }
  // Receives sends for which no method is registered. It only prints the selector name and the
  // argument count the invocation reports, and it returns nothing to the sender.
  void forwardInvocation(NSInvocation& invocation) override {
    std::printf("  forwarded: %s with %zu argument(s)\n", sel_getName(invocation.selector()),
                invocation.argumentCount());
  }
};

}  // namespace

void tourObjects() {
  std::printf("\nObject model\n------------\n");
  // The escaped bytes make the string's UTF-16 length differ from its UTF-8 byte count, and both
  // numbers are printed.
  auto smile = NSString::stringWithUTF8String("smile \xF0\x9F\x98\x80");
  std::printf("  \"%s\" has %zu UTF-16 units in %zu UTF-8 bytes\n", smile->UTF8String(),
              smile->length(), smile->lengthOfUTF8Bytes());
  // A literal format is checked when compiled; this one is not a literal, so its misfit (%d given
  // text) is caught at run time and printed as a marker.
  const std::string_view runtimeFormat = "%@ | %5.2f | %#x | %p | %d";
  // The last conversion is %d but its argument is the text "oops". Because the format is not a
  // literal, that mismatch surfaces in the output rather than at compile time.
  std::printf("  %s\n", NSString::stringWithFormat(runtimeFormat, NSSTR("fmt"), 3.14159, 255,
                                                   static_cast<void*>(nullptr), "oops")
                            ->UTF8String());

  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(4);
  // The key is an integer NSNumber 1, and the value is "one".
  dictionary->setObject(NSSTR("one"), NSNumber::numberWithInt(1));
  // The lookup uses the double 1.0, to show whether number keys of different kinds compare equal.
  auto found = dictionary->objectForKey(NSNumber::numberWithDouble(1.0));
  std::printf("  key 1 (int) found with 1.0 (double): %s\n",
              found ? found->description()->UTF8String() : "(absent)");
  std::printf("  %s\n", dictionary->description()->UTF8String());

  auto greeter = std::make_shared<Greeter>();
  // The template argument of objc_msgSend is the return type of the send.
  std::printf("  %s\n", objc_msgSend<Ref<NSString>>(greeter, "greet:", NSSTR("nrx"))->UTF8String());
  // No method is registered for "wave:times:", so this send goes to Greeter::forwardInvocation.
  objc_msgSend(greeter, "wave:times:", NSSTR("hand"), std::int64_t{3});
}

void tourQueues() {
  std::printf("\nQueues\n------\n");
  auto queue = NRXDispatchQueue::serialQueueWithDesc("tour", nullptr);
  std::vector<std::string> steps;
  queue->runSync([&] {
    steps.push_back("outer task");
    // A runSync on the queue it is already running on runs its block at once rather than waiting
    // for itself. The step text records this.
    queue->runSync([&] { steps.push_back("nested runSync ran at once"); });
    queue->tryRunSync([&] { steps.push_back("nested tryRunSync ran at once"); });
    // Only queued here. It runs after the outer block returns, so its step comes last.
    queue->runAsync([&] { steps.push_back("runAsync ran after the outer task"); });
  });
  // An empty synchronous block on the serial queue runs after the queued async block. That way
  // `steps`, which the async block captures by reference, is complete before it is printed.
  queue->runSync([] {});
  for (const auto& step : steps) std::printf("  %s\n", step.c_str());
  std::printf("  queue \"%s\", shared global wrapper \"%s\"\n", queue->name()->UTF8String(),
              NRXDispatchQueue::global()->name()->UTF8String());
}

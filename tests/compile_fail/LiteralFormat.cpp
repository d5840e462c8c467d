// SPDX-License-Identifier: MIT
// Literal formats are checked against their arguments at compile time. NRX_CASE picks one call;
// case 0 holds calls that fit (and formats that are not literals, checked at run time) and must
// compile.
#include <NRFoundation/Logging.h>
#include <NRFoundation/platform/NSString.h>

#include <string>

int main() {
  const nrx::Ref<NSString> name = NSSTR("name");
  const char* runtimeFormat = "%d";
#if NRX_CASE == 0
  const std::string text = "text";
  NSLog("%@ %s %d %5.*f %p %c %%", name, text, 1, 2, 3.0, &text, 'x');
  NSLog("%2$@ %1$lld", 1LL, name);
  NSLog(runtimeFormat, "a misfit here prints a marker at run time");
  auto logger = NRXOSLogger::initWithSubsystem("com.example", "check");
  logger->errorWithFormat("%@ failed %u times", name, 3u);
  return NSString::stringWithFormat("%@", name) ? 0 : 1;
#elif NRX_CASE == 1
  NSLog("value %d", runtimeFormat);  // an integer conversion given text
#elif NRX_CASE == 2
  return NSString::stringWithFormat("%@ and %@", name) ? 0 : 1;  // a conversion without argument
#elif NRX_CASE == 3
  auto logger = NRXOSLogger::initWithSubsystem("com.example", "check");
  logger->infoWithFormat("%f", 1);  // a floating-point conversion given an integer
#elif NRX_CASE == 4
  NSLog("%s", NSNumber::numberWithInt(1));  // text conversion given a number object
#endif
  return 0;
}

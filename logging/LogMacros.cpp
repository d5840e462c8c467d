// The call-site contexts of the logging macros.
#include <NRFoundation/logging/LogMacros.h>

namespace nrx::logging_detail {

nrx::Ref<NRXOSContext> callSite(const char* file, const char* function, int line) {
  return NRXOSContext::file(file, function, line, nullptr);
}

}  // namespace nrx::logging_detail

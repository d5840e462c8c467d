// SPDX-License-Identifier: MIT
// The call-site contexts of the logging macros.
#include <NRFoundation/logging/LogMacros.h>

namespace nrx::logging_detail {

// A call-site context with no metadata; the file, function and line come straight from the macro's
// arguments.
nrx::Ref<NRXOSContext> callSite(const char* file, const char* function, int line) {
  return NRXOSContext::file(file, function, line, nullptr);
}

void recordSignpostText(const NRXOSLogger& logger, int kind, nrx::NSStringArg name,
                        const nrx::Ref<NRXOSSignpostID>& identifier, nrx::NSStringArg metadata) {
  // An absent name or a null identifier emits nothing, for every kind.
  if (name.isAbsent() || identifier == nullptr) return;
  const auto id = identifier->rawValue();
  // kind 0 emits an event and 1 begins an interval. Any other value ends an interval, so 2 and -1
  // both take the end branch.
  switch (kind) {
    case 0:
      nrx::platform::os_signpost_event_emit(logger.log(), id, name.utf8(), metadata.utf8());
      break;
    case 1:
      nrx::platform::os_signpost_interval_begin(logger.log(), id, name.utf8(), metadata.utf8());
      break;
    default:
      nrx::platform::os_signpost_interval_end(logger.log(), id, name.utf8(), metadata.utf8());
      break;
  }
}

}  // namespace nrx::logging_detail

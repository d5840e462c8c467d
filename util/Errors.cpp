// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/util/Archiving.h>

const char* const kNRXNSKeyedArchiverDomain = "NRXNSKeyedArchiverDomain";
const char* const kNRXNSKeyedUnarchiverDomain = "NRXNSKeyedUnarchiverDomain";

Ref<NSError> nrx_errorWithDomain(NSStringArg domain, std::int64_t code, NSStringArg message,
                                 const Ref<NSError>& underlyingError) {
  Ref<NSDictionary> userInfo;
  // The dictionary is built only when a message is present; otherwise the error carries no user
  // info, and an underlying error passed alone is not recorded.
  if (!message.isAbsent()) {
    auto info = NSMutableDictionary::dictionary();
    info->setObject(message.string(), NSLocalizedDescriptionKey);
    if (underlyingError) info->setObject(underlyingError, NSUnderlyingErrorKey);
    // The copy is cast back to NSDictionary, so the error keeps a separate copy of the entries
    // rather than the mutable dictionary built here.
    userInfo = nrx_cast<NSDictionary>(info->copy());
  }
  return NSError::errorWithDomain(domain, code, userInfo);
}

Ref<NSError> nrx_errorWithError(const Ref<NSError>& error, const Ref<NSError>& underlyingError) {
  // An absent error raises a weak assertion through the shared handler, if one is installed, and
  // yields null instead of an error.
  if (!error) {
    if (NRXAssertionHandler* handler = gNRXSharedAssertionHandler.load(std::memory_order_acquire)) {
      handler->weakAssertInMethod("+[NSError(NRXExtension) nrx_errorWithError:underlyingError:]",
                                  "NSError+NRXExtension", __LINE__, "[NRX] `error` is false.");
    }
    return nullptr;
  }
  // The original's user info is copied whole, so its description and other entries survive, and a
  // given underlying error replaces any already there. Domain and code carry over unchanged.
  auto info = NSMutableDictionary::dictionaryWithDictionary(error->userInfo());
  if (underlyingError) info->setObject(underlyingError, NSUnderlyingErrorKey);
  return NSError::errorWithDomain(error->domain(), error->code(),
                                  nrx_cast<NSDictionary>(info->copy()));
}

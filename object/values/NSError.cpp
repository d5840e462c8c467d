// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSError.h>

#include "object/Make.h"
#include "object/values/NumberText.h"

#include <algorithm>
#include <vector>

using nrx::platform::values::mixHash;

// The getters below look entries up in the user info dictionary by these key strings; the three
// domain strings are ordinary values a caller may pass as a domain.
const char* const NSLocalizedDescriptionKey = "NSLocalizedDescription";
const char* const NSUnderlyingErrorKey = "NSUnderlyingError";
const char* const NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
const char* const NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
const char* const NSLocalizedFailureErrorKey = "NSLocalizedFailure";
const char* const NSDebugDescriptionErrorKey = "NSDebugDescription";
const char* const NSFilePathErrorKey = "NSFilePath";
const char* const NSStringEncodingErrorKey = "NSStringEncodingErrorKey";

const char* const NSCocoaErrorDomain = "NSCocoaErrorDomain";
const char* const NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
const char* const NSOSStatusErrorDomain = "NSOSStatusErrorDomain";

// A null domain becomes an empty string, so description() and hash() can dereference domain_
// without checking it.
NSError::NSError(nrx::Passkey, Ref<NSString> domain, std::int64_t code, Ref<NSDictionary> userInfo)
    : domain_(domain ? std::move(domain) : NSString::string()),
      code_(code),
      userInfo_(std::move(userInfo)) {}

Ref<NSError> NSError::errorWithDomain(NSStringArg domain, std::int64_t code,
                                      const Ref<NSDictionary>& userInfo) {
  // The error keeps what copy() returns for the caller's dictionary, cast back to NSDictionary,
  // rather than the caller's own pointer; a null dictionary stays null.
  Ref<NSDictionary> info =
      userInfo ? std::static_pointer_cast<NSDictionary>(userInfo->copy()) : nullptr;
  return nrx::make<NSError>(NSString::stringWithString(domain), code, std::move(info));
}

Ref<NSString> NSError::stringForKey(const char* key) const {
  // Gives null when there is no user info dictionary; otherwise the entry under the key is passed
  // through nrx_cast as an NSString.
  return userInfo_ ? nrx_cast<NSString>(userInfo_->objectForKey(key)) : nullptr;
}

Ref<NSString> NSError::localizedDescription() const {
  if (Ref<NSString> text = stringForKey(NSLocalizedDescriptionKey)) return text;
  // The fallback is built from domain and code. For example, domain "NSPOSIXErrorDomain" with code
  // 2 gives "The operation couldn’t be completed. (NSPOSIXErrorDomain error 2.)". The code is
  // widened to long long to match %lld.
  return NSString::stringWithFormat("The operation couldn\u2019t be completed. (%@ error %lld.)",
                                    domain_, static_cast<long long>(code_));
}

Ref<NSString> NSError::localizedFailureReason() const {
  return stringForKey(NSLocalizedFailureReasonErrorKey);
}

Ref<NSString> NSError::localizedRecoverySuggestion() const {
  return stringForKey(NSLocalizedRecoverySuggestionErrorKey);
}

Ref<NSError> NSError::underlyingError() const {
  return userInfo_ ? nrx_cast<NSError>(userInfo_->objectForKey(NSUnderlyingErrorKey)) : nullptr;
}

// The text is `Error Domain=D Code=N "text"`, followed by ` UserInfo={k=v, k=v}` only when the
// user info dictionary has entries.
Ref<NSString> NSError::description() const {
  std::string out = "Error Domain=";
  out += domain_->utf8();
  out += " Code=" + std::to_string(code_) + " \"";
  out += localizedDescription()->utf8();
  out += '"';
  if (userInfo_ && userInfo_->count() > 0) {
    std::vector<Ref<NSObject>> keys = userInfo_->allKeys()->objects();
    // The comparator below static_casts both keys to NSString, so sorting happens only when every
    // key is a string; mixed keys keep the order allKeys gives.
    bool allStrings = std::all_of(keys.begin(), keys.end(), [](const Ref<NSObject>& key) {
      return dynamic_cast<const NSString*>(key.get()) != nullptr;
    });
    if (allStrings) {
      std::stable_sort(
          keys.begin(), keys.end(), [](const Ref<NSObject>& a, const Ref<NSObject>& b) {
            return static_cast<const NSString&>(*a).compare(static_cast<const NSString*>(b.get())) <
                   0;
          });
    }
    out += " UserInfo={";
    bool first = true;
    for (const Ref<NSObject>& key : keys) {
      if (!first) out += ", ";
      first = false;
      out += key->description()->utf8();
      out += '=';
      Ref<NSObject> value = userInfo_->objectForKey(key);
      // A nested error is printed as its address followed by its own full description in braces,
      // so a chain of underlying errors is printed recursively.
      if (auto error = nrx_cast<NSError>(value)) {
        out += NSString::stringWithFormat("%p {", static_cast<const void*>(error.get()))->utf8();
        out += error->description()->utf8();
        out += '}';
      } else if (value) {
        Ref<NSString> text = value->description();
        out += text ? text->utf8() : "(null)";
      }
    }
    out += '}';
  }
  return NSString::make(out);
}

std::size_t NSError::hash() const {
  // Only code and domain enter the hash, and both must match for isEqualToObject to succeed, so
  // equal errors always hash alike whatever their user info.
  return mixHash(static_cast<std::uint64_t>(code_) ^ domain_->hash());
}

bool NSError::isEqualToObject(const NSObject& other) const {
  auto* error = dynamic_cast<const NSError*>(&other);
  if (error == nullptr || error->code_ != code_ || !error->domain_->isEqual(domain_)) return false;
  // No information dictionary and an empty one say the same.
  bool empty = !userInfo_ || userInfo_->count() == 0;
  bool otherEmpty = !error->userInfo_ || error->userInfo_->count() == 0;
  // When either side is empty, the errors match only if both are empty; otherwise the dictionaries
  // themselves are compared.
  if (empty || otherEmpty) return empty == otherEmpty;
  return userInfo_->isEqual(error->userInfo_);
}

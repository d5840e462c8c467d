// SPDX-License-Identifier: MIT
// NSError: an immutable error value with a domain (text), a signed 64-bit code and an optional
// information dictionary, plus the platform's well-known information keys and domains.
//
// The information dictionary is copied when the error is made, so later changes to a mutable
// dictionary do not reach the error. An error made without one has none: `userInfo()` is absent.
// The localized description is the string under NSLocalizedDescriptionKey, or else the platform's
// default "The operation couldn’t be completed. (Domain error 7.)". The description is the
// platform's "Error Domain=Domain Code=7 \"message\" UserInfo={key=value, ...}", the last part only
// when the information dictionary has entries (listed in ascending key order when every key is a
// string).
//
// Thread safety: an NSError is immutable and safe to share between threads.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstdint>

/// Information keys: the message, the error this one wraps, and the platform's other common keys.
NRX_EXPORT extern const char* const NSLocalizedDescriptionKey;         // "NSLocalizedDescription"
NRX_EXPORT extern const char* const NSUnderlyingErrorKey;              // "NSUnderlyingError"
NRX_EXPORT extern const char* const NSLocalizedFailureReasonErrorKey;  // "NSLocalizedFailureReason"
NRX_EXPORT extern const char* const
    NSLocalizedRecoverySuggestionErrorKey;                       // "NSLocalizedRecoverySuggestion"
NRX_EXPORT extern const char* const NSLocalizedFailureErrorKey;  // "NSLocalizedFailure"
NRX_EXPORT extern const char* const NSDebugDescriptionErrorKey;  // "NSDebugDescription"
NRX_EXPORT extern const char* const NSFilePathErrorKey;          // "NSFilePath"
NRX_EXPORT extern const char* const NSStringEncodingErrorKey;    // "NSStringEncodingErrorKey"

/// Domains of the platform's own errors.
NRX_EXPORT extern const char* const NSCocoaErrorDomain;     // "NSCocoaErrorDomain"
NRX_EXPORT extern const char* const NSPOSIXErrorDomain;     // "NSPOSIXErrorDomain"
NRX_EXPORT extern const char* const NSOSStatusErrorDomain;  // "NSOSStatusErrorDomain"

/// An error value: a domain, a signed 64-bit code and an information dictionary.
class NRX_EXPORT NSError : public NSObject {
  NRX_OBJECT(NSError, NSObject)

 public:
  /// A new error. An absent domain is taken as the empty text; `userInfo` is copied (absent stays
  /// absent).
  static nrx::Ref<NSError> errorWithDomain(nrx::NSStringArg domain, std::int64_t code,
                                           const nrx::Ref<NSDictionary>& userInfo = nullptr);

  /// The error's domain (never absent; empty when made with an absent one).
  nrx::Ref<NSString> domain() const { return domain_; }
  /// The error's code within its domain.
  std::int64_t code() const { return code_; }
  /// The information dictionary; absent when the error was made without one.
  nrx::Ref<NSDictionary> userInfo() const { return userInfo_; }
  /// The string under NSLocalizedDescriptionKey, or the platform's default text.
  nrx::Ref<NSString> localizedDescription() const;
  /// The string under NSLocalizedFailureReasonErrorKey; absent when none.
  nrx::Ref<NSString> localizedFailureReason() const;
  /// The string under NSLocalizedRecoverySuggestionErrorKey; absent when none.
  nrx::Ref<NSString> localizedRecoverySuggestion() const;
  /// The error under NSUnderlyingErrorKey; absent when none.
  nrx::Ref<NSError> underlyingError() const;

  nrx::Ref<NSString> description() const override;
  std::size_t hash() const override;
  bool isCopyable() const override { return true; }
  nrx::Ref<NSObject> copy() const override { return ref(); }

  /// Only the library holds the key (see Passkey.h); use the factory.
  NSError(nrx::Passkey, nrx::Ref<NSString> domain, std::int64_t code,
          nrx::Ref<NSDictionary> userInfo);

 protected:
  /// Equal when domain, code and information dictionary are equal.
  bool isEqualToObject(const NSObject& other) const override;

 private:
  nrx::Ref<NSString> stringForKey(const char* key) const;

  nrx::Ref<NSString> domain_;
  std::int64_t code_;
  nrx::Ref<NSDictionary> userInfo_;
};

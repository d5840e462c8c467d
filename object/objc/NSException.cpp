// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSException.h>

// Each exception name's text equals its identifier.
const char* const NSInvalidArgumentException = "NSInvalidArgumentException";
const char* const NSRangeException = "NSRangeException";
const char* const NSInternalInconsistencyException = "NSInternalInconsistencyException";
const char* const NSGenericException = "NSGenericException";

NSException::NSException(NSStringArg name, NSStringArg reason, Ref<NSDictionary> userInfo)
    : name_(NSString::stringWithString(name)),
      reason_(NSString::stringWithString(reason)),
      userInfo_(std::move(userInfo)) {}

// The copy shares the same name, reason and userInfo objects as `other`.
NSException::NSException(const NSException& other)
    : NSObject(other),
      std::exception(other),
      name_(other.name_),
      reason_(other.reason_),
      userInfo_(other.userInfo_) {}

NSException::~NSException() = default;

Ref<NSException> NSException::exceptionWithName(NSStringArg name, NSStringArg reason,
                                                Ref<NSDictionary> userInfo) {
  // Uses std::make_shared rather than nrx::make, so the exception comes from the heap even inside
  // a document arena.
  return std::make_shared<NSException>(name, reason, std::move(userInfo));
}

const char* NSException::what() const noexcept {
  // Without a reason, this returns an empty C string rather than null.
  return reason_ ? reason_->utf8().data() : "";
}

Ref<NSString> NSException::description() const {
  // Without a reason, the description is an empty string.
  return reason_ ? reason_ : NSString::string();
}

// SPDX-License-Identifier: MIT
// NSException: the platform's exception, raised as a C++ exception.
//
// An exception has a name (NSInvalidArgumentException, NSRangeException,
// NSInternalInconsistencyException, ...), a reason and an optional information dictionary. It is
// thrown by value and caught as `const NSException&`; it is also a std::exception whose what() is
// the reason. Uncaught, it ends the process, as on the platform.
//
// Thread safety: an exception is an immutable value once raised.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

#include <exception>
#include <string>

class NSDictionary;

/// The names of the platform's exceptions that the library raises.
NRX_EXPORT extern const char* const NSInvalidArgumentException;
NRX_EXPORT extern const char* const NSRangeException;
NRX_EXPORT extern const char* const NSInternalInconsistencyException;
NRX_EXPORT extern const char* const NSGenericException;

/// An exception of the object model, with a name and a reason; thrown as a C++ exception.
class NRX_EXPORT NSException : public NSObject, public std::exception {
  NRX_OBJECT(NSException, NSObject)

 public:
  NSException(nrx::NSStringArg name, nrx::NSStringArg reason,
              nrx::Ref<NSDictionary> userInfo = nullptr);
  NSException(const NSException& other);
  ~NSException() override;

  /// A new exception with `name`, `reason` and optional information; not raised.
  static nrx::Ref<NSException> exceptionWithName(nrx::NSStringArg name, nrx::NSStringArg reason,
                                                 nrx::Ref<NSDictionary> userInfo = nullptr);
  /// Raises an exception with the formatted reason.
  template <class... A>
  [[noreturn]] static void raise(nrx::NSStringArg name, nrx::FormatFor<A...> format,
                                 const A&... args) {
    throw NSException(name, NSString::stringWithFormat(format, args...));
  }
  /// Raises this exception (a copy of it).
  [[noreturn]] void raise() const { throw NSException(*this); }

  /// The exception's name, such as "NSInvalidArgumentException".
  nrx::Ref<NSString> name() const { return name_; }
  /// Why it was raised.
  nrx::Ref<NSString> reason() const { return reason_; }
  nrx::Ref<NSDictionary> userInfo() const { return userInfo_; }

  const char* what() const noexcept override;
  nrx::Ref<NSString> description() const override;

 private:
  nrx::Ref<NSString> name_;
  nrx::Ref<NSString> reason_;
  nrx::Ref<NSDictionary> userInfo_;
};

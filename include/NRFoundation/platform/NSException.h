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

/// The names of the platform's exceptions that the library raises; each text is its own name.
///@{
/// An argument the operation cannot take (absent where an object is needed, a wrong kind).
NRX_EXPORT extern const char* const NSInvalidArgumentException;
/// An index or range beyond the end of a string, array or buffer.
NRX_EXPORT extern const char* const NSRangeException;
/// A broken internal rule: a failed assertion (NRXAssert and its kind).
NRX_EXPORT extern const char* const NSInternalInconsistencyException;
/// Anything else, for instance a collection changed while it was enumerated.
NRX_EXPORT extern const char* const NSGenericException;
///@}

/// An exception of the object model, with a name and a reason; thrown as a C++ exception.
class NRX_EXPORT NSException : public NSObject, public std::exception {
  NRX_OBJECT(NSException, NSObject)

 public:
  /// An exception to throw by value. Absent name or reason stay absent (`what()` is then "").
  NSException(nrx::NSStringArg name, nrx::NSStringArg reason,
              nrx::Ref<NSDictionary> userInfo = nullptr);
  /// Shares the name, reason and information of `other` (they are immutable).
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
  /// The information given when it was made; absent when none was.
  nrx::Ref<NSDictionary> userInfo() const { return userInfo_; }

  /// The reason as UTF-8, valid as long as the exception; "" when the reason is absent.
  const char* what() const noexcept override;
  nrx::Ref<NSString> description() const override;

 private:
  nrx::Ref<NSString> name_;
  nrx::Ref<NSString> reason_;
  nrx::Ref<NSDictionary> userInfo_;
};

// SPDX-License-Identifier: MIT
// nrx::Result<T>: the outcome of an operation that can fail, either a value or the NSError that
// says why there is none.
//
// This is how the library's own functions in namespace nrx report a failure (`nrx::readJSON`,
// `nrx::unarchivedObjectWithData`, ...). The operations that mirror the platform's API keep the
// platform's form instead: a result that is absent on failure and an optional place for the error
// (`Ref<NSError>* error`), as in `nrx_unarchiveObjectWithData` and NSFileManager.
//
// A success holds a value, which may itself be an empty `Ref`: "no object" is then a result of its
// own (an archive without a root object), told apart from a failure by `ok()`. A failure always
// holds an error. The type is [[nodiscard]], so a call whose outcome is dropped is a warning.
//
//   if (auto object = nrx::unarchivedObjectWithData(data)) {
//     use(*object);                       // may be empty: the archive has no root
//   } else {
//     NSLog("%@", object.error());
//   }
//
// Thread safety: a Result is a plain value; distinct Results may be used from any thread.
#pragma once

#include <NRFoundation/object/NSError.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSObject.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace nrx {

/// The failure side of a Result: made from the error and converted to any Result, as in
/// `return nrx::Failure{error};`. An absent error is a programming error (see Result).
struct Failure {
  /// Why the operation gave no value.
  Ref<NSError> error;
};

/// Either a value of type T or the error of a failure; see the top of this header.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T> && !std::is_same_v<std::decay_t<T>, Failure>,
                "Result<T> holds a value type other than Failure");

 public:
  /// A success holding `value` (which may be an empty Ref), or anything T is made from
  /// (`return nullptr;` is a success with no object).
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}
  /// A failure with `failure.error`. An absent error raises NSInvalidArgumentException: a Result
  /// that is neither a value nor an error could not be told from either.
  Result(Failure failure) : error_(std::move(failure.error)) {
    if (!error_) throw NSException(NSInvalidArgumentException, "a Failure without an error");
  }

  /// Whether the operation succeeded (the value may still be an empty Ref).
  bool ok() const noexcept { return !error_; }
  /// `ok()`.
  explicit operator bool() const noexcept { return ok(); }

  /// The error of a failure; absent on success.
  const Ref<NSError>& error() const noexcept { return error_; }

  /// The value of a success. On a failure raises NSInternalInconsistencyException with the
  /// error's description as the reason: reading a value that is not there is a programming error.
  ///@{
  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  ///@}

  /// The value of a success, or `fallback` on a failure.
  ///@{
  T valueOr(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
  T valueOr(T fallback) && { return ok() ? std::move(*value_) : std::move(fallback); }
  ///@}

 private:
  void check() const {
    if (!ok()) {
      throw NSException(NSInternalInconsistencyException,
                        NSString::stringWithFormat("value() of a failed result: %@", error_));
    }
  }

  std::optional<T> value_;
  Ref<NSError> error_;
};

/// The outcome of an operation that gives no value: success, or the error of a failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  /// A success.
  Result() = default;
  /// A failure with `failure.error`; an absent error raises NSInvalidArgumentException.
  Result(Failure failure) : error_(std::move(failure.error)) {
    if (!error_) throw NSException(NSInvalidArgumentException, "a Failure without an error");
  }

  /// Whether the operation succeeded.
  bool ok() const noexcept { return !error_; }
  /// `ok()`.
  explicit operator bool() const noexcept { return ok(); }
  /// The error of a failure; absent on success.
  const Ref<NSError>& error() const noexcept { return error_; }

 private:
  Ref<NSError> error_;
};

}  // namespace nrx

// SPDX-License-Identifier: MIT
// NSDate: an immutable point in time, held as seconds since 1970-01-01 00:00:00 UTC in double
// precision (NSTimeInterval), read from the system's real-time clock.
//
// The description is the platform's: "yyyy-MM-dd HH:mm:ss +0000" in UTC, proleptic Gregorian
// calendar, seconds cut toward the past ("1970-01-01 00:00:00 +0000" for 0, "1969-12-31 23:59:59
// +0000" for -0.5). A date more than 3e12 seconds (about 95,000 years) away from 1970, or one that
// is not finite, describes itself by its interval instead: "<NSDate 1e+20 seconds since 1970>".
//
// Thread safety: an NSDate is immutable and safe to share between threads.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

/// Seconds, in double precision.
using NSTimeInterval = double;

/// Seconds from 1970-01-01 to the platform's reference date, 2001-01-01 00:00:00 UTC.
inline constexpr NSTimeInterval NSTimeIntervalSince1970 = 978307200.0;

/// A point in time, held as seconds since 1970 in double precision.
class NRX_EXPORT NSDate : public NSObject {
  NRX_OBJECT(NSDate, NSObject)

 public:
  /// Now.
  static nrx::Ref<NSDate> date();
  /// The date `seconds` after 1970-01-01 00:00:00 UTC.
  static nrx::Ref<NSDate> dateWithTimeIntervalSince1970(NSTimeInterval seconds);
  /// The date `seconds` after now (before, when negative).
  static nrx::Ref<NSDate> dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
  /// The date `seconds` after the reference date, 2001-01-01 00:00:00 UTC.
  static nrx::Ref<NSDate> dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds);
  /// A date centuries in the past or future, as on the platform (years 1 and 4001).
  ///@{
  static nrx::Ref<NSDate> distantPast();
  static nrx::Ref<NSDate> distantFuture();
  ///@}

  /// Seconds since 1970-01-01 00:00:00 UTC.
  NSTimeInterval timeIntervalSince1970() const { return seconds_; }
  /// Seconds since the reference date, 2001-01-01 00:00:00 UTC.
  NSTimeInterval timeIntervalSinceReferenceDate() const {
    return seconds_ - NSTimeIntervalSince1970;
  }
  /// Seconds from `other` to this date (negative when this date is earlier); 0 when `other` is
  /// absent.
  NSTimeInterval timeIntervalSinceDate(const nrx::Ref<NSDate>& other) const;
  /// Seconds from now to this date (negative for a date in the past).
  NSTimeInterval timeIntervalSinceNow() const;
  /// The date `seconds` after this one.
  nrx::Ref<NSDate> dateByAddingTimeInterval(NSTimeInterval seconds) const;

  /// Orders the two dates; raises NSInvalidArgumentException for an absent `other`.
  NSComparisonResult compare(const nrx::Ref<NSDate>& other) const;
  /// Whether `other` is the same point in time (false for absent).
  bool isEqualToDate(const nrx::Ref<NSDate>& other) const { return isEqual(other); }
  /// The earlier or later of the two (this date when `other` is absent).
  ///@{
  nrx::Ref<NSDate> earlierDate(const nrx::Ref<NSDate>& other) const;
  nrx::Ref<NSDate> laterDate(const nrx::Ref<NSDate>& other) const;
  ///@}

  nrx::Ref<NSString> description() const override;
  std::size_t hash() const override;
  bool isCopyable() const override { return true; }
  nrx::Ref<NSObject> copy() const override { return ref(); }

  /// Only the library holds the key (see Passkey.h); use the factories.
  NSDate(nrx::Passkey key, NSTimeInterval secondsSince1970)
      : NSObject(key, nrx::detail::ValueKind::kDate), seconds_(secondsSince1970) {}

 protected:
  bool isEqualToObject(const NSObject& other) const override;

 private:
  NSTimeInterval seconds_;
};

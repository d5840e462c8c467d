// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSDate.h>
#include <NRFoundation/object/NSException.h>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "object/values/NumberText.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>

using nrx::platform::values::formatShortest;
using nrx::platform::values::mixHash;

namespace {

// Seconds since the system clock's epoch, which C++20 fixes at 1970-01-01 UTC, with the fractional
// part kept.
NSTimeInterval now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Days since 1970-01-01 to a proleptic Gregorian civil date (Howard Hinnant's algorithm).
void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  // Shift the count so that eras and years begin on March 1, which puts any leap day last in its
  // year.
  z += 719468;
  // Floor division for negative counts: subtracting 146096 first makes the truncating division
  // round down, so z = -1 falls in era -1 and not era 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // Month indexes 10 and 11 are January and February, which belong to the next civil year, hence
  // the extra year added below. For day 0 this gives month index 10, day 1, year 369 + 1600 + 1 =
  // 1970.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace

Ref<NSDate> NSDate::date() {
  return nrx::make<NSDate>(now());
}

Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(NSTimeInterval seconds) {
  return nrx::make<NSDate>(seconds);
}

Ref<NSDate> NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
  return nrx::make<NSDate>(now() + seconds);
}

Ref<NSDate> NSDate::dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) {
  return nrx::make<NSDate>(seconds + NSTimeIntervalSince1970);
}

Ref<NSDate> NSDate::distantPast() {
  // 0001-01-01 00:00:00 UTC
  static const nrx::NeverDestroyed<Ref<NSDate>> date(nrx::makeOnHeap<NSDate>(-62135596800.0));
  return date.get();
}

Ref<NSDate> NSDate::distantFuture() {
  // 4001-01-01 00:00:00 UTC
  static const nrx::NeverDestroyed<Ref<NSDate>> date(nrx::makeOnHeap<NSDate>(64092211200.0));
  return date.get();
}

NSTimeInterval NSDate::timeIntervalSinceDate(const Ref<NSDate>& other) const {
  // A nil argument yields 0 here, while compare raises on nil.
  return other ? seconds_ - other->seconds_ : 0;
}

NSTimeInterval NSDate::timeIntervalSinceNow() const {
  return seconds_ - now();
}

Ref<NSDate> NSDate::dateByAddingTimeInterval(NSTimeInterval seconds) const {
  return nrx::make<NSDate>(seconds_ + seconds);
}

NSComparisonResult NSDate::compare(const Ref<NSDate>& other) const {
  if (!other) NSException::raise(NSInvalidArgumentException, "-[NSDate compare:]: nil argument");
  if (seconds_ < other->seconds_) return NSOrderedAscending;
  if (seconds_ > other->seconds_) return NSOrderedDescending;
  return NSOrderedSame;
}

Ref<NSDate> NSDate::earlierDate(const Ref<NSDate>& other) const {
  // Ties and a nil argument yield the receiver.
  return other && other->seconds_ < seconds_ ? other : ref<NSDate>();
}

Ref<NSDate> NSDate::laterDate(const Ref<NSDate>& other) const {
  return other && other->seconds_ > seconds_ ? other : ref<NSDate>();
}

Ref<NSString> NSDate::description() const {
  // Years -9999 to 99999 fit the pattern; beyond them (and for values that are not finite) the
  // calendar arithmetic would overflow, so the interval is shown instead.
  constexpr double kLimit = 3.0e12;
  if (!std::isfinite(seconds_) || std::fabs(seconds_) > kLimit) {
    return NSString::make("<NSDate " + formatShortest(seconds_, false) + " seconds since 1970>");
  }
  const auto whole = static_cast<std::int64_t>(std::floor(seconds_));
  // Floor, then move a negative remainder into 0 to 86399: -1.5 s gives whole -2, days 0, rest -2,
  // which becomes rest 86398 and days -1, so 1969-12-31 23:59:58.
  std::int64_t days = whole / 86400, rest = whole % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d +0000",
                static_cast<long long>(year), month, day, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return NSString::make(text);
}

std::size_t NSDate::hash() const {
  // 0.0 and -0.0 compare equal but differ in bits, so both hash as 0.0 to stay consistent with
  // isEqualToObject.
  return mixHash(std::bit_cast<std::uint64_t>(seconds_ == 0 ? 0.0 : seconds_));
}

bool NSDate::isEqualToObject(const NSObject& other) const {
  auto* date = dynamic_cast<const NSDate*>(&other);
  // NaN never compares equal, so a NaN date is unequal to every date, itself included.
  return date != nullptr && date->seconds_ == seconds_;
}

// SPDX-License-Identifier: MIT
// Conversions of single loosely typed values: plain functions that turn any value, possibly absent,
// into an integer, a time interval, a float, a string, a point, a rectangle or a number object,
// each with a fixed fallback, so that reading a value a producer put in the wrong shape never
// fails.
//
// The values handled are those of the object model: strings, numbers (decimal numbers included),
// the null marker, boxed geometry values and everything else, which gives the fallback. Two names
// are spelled as the host application has always called them: `objectToInterger` and
// `nullObjectToEmtpyString`.
//
// Thread safety: every function may be called from any thread at the same time; none keeps state.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/NSValue.h>

#include <cstdint>

/// The empty string for absent and the null marker; a string itself; a number's stringValue; the
/// empty string for every other value.
NRX_EXPORT nrx::Ref<NSString> nullObjectToEmtpyString(const nrx::Ref<NSObject>& object);

/// A string of one blank for absent and the null marker; a string itself; a number's stringValue;
/// every other value is returned unchanged.
NRX_EXPORT nrx::Ref<NSObject> nullObjectToSpaceString(const nrx::Ref<NSObject>& object);

/// 0 for absent, the null marker and other kinds; a string's or a number's integerValue.
NRX_EXPORT std::int64_t objectToInterger(const nrx::Ref<NSObject>& object);
/// 0 for absent, the null marker and other kinds; a string's longLongValue; a number's
/// longLongValue.
NRX_EXPORT std::int64_t objectToLong(const nrx::Ref<NSObject>& object);
/// 0.0 for absent, the null marker and other kinds; a string's or a number's doubleValue.
NRX_EXPORT double objectToTimeInterval(const nrx::Ref<NSObject>& object);
/// 0.0 for absent, the null marker and other kinds; a string's or a number's floatValue, widened:
/// 0.1 comes back as 0.10000000149011612.
NRX_EXPORT double objectToFloat(const nrx::Ref<NSObject>& object);
/// Absent for absent, the null marker and other kinds; a string itself; a number's stringValue.
NRX_EXPORT nrx::Ref<NSString> objectToString(const nrx::Ref<NSObject>& object);
/// A string read as "{x, y}" (CGPointFromString); a boxed point's point; the zero point for
/// everything else, numbers included.
NRX_EXPORT CGPoint objectToCGPoint(const nrx::Ref<NSObject>& object);
/// A string read as "{{x, y}, {width, height}}" (CGRectFromString); a boxed rectangle's rectangle;
/// the zero rectangle for everything else, numbers included.
NRX_EXPORT CGRect objectToCGRect(const nrx::Ref<NSObject>& object);
/// A number itself. A string whose text, after blanks and line ends, starts with a decimal number
/// (optional sign, digits, fraction, exponent; text after it is ignored) gives a number holding its
/// floatValue as a float, so "12" gives the float 12.0 and "3.14" reads back as 3.140000104904175;
/// a value beyond the float range is kept as a double instead of becoming infinite. Absent for text
/// without a leading number and for every other kind.
NRX_EXPORT nrx::Ref<NSNumber> objectToNSNumber(const nrx::Ref<NSObject>& object);

// SPDX-License-Identifier: MIT
// Geometry values and their boxes: the point, size and rectangle structs (double precision), their
// text forms, and NSValue, the immutable object that boxes one of them (or a range).
//
// A point is written "{x, y}", a size "{width, height}" and a rectangle "{{x, y}, {width,
// height}}", each number printed with up to 17 significant digits ("%.17g"), so that reading the
// text back gives the same doubles. CGPointFromString, CGSizeFromString and CGRectFromString read
// those forms leniently: blanks may stand before any brace, comma or number; reading stops at the
// first piece of text that does not fit the form, and every number not read by then is 0. Text that
// does not open with a brace therefore gives the zero value, and "{3, x}" gives the point (3, 0).
// Numbers are read in the C locale whatever the process's locale is.
//
// NSValue is the base of the boxed values: a box answers the reading of the kind it holds and the
// zero value for any other reading (a rectangle box asked for a point gives the zero point).
// NSNumber derives from NSValue, so a number is a kind of value and answers the zero value to every
// geometry reading.
//
// Thread safety: the structs are plain values; an NSValue is immutable and safe to share between
// threads.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

/// A point in double precision: x, y.
struct CGPoint {
  double x = 0;  // the horizontal coordinate
  double y = 0;  // the vertical coordinate
  /// Equal when both coordinates compare equal as doubles (so -0 equals 0, and NaN nothing).
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

/// A size in double precision: width, height.
struct CGSize {
  double width = 0;   // the extent along x
  double height = 0;  // the extent along y
  /// Equal when both extents compare equal as doubles.
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

/// A rectangle in double precision: its origin and its size.
struct CGRect {
  CGPoint origin;  // the origin point
  CGSize size;     // the width and height from the origin
  /// Equal when origin and size are.
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

/// The zero point, size and rectangle.
///@{
inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
///@}

/// A point, a size or a rectangle of the given components.
///@{
inline constexpr CGPoint CGPointMake(double x, double y) {
  return {x, y};
}
inline constexpr CGSize CGSizeMake(double width, double height) {
  return {width, height};
}
inline constexpr CGRect CGRectMake(double x, double y, double width, double height) {
  return {{x, y}, {width, height}};
}
///@}
/// Whether two points, sizes or rectangles have equal components.
///@{
inline constexpr bool CGPointEqualToPoint(CGPoint a, CGPoint b) {
  return a == b;
}
inline constexpr bool CGSizeEqualToSize(CGSize a, CGSize b) {
  return a == b;
}
inline constexpr bool CGRectEqualToRect(CGRect a, CGRect b) {
  return a == b;
}
///@}

/// "{x, y}".
NRX_EXPORT nrx::Ref<NSString> NSStringFromCGPoint(CGPoint point);
/// "{width, height}".
NRX_EXPORT nrx::Ref<NSString> NSStringFromCGSize(CGSize size);
/// "{{x, y}, {width, height}}".
NRX_EXPORT nrx::Ref<NSString> NSStringFromCGRect(CGRect rect);
/// "{location, length}".
NRX_EXPORT nrx::Ref<NSString> NSStringFromRange(NSRange range);

/// Reads "{x, y}" leniently (see the top of this header); absent text gives the zero point.
NRX_EXPORT CGPoint CGPointFromString(nrx::NSStringArg text);
/// Reads "{width, height}" leniently; absent text gives the zero size.
NRX_EXPORT CGSize CGSizeFromString(nrx::NSStringArg text);
/// Reads "{{x, y}, {width, height}}" leniently; absent text gives the zero rectangle.
NRX_EXPORT CGRect CGRectFromString(nrx::NSStringArg text);

/// An immutable box around a point, a size, a rectangle or a range. Made by the factories; a value
/// made by them is of a private subclass, as on the platform.
class NRX_EXPORT NSValue : public NSObject {
  NRX_OBJECT(NSValue, NSObject)

 public:
  /// A box that holds nothing of its own; subclasses hold the value.
  NSValue();
  /// A new box holding `point`.
  static nrx::Ref<NSValue> valueWithCGPoint(CGPoint point);
  /// A new box holding `size`.
  static nrx::Ref<NSValue> valueWithCGSize(CGSize size);
  /// A new box holding `rect`.
  static nrx::Ref<NSValue> valueWithCGRect(CGRect rect);
  /// A new box holding `range`.
  static nrx::Ref<NSValue> valueWithRange(NSRange range);

  /// The boxed point; the zero point when the box holds anything else.
  virtual CGPoint CGPointValue() const { return CGPointZero; }
  /// The boxed size; the zero size when the box holds anything else.
  virtual CGSize CGSizeValue() const { return CGSizeZero; }
  /// The boxed rectangle; the zero rectangle when the box holds anything else.
  virtual CGRect CGRectValue() const { return CGRectZero; }
  /// The boxed range; {0, 0} when the box holds anything else.
  virtual NSRange rangeValue() const { return {}; }
  /// The type encoding of the boxed value, e.g. "{CGPoint=dd}"; "" for a plain NSValue.
  virtual const char* objCType() const { return ""; }

  /// Whether `other` holds the same kind of value and an equal one (false for absent).
  bool isEqualToValue(const nrx::Ref<NSValue>& other) const { return isEqual(other); }

  bool isCopyable() const override { return true; }
  /// Values are immutable: the copy is the value itself.
  nrx::Ref<NSObject> copy() const override { return ref(); }

 protected:
  /// For the library's boxes of another value kind (numbers).
  NSValue(nrx::Passkey key, nrx::detail::ValueKind kind) noexcept : NSObject(key, kind) {}
};

// SPDX-License-Identifier: MIT
// Numbers of the object model: NSNumber, its exact decimal subclass NSDecimalNumber, and the null
// marker NSNull.
//
// An NSNumber keeps the kind of the value it was made from (boolean, signed integer, unsigned
// integer, float, double) and can be read as every numeric type. Readings convert the stored value
// to the type asked for, as the platform does:
//   - an integer is converted with the usual two's-complement wrap-around, so -1 read as unsigned
//     32-bit gives 4294967295 and 2^32 + 1 read as int gives 1;
//   - a floating value is cut toward zero and saturates at the limits of the type read (1e10 read
//     as int gives INT_MAX, -1.5 read as unsigned gives 0); not-a-number reads 0;
//   - boolValue is true when the stored value is not zero (0.5 and not-a-number are true);
//   - floatValue and doubleValue convert to the nearest value of the type.
// The text of a number (stringValue, description) is its decimal text: integers in full, a boolean
// as "1" or "0", floating values with the fewest digits that read back as the same value, switching
// to exponent form ("1e+20") only where "%.17g" would ("inf", "-inf" and "nan" for the special
// values).
//
// Numbers compare by value across kinds, exactly: 1 (int), 1.0 (double) and the boolean true are
// equal and hash alike, so they are the same dictionary key; 2^53 + 1 (integer) and 2^53 (double)
// differ. Not-a-number is equal to itself and orders below every other number.
//
// NSDecimalNumber holds an exact decimal value: up to 38 significant digits and a power of ten from
// -128 to 127, or not-a-number. It is read like any number (its readings go through the nearest
// integer or double) and compares with other numbers by value: a floating number is taken at its
// shortest decimal text, so the decimal 0.1 equals the double 0.1.
//
// Thread safety: numbers and the null marker are immutable and safe to share between threads.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/NSValue.h>

#include <cstdint>
#include <type_traits>

/// The result of a comparison.
enum NSComparisonResult : std::int64_t {
  NSOrderedAscending = -1,
  NSOrderedSame = 0,
  NSOrderedDescending = 1,
};

/// A boxed number that keeps its kind (boolean, signed, unsigned, float, double) and reads as
/// every numeric type.
class NRX_EXPORT NSNumber : public NSValue {
  NRX_OBJECT(NSNumber, NSValue)

 public:
  /// The kind of value a number was made from.
  enum class Kind : std::uint8_t { kBool, kSigned, kUnsigned, kFloat, kDouble };

  /// A number of the argument's C type holding `value` (its kind and type encoding follow the
  /// type).
  ///@{
  static nrx::Ref<NSNumber> numberWithBool(bool value);
  static nrx::Ref<NSNumber> numberWithChar(signed char value);
  static nrx::Ref<NSNumber> numberWithUnsignedChar(unsigned char value);
  static nrx::Ref<NSNumber> numberWithShort(short value);
  static nrx::Ref<NSNumber> numberWithUnsignedShort(unsigned short value);
  static nrx::Ref<NSNumber> numberWithInt(int value);
  static nrx::Ref<NSNumber> numberWithUnsignedInt(unsigned int value);
  static nrx::Ref<NSNumber> numberWithLong(long value);
  static nrx::Ref<NSNumber> numberWithUnsignedLong(unsigned long value);
  static nrx::Ref<NSNumber> numberWithLongLong(long long value);
  static nrx::Ref<NSNumber> numberWithUnsignedLongLong(unsigned long long value);
  static nrx::Ref<NSNumber> numberWithInteger(std::int64_t value);
  static nrx::Ref<NSNumber> numberWithUnsignedInteger(std::uint64_t value);
  static nrx::Ref<NSNumber> numberWithFloat(float value);
  static nrx::Ref<NSNumber> numberWithDouble(double value);
  ///@}

  /// The kind of value the number was made from.
  Kind kind() const { return kind_; }
  /// Whether the number holds a float or a double.
  bool isFloatingPoint() const { return kind_ == Kind::kFloat || kind_ == Kind::kDouble; }
  /// The type encoding of the stored C type: "B", "c", "C", "s", "S", "i", "I", "q", "Q", "f", "d".
  const char* objCType() const override;

  /// The value read as the C type of the name, converted as the platform converts (see the top of
  /// this header).
  ///@{
  bool boolValue() const;
  signed char charValue() const;
  unsigned char unsignedCharValue() const;
  short shortValue() const;
  unsigned short unsignedShortValue() const;
  int intValue() const;
  unsigned int unsignedIntValue() const;
  long longValue() const;
  unsigned long unsignedLongValue() const;
  long long longLongValue() const;
  unsigned long long unsignedLongLongValue() const;
  std::int64_t integerValue() const;
  std::uint64_t unsignedIntegerValue() const;
  float floatValue() const;
  double doubleValue() const;
  ///@}
  /// The decimal text; see the top of this header.
  virtual nrx::Ref<NSString> stringValue() const;

  /// Orders this number against `other` by value. Raises NSInvalidArgumentException for an absent
  /// `other`, as the platform does.
  NSComparisonResult compare(const nrx::Ref<NSNumber>& other) const;
  /// Whether `other` holds the same value (false for absent).
  bool isEqualToNumber(const nrx::Ref<NSNumber>& other) const;

  nrx::Ref<NSString> description() const override { return stringValue(); }
  std::size_t hash() const override;

  /// Only the library holds the key (see Passkey.h); use the factories. `bits` holds the value as
  /// int64_t, uint64_t or double, by kind.
  NSNumber(nrx::Passkey key, Kind kind, char type, std::uint64_t bits)
      : NSValue(key, nrx::detail::ValueKind::kNumber), kind_(kind), type_(type), bits_(bits) {}

 protected:
  bool isEqualToObject(const NSObject& other) const override;
  /// The value as T: integers by C++ conversion, floating-point values as they are for a
  /// floating-point T and saturated (NaN to 0) for an integral T.
  template <class T>
  T converted() const;
  /// The stored bits read as a signed integer (the value of a signed or bool kind).
  std::int64_t signedBits() const { return static_cast<std::int64_t>(bits_); }
  /// The stored bits read as a double (the value of a float or double kind).
  double doubleBits() const;

  Kind kind_;
  char type_;
  std::uint64_t bits_;
};

/// Boxes a C++ value in the number of the matching kind: `NSNUM(1)`, `NSNUM(2.5)`, `NSNUM(true)`.
template <class T>
requires std::is_arithmetic_v<T> nrx::Ref<NSNumber> NSNUM(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return NSNumber::numberWithBool(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return NSNumber::numberWithFloat(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return NSNumber::numberWithDouble(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) {
    return NSNumber::numberWithChar(static_cast<signed char>(value));
  } else if constexpr (std::is_same_v<T, unsigned char>) {
    return NSNumber::numberWithUnsignedChar(value);
  } else if constexpr (std::is_same_v<T, short>) {
    return NSNumber::numberWithShort(value);
  } else if constexpr (std::is_same_v<T, unsigned short>) {
    return NSNumber::numberWithUnsignedShort(value);
  } else if constexpr (std::is_same_v<T, int>) {
    return NSNumber::numberWithInt(value);
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    return NSNumber::numberWithUnsignedInt(value);
  } else if constexpr (std::is_signed_v<T>) {
    return NSNumber::numberWithLongLong(static_cast<long long>(value));
  } else {
    return NSNumber::numberWithUnsignedLongLong(static_cast<unsigned long long>(value));
  }
}

/// An exact decimal number: a mantissa of up to 38 digits, a power of ten from -128 to 127 and a
/// sign, or not-a-number. Immutable. Its kind() is that of the value it is read through (a signed
/// or unsigned integer when it is integral and fits 64 bits, otherwise a double); objCType() is
/// "d".
class NRX_EXPORT NSDecimalNumber : public NSNumber {
  NRX_OBJECT(NSDecimalNumber, NSNumber)

 public:
  /// The unsigned 128-bit integer holding up to 38 decimal digits (a compiler extension, hence
  /// `__extension__`, so hosts built with -Wpedantic stay quiet).
  __extension__ typedef unsigned __int128 Mantissa;

  /// Reads leading blanks, an optional sign, digits with an optional full stop and fraction, and an
  /// optional exponent ("e" or "E", optional sign, digits); text after the number is ignored. Text
  /// without digits, absent text and values beyond the range give notANumber; values too small for
  /// the range give zero. More than 38 significant digits are rounded half away from zero.
  static nrx::Ref<NSDecimalNumber> decimalNumberWithString(nrx::NSStringArg text);
  /// mantissa × 10^exponent, negated when `isNegative`; notANumber when out of range.
  static nrx::Ref<NSDecimalNumber> decimalNumberWithMantissa(std::uint64_t mantissa, int exponent,
                                                             bool isNegative);
  /// The shared instances of 0, 1 and not-a-number (the same object on every call).
  ///@{
  static nrx::Ref<NSDecimalNumber> zero();
  static nrx::Ref<NSDecimalNumber> one();
  static nrx::Ref<NSDecimalNumber> notANumber();
  ///@}

  /// Whether this is not-a-number.
  bool isNaN() const { return nan_; }
  /// The decimal text without exponent: "1500", "-0.00025", "NaN".
  nrx::Ref<NSString> stringValue() const override;

  /// Only the library holds the key (see Passkey.h); use the factories. The value is brought into
  /// the form the factories give (trailing zeros dropped, more than 38 digits rounded, notANumber
  /// when out of range).
  NSDecimalNumber(nrx::Passkey key, Mantissa mantissa, int exponent, bool negative, bool nan);

  /// The digits without trailing zeros (1500 is 15 × 10^2); 0 for zero and for not-a-number.
  Mantissa mantissa() const { return mantissa_; }
  /// The power of ten the mantissa is multiplied by (-128 to 127).
  int exponent() const { return exponent_; }
  /// Whether the value is below zero (never for zero or not-a-number).
  bool isNegative() const { return negative_; }

 private:
  Mantissa mantissa_;
  int exponent_;
  bool negative_;
  bool nan_;
};

/// The null marker: the explicit placeholder for a missing element inside collections. There is one
/// instance, `NSNull::null()`; its description is "<null>".
class NRX_EXPORT NSNull : public NSObject {
  NRX_OBJECT(NSNull, NSObject)

 public:
  /// The one null marker of the process.
  static nrx::Ref<NSNull> null();

  nrx::Ref<NSString> description() const override;
  std::size_t hash() const override;
  bool isCopyable() const override { return true; }
  nrx::Ref<NSObject> copy() const override { return ref(); }

  /// Prefer null(): every null marker is equal to every other.
  NSNull();

 protected:
  bool isEqualToObject(const NSObject& other) const override;
};

/// Boxes a C++ value as an object, like the platform's object literals: text becomes an NSString,
/// a number or boolean an NSNumber (see NSNUM), an object reference stays itself, and nullptr or a
/// null `const char*` gives absent. `NSOBJ("name")`, `NSOBJ(42)`, `NSOBJ(NSNull::null())`.
template <class T>
nrx::Ref<NSObject> NSOBJ(const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (requires { typename D::element_type; } &&
                       std::is_convertible_v<D, nrx::Ref<NSObject>>) {
    return value;
  } else if constexpr (std::is_arithmetic_v<D>) {
    return NSNUM(value);
  } else if constexpr (std::is_same_v<std::decay_t<D>, const char*> ||
                       std::is_same_v<std::decay_t<D>, char*>) {
    const char* text = value;
    return text ? NSString::make(text) : nullptr;
  } else {
    static_assert(std::is_convertible_v<const D&, std::string_view>, "this type cannot be boxed");
    return NSString::make(std::string_view(value));
  }
}

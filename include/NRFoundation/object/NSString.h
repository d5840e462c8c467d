// SPDX-License-Identifier: MIT
// Text of the object model: immutable NSString and NSMutableString, the light argument type
// nrx::NSStringArg through which the public API takes text, and the type-safe formatter.
//
// A string is a sequence of UTF-16 code units; `length` and every index and range count code units.
// It is stored as UTF-8, which is what the library hashes, writes and compares. Text may hold lone
// surrogates, as the platform allows: such text has no UTF-8 form, so `UTF8String` answers null for
// it, while its UTF-16 form round-trips exactly. Invalid UTF-8 handed to `stringWithUTF8String`
// gives absent, as on the platform; text given as a C++ string (NSStringArg) is repaired instead,
// each invalid byte becoming U+FFFD, so that no text is refused by the convenience API.
//
// The formatter (`stringWithFormat`) covers the platform's conversions: `%@` (an object's
// description; absent prints "(null)"), `%p` ("0x" and lower-case hex), `%s`, `%d %i %u %o %x %X`
// with the sizes `hh h l ll q z j t`, `%f %F %e %E %g %G %a %A` with flags, width and precision
// (also `*`), `%c`, `%C`, `%%`. A format given as a string literal is checked against the
// arguments' types at compile time (nrx::FormatString): a conversion that does not fit its argument,
// or has none, does not compile. Any other format is checked at run time, where an argument that
// does not fit its conversion, or a missing one, prints a visible marker such as "%!d(string)" or
// "%!d(missing)"; it is never undefined behaviour.
//
// Thread safety: NSString is immutable and safe to share between threads; an NSMutableString must
// be used by one thread at a time.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/FormatSpec.h>
#include <NRFoundation/object/NSObject.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class NSArray;
class NSData;

/// A range of UTF-16 code units.
struct NSRange {
  std::size_t location = 0;  // the first code unit (NSNotFound when nothing was found)
  std::size_t length = 0;    // the number of code units
  /// Equal when both location and length are.
  friend bool operator==(const NSRange&, const NSRange&) = default;
};
/// The location of a range that was not found.
inline constexpr std::size_t NSNotFound = static_cast<std::size_t>(INT64_MAX);
/// The range of `length` code units starting at `location` (nothing is checked here).
inline NSRange NSMakeRange(std::size_t location, std::size_t length) {
  return {location, length};
}

namespace nrx {
/// Text taken by the public API: a string literal, std::string, std::string_view, an NSString, or
/// absent (nullptr). It only refers to its source, which must outlive the call.
class NRX_EXPORT NSStringArg {
 public:
  /// Absent text.
  NSStringArg(std::nullptr_t) {}  // NOLINT: absent
  /// A NUL-terminated text; a null pointer is absent.
  NSStringArg(const char* text) : absent_(text == nullptr), utf8_(text ? text : "") {}  // NOLINT
  /// The bytes of `text` (never absent; may hold NULs).
  constexpr NSStringArg(std::string_view text) : absent_(false), utf8_(text) {}  // NOLINT
  /// The bytes of `text` (never absent).
  NSStringArg(const std::string& text) : absent_(false), utf8_(text) {}  // NOLINT
  /// A string object; null is absent. string() then returns this very object.
  NSStringArg(const NSString* string);  // NOLINT
  /// A reference to a string object of any NSString class; empty is absent.
  template <class T>
  requires std::is_base_of_v<NSString, T> NSStringArg(const nrx::Ref<T>& string)
      : NSStringArg(static_cast<const NSString*>(string.get())) {}  // NOLINT

  /// Whether no text was given (nullptr, a null `const char*`, an empty Ref). Empty text is not
  /// absent.
  bool isAbsent() const { return absent_; }
  /// The text as UTF-8 (empty when absent; may be invalid UTF-8 when given as a C++ string).
  std::string_view utf8() const { return utf8_; }
  /// The text as a string object: the NSString itself when one was given, absent when absent.
  nrx::Ref<NSString> string() const;

 private:
  bool absent_ = true;
  std::string_view utf8_;
  const NSString* object_ = nullptr;
};
}  // namespace nrx
#ifndef NRX_NO_GLOBAL_ALIASES
using nrx::NSStringArg;
#endif

namespace nrx::platform {

template <class T>
struct IsObjectPointer : std::false_type {};
template <class T>
struct IsObjectPointer<std::shared_ptr<T>> : std::is_base_of<NSObject, std::remove_cv_t<T>> {};

/// One argument of the formatter, with its kind kept so every conversion can check it.
struct FormatArg {
  /// What the argument is: which member of the union holds it.
  enum class Kind {
    kSigned,    // a signed integer or enumeration (`i`)
    kUnsigned,  // an unsigned integer or enumeration (`u`)
    kBool,      // a bool (`i`: 0 or 1)
    kDouble,    // a float or double (`d`)
    kCString,   // a NUL-terminated text, possibly null (`cstr`)
    kText,      // a std::string or std::string_view (`text`)
    kPointer,   // any other pointer (`ptr`)
    kObject,    // an object, by pointer or Ref (`object`, possibly null)
    kNull       ///< nullptr
  };
  Kind kind;  // which member holds the value
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    const char* cstr;
    const void* ptr;
    const NSObject* object;
  };
  std::string_view text;  // kText
  int size = 0;           // bytes of the integer the caller passed

  /// Packs `value`, keeping its kind and integer size; a type the formatter cannot print fails to
  /// compile. Text and objects are referred to, not copied: they must outlive the formatting.
  template <class T>
  static FormatArg from(const T& value);
};

template <class T>
FormatArg FormatArg::from(const T& value) {
  using D = std::remove_cvref_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Kind::kBool;
    a.i = value ? 1 : 0;
    a.size = 1;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    using U = std::conditional_t<std::is_enum_v<D>, std::underlying_type<D>, std::type_identity<D>>;
    using I = typename U::type;
    if constexpr (std::is_signed_v<I>) {
      a.kind = Kind::kSigned;
      a.i = static_cast<std::int64_t>(value);
    } else {
      a.kind = Kind::kUnsigned;
      a.u = static_cast<std::uint64_t>(value);
    }
    a.size = sizeof(I);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Kind::kDouble;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = Kind::kNull;
    a.ptr = nullptr;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = Kind::kCString;
    a.cstr = value;
  } else if constexpr (std::is_array_v<D> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>) {
    a.kind = Kind::kCString;
    a.cstr = value;
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    a.kind = Kind::kText;
    a.text = value;
  } else if constexpr (std::is_pointer_v<D> &&
                       std::is_base_of_v<NSObject, std::remove_cv_t<std::remove_pointer_t<D>>>) {
    a.kind = Kind::kObject;
    a.object = value;
  } else if constexpr (IsObjectPointer<D>::value) {
    a.kind = Kind::kObject;
    a.object = value.get();
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = Kind::kPointer;
    a.ptr = reinterpret_cast<const void*>(value);
  } else {
    static_assert(sizeof(D) == 0, "this type cannot be formatted");
  }
  return a;
}

/// Formats `format` with `args` as UTF-8. See the top of this header for the conversions.
NRX_EXPORT std::string formatUTF8(std::string_view format, std::span<const FormatArg> args);

// ---- Checking a literal format against its arguments at compile time

/// The kind FormatArg::from gives a value of type T.
template <class T>
consteval FormatArg::Kind formatKindOf() {
  using D = std::remove_cvref_t<T>;
  using Kind = FormatArg::Kind;
  if constexpr (std::is_same_v<D, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    using U = std::conditional_t<std::is_enum_v<D>, std::underlying_type<D>, std::type_identity<D>>;
    return std::is_signed_v<typename U::type> ? Kind::kSigned : Kind::kUnsigned;
  } else if constexpr (std::is_floating_point_v<D>) {
    return Kind::kDouble;
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return Kind::kNull;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                       (std::is_array_v<D> &&
                        std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>)) {
    return Kind::kCString;
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return Kind::kText;
  } else if constexpr ((std::is_pointer_v<D> &&
                        std::is_base_of_v<NSObject, std::remove_cv_t<std::remove_pointer_t<D>>>) ||
                       IsObjectPointer<D>::value) {
    return Kind::kObject;
  } else {
    return Kind::kPointer;
  }
}

template <class T>
struct FormatObjectType {
  using type = void;
};
template <class T>
struct FormatObjectType<T*> {
  using type = std::remove_cv_t<T>;
};
template <class T>
struct FormatObjectType<std::shared_ptr<T>> {
  using type = std::remove_cv_t<T>;
};

/// Whether an object of static type T may be text for "%s": an NSString, or an object whose static
/// type does not rule it out (NSObject); the run time then checks.
template <class T>
consteval bool formatObjectMayBeText() {
  using E = typename FormatObjectType<std::remove_cvref_t<T>>::type;
  return std::is_same_v<E, NSObject> || std::is_base_of_v<NSString, E>;
}

}  // namespace nrx::platform

/// A literal format that does not fit its arguments fails to compile with a call to one of these:
/// the function's name says what the conversion takes, and the compiler's note "in 'constexpr'
/// expansion of ... checkFormatArgument<N, T, 'c'>" names the argument (its position from 1 and its
/// type) and the conversion. They are never defined.
namespace nrx::format_error {
/// %d %i %u %o %x %X %c %C were given something other than an integer, enumeration or bool.
void conversion_takes_an_integer_argument();
/// %f %F %e %E %g %G %a %A were given something other than a float or double.
void conversion_takes_a_floating_point_argument();
/// %s was given something other than a C string, std::string(_view), nullptr or a string object.
void conversion_s_takes_text_or_an_NSString();
/// %@ was given something other than an object, text or nullptr.
void conversion_at_takes_an_object_or_text();
/// %p was given something other than a pointer, an object, a C string or nullptr.
void conversion_p_takes_a_pointer_or_an_object();
/// A `*` width or precision was given something other than an integer.
void star_width_or_precision_takes_an_integer_argument();
/// A conversion comes after the last argument (or names a position beyond it).
void conversion_has_no_argument();
}  // namespace nrx::format_error

namespace nrx::platform {

/// Checks argument `Position` (from 1), of type T, against the conversion C when `conversion` is C.
template <std::size_t Position, class T, char C>
consteval void checkFormatArgument(char conversion) {
  if (conversion != C) return;
  using Kind = FormatArg::Kind;
  constexpr Kind k = formatKindOf<T>();
  constexpr bool integer = k == Kind::kSigned || k == Kind::kUnsigned || k == Kind::kBool;
  constexpr std::string_view kIntegers = "diuoxXcC", kFloats = "fFeEgGaA";
  if (C == '*') {
    if (k != Kind::kSigned && k != Kind::kUnsigned)
      format_error::star_width_or_precision_takes_an_integer_argument();
  } else if (kIntegers.find(C) != std::string_view::npos) {
    if (!integer) format_error::conversion_takes_an_integer_argument();
  } else if (kFloats.find(C) != std::string_view::npos) {
    if (k != Kind::kDouble) format_error::conversion_takes_a_floating_point_argument();
  } else if (C == 's') {
    if constexpr (k == Kind::kObject) {
      if (!formatObjectMayBeText<T>()) format_error::conversion_s_takes_text_or_an_NSString();
    } else if (k != Kind::kCString && k != Kind::kNull && k != Kind::kText) {
      format_error::conversion_s_takes_text_or_an_NSString();
    }
  } else if (C == '@') {
    if (k != Kind::kObject && k != Kind::kNull && k != Kind::kText && k != Kind::kCString)
      format_error::conversion_at_takes_an_object_or_text();
  } else if (C == 'p') {
    if (k != Kind::kPointer && k != Kind::kNull && k != Kind::kObject && k != Kind::kCString)
      format_error::conversion_p_takes_a_pointer_or_an_object();
  }
}

template <char C>
consteval void checkFormatMissing(char conversion) {
  if (conversion == C) format_error::conversion_has_no_argument();
}

/// The conversions the formatter knows, and '*' (a width or precision taken from the arguments).
using FormatConversions =
    std::integer_sequence<char, '@', 's', 'd', 'i', 'u', 'o', 'x', 'X', 'f', 'F', 'e', 'E', 'g',
                          'G', 'a', 'A', 'c', 'C', 'p', '*'>;

/// True when the sequence lists exactly the parser's conversions, in its order, then '*'.
template <char... C>
consteval bool formatConversionsMatchParser(std::integer_sequence<char, C...>) {
  constexpr char listed[] = {C...};
  if (sizeof...(C) != detail::kFormatConversions.size() + 1 || listed[sizeof...(C) - 1] != '*')
    return false;
  for (std::size_t i = 0; i < detail::kFormatConversions.size(); ++i)
    if (listed[i] != detail::kFormatConversions[i]) return false;
  return true;
}
static_assert(formatConversionsMatchParser(FormatConversions{}),
              "the checked conversions must be the formatter's");

template <class... A>
struct FormatChecker {
  /// Checks argument `Position` (from 1), of type T, against `conversion`.
  template <std::size_t Position, class T, char... C>
  static consteval void one(char conversion, std::integer_sequence<char, C...>) {
    (checkFormatArgument<Position, T, C>(conversion), ...);
  }
  template <char... C>
  static consteval void missing(char conversion, std::integer_sequence<char, C...>) {
    (checkFormatMissing<C>(conversion), ...);
  }
  template <std::size_t... I>
  static consteval void check(std::size_t index, char conversion, std::index_sequence<I...>) {
    if (index >= sizeof...(A)) {
      missing(conversion, FormatConversions{});
      return;
    }
    ((index == I ? one<I + 1, A>(conversion, FormatConversions{}) : void()), ...);
  }
  /// Checks the argument at `index` (from 0) against `conversion`.
  static consteval void argument(std::size_t index, char conversion) {
    check(index, conversion, std::index_sequence_for<A...>{});
  }

  /// Walks `format` with the formatter's own parser and checks every argument a conversion takes.
  static consteval void run(std::string_view format) {
    using detail::FormatAmount;
    using Piece = detail::FormatPiece;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
      const Piece piece = detail::nextFormatPiece(format, i);
      i = piece.end;
      if (piece.kind == Piece::Kind::kText || piece.kind == Piece::Kind::kPercent) continue;
      if (piece.widthKind == FormatAmount::kArgument) argument(next++, '*');
      if (piece.precisionKind == FormatAmount::kArgument) argument(next++, '*');
      // Unknown and unfinished conversions are printed as written and take no argument.
      if (piece.kind != Piece::Kind::kConversion) continue;
      argument(piece.position > 0 ? static_cast<std::size_t>(piece.position) - 1 : next++,
               piece.conversion);
    }
  }
};

}  // namespace nrx::platform

namespace nrx {

/// The format of NSString::stringWithFormat, NSLog and the logging macros. A string literal is
/// checked against the arguments' types at compile time: a conversion that does not fit its
/// argument, or that has none, is a compile error (see nrx::format_error). Any other text (a
/// `const char*`, std::string, an NSString, absent) is taken as it is and checked at run time,
/// where a misfit prints a visible marker. A char array that is not a constant is neither: pass it
/// as `std::string_view` or `const char*`.
template <class... A>
class FormatString {
 public:
  /// A string literal, checked against the argument types A at compile time.
  template <std::size_t N>
  consteval FormatString(const char (&literal)[N])  // NOLINT: a literal converts implicitly
      : text_(std::string_view(literal)) {
    platform::FormatChecker<A...>::run(std::string_view(literal));
  }
  /// Any other text NSStringArg takes; it refers to `text`, which must outlive the call.
  template <class T>
  requires(!std::is_array_v<T> && std::is_convertible_v<const T&, NSStringArg>)
      FormatString(const T& text)  // NOLINT: so is any other text, checked at run time
      : text_(text) {}

  /// The format text as given.
  const NSStringArg& text() const { return text_; }

 private:
  NSStringArg text_;
};

/// The format parameter for the arguments A: deduction of A comes from the arguments alone.
template <class... A>
using FormatFor = FormatString<std::type_identity_t<A>...>;

}  // namespace nrx

namespace nrx::platform {}  // namespace nrx::platform

/// Immutable text, held as UTF-8, whose `length` counts UTF-16 code units.
class NRX_EXPORT NSString : public NSObject {
  NRX_OBJECT(NSString, NSObject)

 public:
  /// Only the library holds the key (see Passkey.h); use the factories. The constructor takes
  /// UTF-8 that is already known to be valid.
  explicit NSString(nrx::Passkey, const std::string& utf8 = {});
  /// Text holding lone surrogates, as UTF-16 code units.
  NSString(nrx::Passkey, std::u16string units, bool);
  /// UTF-8 already measured: `units` UTF-16 code units, all of it ASCII when `ascii`.
  NSString(nrx::Passkey key, std::string_view utf8, std::size_t units, bool ascii)
      : NSObject(key, nrx::detail::ValueKind::kString), ascii_(ascii), length_(units) {
    if (utf8.size() <= kInlineCapacity) {
      copyShort(text_.inline_, utf8.data(), utf8.size());
      size_ = utf8.size();
    } else {
      storeBytes(utf8, false);
    }
  }
  ~NSString() override;

  /// The empty string.
  static nrx::Ref<NSString> string();
  /// The text of `text` (an NSString given is returned as is when immutable); absent for absent.
  /// Invalid UTF-8 bytes become U+FFFD.
  static nrx::Ref<NSString> stringWithString(nrx::NSStringArg text);
  /// A NUL-terminated UTF-8 text; absent for null or invalid UTF-8, as on the platform.
  static nrx::Ref<NSString> stringWithUTF8String(const char* utf8);
  /// UTF-8 bytes; absent when they are not valid UTF-8.
  static nrx::Ref<NSString> stringWithUTF8Bytes(const void* bytes, std::size_t length);
  /// UTF-16 code units, taken as they are (lone surrogates allowed).
  static nrx::Ref<NSString> stringWithCharacters(const char16_t* units, std::size_t length);
  /// UTF-16 code units, taken as they are (lone surrogates allowed).
  static nrx::Ref<NSString> stringWithCharacters(std::u16string_view units) {
    return stringWithCharacters(units.data(), units.size());
  }
  /// The formatted text; see the top of this header.
  template <class... A>
  static nrx::Ref<NSString> stringWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    const nrx::platform::FormatArg packed[] = {nrx::platform::FormatArg::from(args)...,
                                               nrx::platform::FormatArg{}};
    return make(nrx::platform::formatUTF8(format.text().utf8(), std::span(packed, sizeof...(A))));
  }
  /// A string holding `utf8`; invalid bytes become U+FFFD.
  static nrx::Ref<NSString> make(std::string_view utf8);

  /// The number of UTF-16 code units.
  std::size_t length() const { return length_; }
  /// The code unit at `index`; raises NSRangeException when out of range.
  char16_t characterAtIndex(std::size_t index) const;
  /// The UTF-8 form, NUL-terminated, valid as long as the string; null when the text holds lone
  /// surrogates and so has no UTF-8 form.
  const char* UTF8String() const { return hasUTF8_ ? bytes() : nullptr; }
  /// The UTF-8 form; lone surrogates appear as U+FFFD here.
  std::string_view utf8() const { return {bytes(), size_}; }
  /// The UTF-16 form.
  std::u16string utf16() const;
  /// The number of UTF-8 bytes (lengthOfBytesUsingEncoding: NSUTF8StringEncoding).
  std::size_t lengthOfUTF8Bytes() const { return size_; }
  /// The UTF-8 bytes as a byte buffer (dataUsingEncoding: NSUTF8StringEncoding).
  nrx::Ref<NSData> dataUsingUTF8Encoding() const;

  /// Whether the two texts hold the same code units (false for absent).
  bool isEqualToString(nrx::NSStringArg other) const;
  /// Compares code unit by code unit: -1, 0 or 1 (NSOrderedAscending, Same, Descending).
  int compare(nrx::NSStringArg other) const;
  /// Whether the text starts with `prefix` (false for an absent or empty prefix, as on the
  /// platform).
  bool hasPrefix(nrx::NSStringArg prefix) const;
  /// Whether the text ends with `suffix` (false for an absent or empty suffix).
  bool hasSuffix(nrx::NSStringArg suffix) const;
  /// Whether `other` occurs in the text (false for absent or empty).
  bool containsString(nrx::NSStringArg other) const;
  /// The first occurrence of `other`, in code units; {NSNotFound, 0} when absent or empty.
  NSRange rangeOfString(nrx::NSStringArg other) const;

  /// Substrings by code units. Out-of-range arguments raise NSRangeException, as on the platform.
  ///@{
  nrx::Ref<NSString> substringFromIndex(std::size_t from) const;
  nrx::Ref<NSString> substringToIndex(std::size_t to) const;
  nrx::Ref<NSString> substringWithRange(NSRange range) const;
  ///@}

  /// The text followed by `other` (absent appends nothing).
  nrx::Ref<NSString> stringByAppendingString(nrx::NSStringArg other) const;
  /// The text followed by the formatted text.
  template <class... A>
  nrx::Ref<NSString> stringByAppendingFormat(nrx::FormatFor<A...> format, const A&... args) const {
    return stringByAppendingString(stringWithFormat(format, args...));
  }
  /// The text with every occurrence of `target` replaced by `replacement`.
  nrx::Ref<NSString> stringByReplacingOccurrencesOfString(nrx::NSStringArg target,
                                                          nrx::NSStringArg replacement) const;
  /// The text without leading and trailing blanks and line breaks.
  nrx::Ref<NSString> stringByTrimmingWhitespace() const;
  /// The text in lower case.
  nrx::Ref<NSString> lowercaseString() const;
  /// The text in upper case.
  nrx::Ref<NSString> uppercaseString() const;
  /// The pieces between occurrences of `separator` (the whole text when it does not occur); an
  /// absent or empty separator raises NSInvalidArgumentException.
  nrx::Ref<NSArray> componentsSeparatedByString(nrx::NSStringArg separator) const;

  /// Path operations on '/'-separated paths, as on POSIX (stringByAppendingPathComponent,
  /// lastPathComponent, stringByDeletingLastPathComponent, pathExtension,
  /// stringByDeletingPathExtension, stringByAppendingPathExtension), with the platform's results.
  ///@{
  nrx::Ref<NSString> stringByAppendingPathComponent(nrx::NSStringArg component) const;
  nrx::Ref<NSString> lastPathComponent() const;
  nrx::Ref<NSString> stringByDeletingLastPathComponent() const;
  nrx::Ref<NSString> pathExtension() const;
  nrx::Ref<NSString> stringByDeletingPathExtension() const;
  nrx::Ref<NSString> stringByAppendingPathExtension(nrx::NSStringArg extension) const;
  ///@}

  /// Numeric readings, as the platform reads them: leading blanks are skipped, then the longest
  /// decimal prefix is read; no number gives 0; values beyond the type saturate.
  ///@{
  std::int64_t integerValue() const;
  long long longLongValue() const;
  int intValue() const;
  float floatValue() const;
  double doubleValue() const;
  ///@}
  /// True for a leading "Y", "y", "T", "t" or a non-zero digit after blanks, signs and zeros.
  bool boolValue() const;

  nrx::Ref<NSString> description() const override;
  std::size_t hash() const override;
  /// The hash of a string whose text is the valid UTF-8 `utf8`, without making one.
  static std::size_t hashOfUTF8(std::string_view utf8);
  bool isCopyable() const override { return true; }
  nrx::Ref<NSObject> copy() const override;
  nrx::Ref<NSObject> mutableCopy() const override;

 protected:
  bool isEqualToObject(const NSObject& other) const override;
  /// Replaces the text with `utf8`, which must be valid UTF-8 (for mutable subclasses).
  void assign(std::string_view utf8);
  /// Replaces the text with UTF-16 code units; lone surrogates are kept as they are.
  void assignUnits(std::u16string units);

 private:
  /// Text of up to this many bytes is kept in the object itself (with its NUL).
  static constexpr std::size_t kInlineCapacity = 31;
  // Longer text, and text with lone surrogates: its bytes (NUL-terminated) in storage from the
  // memory of the document the string belongs to, kept with that memory to give them back.
  struct LongText {
    char* bytes;
    std::size_t capacity;  // bytes available, not counting the NUL
    std::pmr::memory_resource* resource;
    std::u16string* units;  // only when the text holds lone surrogates
  };

  const char* bytes() const { return isLong_ ? text_.long_.bytes : text_.inline_; }
  // Copies `size` (at most kInlineCapacity) bytes and a NUL with a few fixed-size moves.
  static void copyShort(char* to, const char* from, std::size_t size) noexcept {
    if (size >= 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else {
      for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    }
    to[size] = '\0';
  }
  // Makes `utf8` (which may be this string's own text) the bytes of the text, NUL-terminated;
  // `separate` keeps them out of the object even when short (for text with lone surrogates).
  void storeBytes(std::string_view utf8, bool separate);

  bool hasUTF8_ = true;
  bool ascii_ = true;
  bool isLong_ = false;
  std::size_t size_ = 0;    // UTF-8 bytes
  std::size_t length_ = 0;  // UTF-16 code units
  // The hash, computed on first use (0: not yet). Atomic because an immutable string is shared
  // between threads and any of them may be first; every assignment resets it.
  mutable std::atomic<std::size_t> hash_{0};
  union Text {
    char inline_[kInlineCapacity + 1];
    LongText long_;
  } text_;
};

/// Text that can change. Not safe to share between threads while it changes.
class NRX_EXPORT NSMutableString : public NSString {
  NRX_OBJECT(NSMutableString, NSString)

 public:
  using NSString::NSString;
  /// A new, empty mutable string.
  static nrx::Ref<NSMutableString> string();
  /// A new mutable string holding a copy of `text` (empty for absent; invalid UTF-8 becomes
  /// U+FFFD).
  static nrx::Ref<NSMutableString> stringWithString(nrx::NSStringArg text);
  /// A new, empty mutable string; the capacity is only a hint and is not reserved.
  static nrx::Ref<NSMutableString> stringWithCapacity(std::size_t capacity);

  /// Appends `text`; absent raises NSInvalidArgumentException.
  void appendString(nrx::NSStringArg text);
  /// Appends the formatted text (see the top of this header).
  template <class... A>
  void appendFormat(nrx::FormatFor<A...> format, const A&... args) {
    appendString(stringWithFormat(format, args...));
  }
  /// Replaces the whole text with `text` (absent empties it; invalid UTF-8 becomes U+FFFD).
  void setString(nrx::NSStringArg text);
  /// Inserts `text` before code unit `index` (absent inserts nothing); an index beyond the
  /// length raises NSRangeException.
  void insertString(nrx::NSStringArg text, std::size_t index);
  /// Removes the code units of `range`; a range beyond the end raises NSRangeException.
  void deleteCharactersInRange(NSRange range);
  /// Replaces the code units of `range` with `text` (absent removes them); a range beyond the
  /// end raises NSRangeException. Cutting a surrogate pair leaves lone surrogates.
  void replaceCharactersInRange(NSRange range, nrx::NSStringArg text);

  nrx::Ref<NSObject> copy() const override;
};

namespace nrx {
/// A string object from a C++ literal or string: `NSSTR("text")`. Invalid UTF-8 bytes become
/// U+FFFD; never absent.
inline Ref<NSString> NSSTR(std::string_view utf8) {
  return NSString::make(utf8);
}
}  // namespace nrx
#ifndef NRX_NO_GLOBAL_ALIASES
using nrx::NSSTR;
#endif

namespace nrx::platform {

/// Where NSLog lines go: by default one line on standard error. Tests may capture them. The sink
/// receives the whole line without its final line feed. Passing an empty function restores the
/// default.
NRX_EXPORT void setNSLogSink(std::function<void(std::string_view line)> sink);
/// Writes one formatted line to the diagnostic log, in the platform's layout:
/// "yyyy-MM-dd HH:mm:ss.SSS process[pid:tid] message".
NRX_EXPORT void NSLogText(std::string_view message);

}  // namespace nrx::platform

/// Writes one line to the diagnostic log (standard error by default).
template <class... A>
void NSLog(nrx::FormatFor<A...> format, const A&... args) {
  const nrx::platform::FormatArg packed[] = {nrx::platform::FormatArg::from(args)...,
                                             nrx::platform::FormatArg{}};
  nrx::platform::NSLogText(
      nrx::platform::formatUTF8(format.text().utf8(), std::span(packed, sizeof...(A))));
}

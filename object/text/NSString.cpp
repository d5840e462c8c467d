// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/Runtime.h>

#include "object/Make.h"
#include "object/ValueKind.h"
#include "object/ValueMemory.h"
#include "object/text/Utf.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

using namespace nrx::platform;

// ---- NSStringArg --------------------------------------------------------------------------------

NSStringArg::NSStringArg(const NSString* string)
    : absent_(string == nullptr),
      utf8_(string ? string->utf8() : std::string_view()),
      object_(string) {}

// An absent argument yields null. A given object is returned as a new reference to itself, and
// only raw bytes build a new string.
Ref<NSString> NSStringArg::string() const {
  if (absent_) return nullptr;
  if (object_ != nullptr) return object_->ref<NSString>();
  return NSString::make(utf8_);
}

// ---- NSString -----------------------------------------------------------------------------------

namespace {

// Where the bytes of a long text come from: the document arena open on this thread, or the heap.
std::pmr::memory_resource* textResource() noexcept {
  // Long texts made while an arena is open on this thread come from that arena. storeBytes records
  // the resource so each buffer is freed to where it came from.
  if (nrx::detail::ValueArena* arena = nrx::detail::currentValueArena()) return arena;
  return std::pmr::new_delete_resource();
}

}  // namespace

NSString::NSString(nrx::Passkey key, const std::string& utf8)
    : NSObject(key, nrx::detail::ValueKind::kString) {
  // The text starts as an empty inline buffer, so assign has a defined state to store into.
  text_.inline_[0] = '\0';
  assign(utf8);
}

// The unnamed bool only selects this overload over the UTF-8 one.
NSString::NSString(nrx::Passkey key, std::u16string units, bool)
    : NSObject(key, nrx::detail::ValueKind::kString) {
  text_.inline_[0] = '\0';
  assignUnits(std::move(units));
}

// A long text owns a buffer of capacity + 1 bytes (the extra one for the NUL) plus any UTF-16
// form; inline text frees nothing.
NSString::~NSString() {
  if (isLong_) {
    delete text_.long_.units;
    text_.long_.resource->deallocate(text_.long_.bytes, text_.long_.capacity + 1, 1);
  }
}

void NSString::storeBytes(std::string_view utf8, bool separate) {
  const std::size_t size = utf8.size();
  char* to = nullptr;
  // Existing storage is reused when it fits: a long buffer of enough capacity, or the inline
  // buffer when the text is short. `separate` forces a long buffer even for short text, because
  // assignUnits keeps its UTF-16 form in the long layout's units field.
  if (isLong_ ? size <= text_.long_.capacity : (size <= kInlineCapacity && !separate)) {
    to = isLong_ ? text_.long_.bytes : text_.inline_;
    if (size > 0) std::memmove(to, utf8.data(), size);  // `utf8` may be this very text
  } else {
    // Text made once gets exactly its size; text that grows (a mutable string) at least doubles,
    // so that appending costs amortized constant time.
    const std::size_t capacity = isLong_ ? std::max(size, 2 * text_.long_.capacity) : size;
    std::pmr::memory_resource* resource = textResource();
    to = static_cast<char*>(resource->allocate(capacity + 1, 1));
    if (size > 0) std::memcpy(to, utf8.data(), size);  // before the old bytes, which it may be in
    std::u16string* units = nullptr;
    // The UTF-16 form survives the buffer change; only the bytes move.
    if (isLong_) {
      units = text_.long_.units;
      text_.long_.resource->deallocate(text_.long_.bytes, text_.long_.capacity + 1, 1);
    }
    text_.long_ = {to, capacity, resource, units};
    isLong_ = true;
  }
  // The NUL makes the bytes usable as a C string; size_ excludes it.
  to[size] = '\0';
  size_ = size;
}

void NSString::assign(std::string_view utf8) {
  // Every change resets the cached hash, which hash() then recomputes on demand.
  hash_.store(0, std::memory_order_relaxed);
  const utf::UTF8Shape shape = utf::measureUTF8(utf8);
  // A UTF-8 assignment discards any UTF-16 form, since the bytes alone now hold the text.
  if (isLong_) delete std::exchange(text_.long_.units, nullptr);
  storeBytes(utf8, false);
  hasUTF8_ = true;
  ascii_ = shape.ascii;
  length_ = shape.units;
}

void NSString::assignUnits(std::u16string units) {
  bool lossless = true;
  // `lossless` turns false when the units have no exact UTF-8 form. Only then is the UTF-16 form
  // kept.
  std::string utf8 = utf::toUTF8(units, &lossless);
  if (lossless) {
    assign(utf8);
    return;
  }
  // The UTF-16 form is the text; the UTF-8 form (with U+FFFD) is kept beside it for utf8().
  hash_.store(0, std::memory_order_relaxed);
  if (isLong_) delete std::exchange(text_.long_.units, nullptr);
  storeBytes(utf8, true);
  // length_ always counts UTF-16 units, whichever form holds the text.
  length_ = units.size();
  text_.long_.units = new std::u16string(std::move(units));
  hasUTF8_ = false;
  ascii_ = false;
}

Ref<NSString> NSString::string() {
  return nrx::make<NSString>();
}

Ref<NSString> NSString::make(std::string_view utf8) {
  const utf::UTF8Shape shape = utf::measureUTF8(utf8);
  // Valid input passes its measured length and ASCII flag to the constructor so they are not
  // computed twice; invalid input is repaired first.
  if (shape.valid) return nrx::make<NSString>(utf8, shape.units, shape.ascii);
  return nrx::make<NSString>(utf::repairUTF8(utf8));
}

Ref<NSString> NSString::stringWithString(NSStringArg text) {
  if (text.isAbsent()) return nullptr;
  Ref<NSString> given = text.string();
  // Immutable strings are shared. A mutable one is copied, so later edits to it do not show
  // through the result.
  if (given && !given->isKindOfClass(NSMutableString::class_())) return given;
  // A mutable string held only as UTF-16 is copied by units, so its exact text survives.
  if (given && !given->hasUTF8_) return nrx::make<NSString>(given->utf16(), true);
  return make(text.utf8());
}

Ref<NSString> NSString::stringWithUTF8String(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  return stringWithUTF8Bytes(utf8, std::char_traits<char>::length(utf8));
}

Ref<NSString> NSString::stringWithUTF8Bytes(const void* bytes, std::size_t length) {
  // A null pointer with length 0 yields an empty string. Invalid UTF-8 yields null here, whereas
  // make() repairs it.
  if (bytes == nullptr && length > 0) return nullptr;
  std::string_view text(static_cast<const char*>(bytes), length);
  const utf::UTF8Shape shape = utf::measureUTF8(text);
  if (!shape.valid) return nullptr;
  return nrx::make<NSString>(text, shape.units, shape.ascii);
}

Ref<NSString> NSString::stringWithCharacters(const char16_t* units, std::size_t length) {
  // Null units with length 0 give an empty string; with any other length, null.
  if (units == nullptr) return length == 0 ? string() : nullptr;
  return nrx::make<NSString>(std::u16string(units, length), true);
}

std::u16string NSString::utf16() const {
  // Returns a copy of the UTF-16 form. ASCII text widens one byte to one unit; other text is
  // converted on every call.
  if (!hasUTF8_) return *text_.long_.units;
  const std::string_view text = utf8();
  if (ascii_) return std::u16string(text.begin(), text.end());
  return utf::toUTF16(text);
}

char16_t NSString::characterAtIndex(std::size_t index) const {
  if (index >= length_) {
    NSException::raise(NSRangeException,
                       "-[NSString characterAtIndex:]: Range or index out of bounds");
  }
  // In ASCII text each byte is one unit, so byte index equals unit index. Other UTF-8 text is
  // converted whole on each call.
  if (ascii_) return static_cast<char16_t>(bytes()[index]);
  if (!hasUTF8_) return (*text_.long_.units)[index];
  return utf16()[index];
}

bool NSString::isEqualToString(NSStringArg other) const {
  if (other.isAbsent()) return false;
  Ref<NSString> object = other.string();
  return object && isEqualToObject(*object);
}

bool NSString::isEqualToObject(const NSObject& other) const {
  // Any non-string object compares unequal. Equal strings must have the same unit length, which
  // makes for a cheap early exit.
  if (nrx::detail::valueKind(other) != nrx::detail::ValueKind::kString) return false;
  const auto* text = static_cast<const NSString*>(&other);
  if (text->length_ != length_) return false;
  // When both sides hold UTF-8, comparing bytes is enough; otherwise both are compared as UTF-16.
  if (hasUTF8_ && text->hasUTF8_) return utf8() == text->utf8();
  return utf16() == text->utf16();
}

std::size_t NSString::hash() const {
  // Relaxed order is enough: racing threads compute the same value, and 0 means not yet computed.
  if (std::size_t cached = hash_.load(std::memory_order_relaxed)) return cached;
  std::size_t hash =
      hasUTF8_ ? hashOfUTF8(utf8()) : std::hash<std::u16string>{}(*text_.long_.units);
  if (hash == 0) hash = 1;  // 0 marks "not computed"
  hash_.store(hash, std::memory_order_relaxed);
  return hash;
}

// Hashes bytes the way hash() hashes a UTF-8 string, 0 mapped to 1 included, so callers can look
// up raw bytes without making a string.
std::size_t NSString::hashOfUTF8(std::string_view utf8) {
  const std::size_t hash = std::hash<std::string_view>{}(utf8);
  return hash == 0 ? 1 : hash;
}

// An absent argument sorts before this string. Order is by UTF-16 code unit, and the result is
// folded to -1, 0 or 1.
int NSString::compare(NSStringArg other) const {
  if (other.isAbsent()) return 1;
  std::u16string a = utf16();
  std::u16string b = other.string()->utf16();
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool NSString::hasPrefix(NSStringArg prefix) const {
  // An empty or absent prefix gives false, not true.
  if (prefix.isAbsent() || prefix.utf8().empty()) return false;
  return utf8().starts_with(prefix.utf8());
}

bool NSString::hasSuffix(NSStringArg suffix) const {
  if (suffix.isAbsent() || suffix.utf8().empty()) return false;
  return utf8().ends_with(suffix.utf8());
}

bool NSString::containsString(NSStringArg other) const {
  return rangeOfString(other).location != NSNotFound;
}

// Location and length are in UTF-16 units, matching characterAtIndex. An empty needle is never
// found.
NSRange NSString::rangeOfString(NSStringArg other) const {
  if (other.isAbsent() || other.utf8().empty()) return {NSNotFound, 0};
  std::u16string hay = utf16();
  std::u16string needle = other.string()->utf16();
  std::size_t at = hay.find(needle);
  if (at == std::u16string::npos) return {NSNotFound, 0};
  return {at, needle.size()};
}

Ref<NSString> NSString::substringWithRange(NSRange range) const {
  // Compared as length against length_ - location, so a huge location plus length cannot wrap past
  // the check.
  if (range.location > length_ || range.length > length_ - range.location) {
    NSException::raise(
        NSRangeException,
        "-[NSString substringWithRange:]: Range {%zu, %zu} out of bounds; string length %zu",
        range.location, range.length, length_);
  }
  if (ascii_) {
    // ASCII text slices its bytes directly and passes the slice's length as its unit count.
    return nrx::make<NSString>(utf8().substr(range.location, range.length), range.length, true);
  }
  std::u16string units = utf16();
  return nrx::make<NSString>(units.substr(range.location, range.length), true);
}

Ref<NSString> NSString::substringFromIndex(std::size_t from) const {
  if (from > length_) {
    NSException::raise(
        NSRangeException,
        "-[NSString substringFromIndex:]: Index %zu out of bounds; string length %zu", from,
        length_);
  }
  return substringWithRange({from, length_ - from});
}

Ref<NSString> NSString::substringToIndex(std::size_t to) const {
  if (to > length_) {
    NSException::raise(NSRangeException,
                       "-[NSString substringToIndex:]: Index %zu out of bounds; string length %zu",
                       to, length_);
  }
  return substringWithRange({0, to});
}

Ref<NSString> NSString::stringByAppendingString(NSStringArg other) const {
  if (other.isAbsent()) {
    NSException::raise(NSInvalidArgumentException,
                       "-[NSString stringByAppendingString:]: nil argument");
  }
  Ref<NSString> tail = other.string();
  if (hasUTF8_ && tail->hasUTF8_) {
    std::string joined;
    joined.reserve(size_ + tail->size_);
    joined.append(utf8()).append(tail->utf8());
    return nrx::make<NSString>(std::move(joined));
  }
  return nrx::make<NSString>(utf16() + tail->utf16(), true);
}

Ref<NSString> NSString::stringByReplacingOccurrencesOfString(NSStringArg target,
                                                             NSStringArg replacement) const {
  if (target.isAbsent() || replacement.isAbsent()) {
    NSException::raise(
        NSInvalidArgumentException,
        "-[NSString stringByReplacingOccurrencesOfString:withString:]: nil argument");
  }
  std::string_view from = target.utf8();
  // An empty target returns this same string rather than a copy.
  if (from.empty()) return ref<NSString>();
  std::string out;
  std::string_view rest = utf8();
  // Matches are non-overlapping, left to right: replacing "aa" in "aaa" with "b" gives "ba".
  for (std::size_t at; (at = rest.find(from)) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    out.append(replacement.utf8());
    rest.remove_prefix(at + from.size());
  }
  out.append(rest);
  return make(out);
}

Ref<NSString> NSString::stringByTrimmingWhitespace() const {
  std::string_view s = utf8();
  // Only ASCII whitespace is trimmed; other Unicode spaces stay.
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return nrx::make<NSString>(std::string(s));
}

Ref<NSString> NSString::lowercaseString() const {
  std::string s(utf8());
  for (char& c : s) {
    // Only ASCII letters change. Bytes of multi-byte characters never fall in 'A'..'Z', so UTF-8
    // stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return nrx::make<NSString>(std::move(s));
}

Ref<NSString> NSString::uppercaseString() const {
  std::string s(utf8());
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return nrx::make<NSString>(std::move(s));
}

// ---- Paths --------------------------------------------------------------------------------------

namespace {

std::string_view trimTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

// Examples: "a/" plus "/b/" gives "a/b"; "/" plus "b" gives "/b"; "" plus "b" gives "b"; "a" plus
// "/" gives "a".
Ref<NSString> NSString::stringByAppendingPathComponent(NSStringArg component) const {
  std::string_view base = trimTrailingSlashes(utf8());
  std::string_view add = component.utf8();
  while (!add.empty() && add.front() == '/') add.remove_prefix(1);
  add = trimTrailingSlashes(add);
  if (add == "/") add = {};
  std::string out(base);
  if (!add.empty()) {
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(add);
  }
  return make(out);
}

Ref<NSString> NSString::lastPathComponent() const {
  // Examples: "/a/b/" gives "b", "a" gives "a", "/" gives "/".
  std::string_view p = trimTrailingSlashes(utf8());
  if (p == "/") return NSSTR("/");
  std::size_t slash = p.rfind('/');
  return make(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

Ref<NSString> NSString::stringByDeletingLastPathComponent() const {
  // Examples: "/a" gives "/", "a" gives "", "a//b" gives "a" by trimming the slashes left before
  // "b".
  std::string_view p = trimTrailingSlashes(utf8());
  if (p == "/") return NSSTR("/");
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return string();
  if (slash == 0) return NSSTR("/");
  return make(trimTrailingSlashes(p.substr(0, slash)));
}

Ref<NSString> NSString::pathExtension() const {
  Ref<NSString> lastComponent = lastPathComponent();
  std::string_view last = lastComponent->utf8();
  std::size_t dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives "", while "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return string();
  return make(last.substr(dot + 1));
}

Ref<NSString> NSString::stringByDeletingPathExtension() const {
  std::string_view p = trimTrailingSlashes(utf8());
  std::size_t slash = p.rfind('/');
  std::size_t dot = p.rfind('.');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  // A dot at or before the last component's start is no extension: "dir.x/file" and ".profile"
  // come back unchanged.
  if (dot == std::string_view::npos || dot <= start) return make(p);
  return make(p.substr(0, dot));
}

Ref<NSString> NSString::stringByAppendingPathExtension(NSStringArg extension) const {
  // Trailing slashes go first, so "a/" with "txt" gives "a.txt". The extension itself is not
  // checked.
  std::string out(trimTrailingSlashes(utf8()));
  out += '.';
  out.append(extension.utf8());
  return make(out);
}

// ---- Numeric readings ---------------------------------------------------------------------------

namespace {

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  return s;
}

// The leading decimal integer, saturated to [lo, hi]; 0 when there is none.
std::int64_t readInteger(std::string_view s, std::int64_t lo, std::int64_t hi) {
  // Leading spaces, tabs, newlines, carriage returns, vertical tabs and form feeds are skipped;
  // then at most one sign is read.
  s = skipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A 128-bit accumulator holds value * 10 without overflow.
  __int128 value = 0;
  bool saturated = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    if (!saturated) {
      value = value * 10 + (c - '0');
      // Accumulation stops once the value passes hi + 1. Exactly hi + 1 is kept so that it can
      // negate to lo: "-2147483648" reads as INT_MIN for intValue.
      if (value > static_cast<__int128>(hi) + 1) saturated = true;
    }
  }
  if (negative) value = -value;
  // "99999999999999999999" gives hi; "-99999999999999999999" gives lo.
  if (saturated || value > hi) return negative ? lo : hi;
  if (value < lo) return lo;
  return static_cast<std::int64_t>(value);
}

double readDouble(std::string_view s) {
  s = skipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is read here because from_chars rejects a leading '+'. A text not starting with a
  // digit or '.' reads as 0, so "inf" and "nan" give 0.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return 0.0;
  double value = 0.0;
  auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when out of range: saturate as strtod does, to zero when
    // the number is tiny and to infinity when it is huge. Out of range, the decimal order of the
    // number (where its first significant digit stands, the exponent included) is far below or far
    // above zero, so its sign tells the two apart, also for "0.000...1" and "0.000...1e5".
    long order = 0;
    // Example: for "0.0001e-400", the three zeros after the point bring order to -3 and the
    // exponent to -403, so the value is 0. For "1e400", order is 1 + 400, so the value is
    // HUGE_VAL.
    bool significant = false, fraction = false;
    const char* p = s.data();
    for (; p != result.ptr && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        fraction = true;
      } else if (!significant && *p == '0') {
        if (fraction) --order;
      } else {
        significant = true;
        if (!fraction) ++order;
      }
    }
    if (p != result.ptr) {
      std::string_view e(p + 1, static_cast<std::size_t>(result.ptr - p - 1));
      bool negativeExponent = !e.empty() && e.front() == '-';
      if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
      long exponent = 0;
      // The cap keeps a long run of exponent digits from overflowing `exponent`.
      for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 100000000L);
      order += negativeExponent ? -exponent : exponent;
    }
    value = order > 0 ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    // Other errors, such as "." with no digits, read as 0.
    return 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

std::int64_t NSString::integerValue() const {
  return readInteger(utf8(), INT64_MIN, INT64_MAX);
}
long long NSString::longLongValue() const {
  return readInteger(utf8(), LLONG_MIN, LLONG_MAX);
}
int NSString::intValue() const {
  // The value is clamped to int's range first, so the cast is exact.
  return static_cast<int>(readInteger(utf8(), INT_MIN, INT_MAX));
}
double NSString::doubleValue() const {
  return readDouble(utf8());
}
float NSString::floatValue() const {
  return static_cast<float>(readDouble(utf8()));
}

bool NSString::boolValue() const {
  std::string_view s = skipBlanks(utf8());
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  char c = s.front();
  // The first remaining character decides: "yes", "true" and "T" give true, "no" and "x" give
  // false.
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

Ref<NSString> NSString::description() const {
  // The description of a string is the string itself.
  return ref<NSString>();
}

Ref<NSObject> NSString::copy() const {
  // An immutable string is its own copy.
  return ref<NSString>();
}

Ref<NSObject> NSString::mutableCopy() const {
  auto copy = nrx::make<NSMutableString>();
  // The copy takes whichever form holds the text, so UTF-16-only text stays exact.
  if (hasUTF8_)
    copy->assign(utf8());
  else
    copy->assignUnits(utf16());
  return copy;
}

// ---- NSMutableString ----------------------------------------------------------------------------

Ref<NSMutableString> NSMutableString::string() {
  return nrx::make<NSMutableString>();
}

Ref<NSMutableString> NSMutableString::stringWithString(NSStringArg text) {
  auto s = nrx::make<NSMutableString>();
  s->setString(text);
  return s;
}

// The capacity is ignored; storage grows on demand in storeBytes.
Ref<NSMutableString> NSMutableString::stringWithCapacity(std::size_t) {
  return string();
}

void NSMutableString::setString(NSStringArg text) {
  Ref<NSString> given = text.isAbsent() ? nullptr : text.string();
  // Strings with no UTF-8 form are copied by units. Everything else goes through bytes, repaired
  // if invalid, and an absent argument has empty bytes, so it empties the string.
  if (given && given->UTF8String() == nullptr) {
    assignUnits(given->utf16());
  } else {
    assign(utf::isValidUTF8(text.utf8()) ? std::string(text.utf8()) : utf::repairUTF8(text.utf8()));
  }
}

void NSMutableString::appendString(NSStringArg text) {
  if (text.isAbsent()) {
    NSException::raise(NSInvalidArgumentException,
                       "-[NSMutableString appendString:]: nil argument");
  }
  // Builds the joined text, then stores it back. A long buffer that is too small at least doubles
  // in storeBytes, so repeated appends stay cheap.
  Ref<NSString> joined = stringByAppendingString(text);
  if (joined->UTF8String() == nullptr)
    assignUnits(joined->utf16());
  else
    assign(std::string(joined->utf8()));
}

void NSMutableString::replaceCharactersInRange(NSRange range, NSStringArg text) {
  // The range is in UTF-16 units and is checked the same overflow-safe way as substringWithRange.
  if (range.location > length() || range.length > length() - range.location) {
    NSException::raise(NSRangeException,
                       "-[NSMutableString replaceCharactersInRange:withString:]: Range {%zu, %zu} "
                       "out of bounds; string length %zu",
                       range.location, range.length, length());
  }
  std::u16string units = utf16();
  // An absent text inserts nothing, so the call only deletes the range.
  std::u16string insert = text.isAbsent() ? std::u16string() : text.string()->utf16();
  units.replace(range.location, range.length, insert);
  assignUnits(std::move(units));
}

void NSMutableString::insertString(NSStringArg text, std::size_t index) {
  // Inserting is replacing an empty range; index == length() appends.
  replaceCharactersInRange({index, 0}, text);
}

void NSMutableString::deleteCharactersInRange(NSRange range) {
  // Deleting is replacing the range with empty text.
  replaceCharactersInRange(range, "");
}

Ref<NSObject> NSMutableString::copy() const {
  std::string_view text = utf8();
  // The result is an immutable snapshot; later edits to this string do not reach it.
  if (UTF8String() == nullptr) return nrx::make<NSString>(utf16(), true);
  return nrx::make<NSString>(std::string(text));
}

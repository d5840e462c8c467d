// SPDX-License-Identifier: MIT
#include <NRFoundation/util/JSON.h>

#include <NRFoundation/platform/NSNumber.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "object/ValueMemory.h"
#include "object/text/Utf.h"
#include "object/values/DictionaryInternal.h"

namespace ondemand = simdjson::ondemand;

namespace {

using nrx::platform::DictionaryTable;

// ---- Reading
// -----------------------------------------------------------------------------------------

// Documents above this size do not keep their parser's buffers after the read, so a thread that
// once read a huge text does not hold its memory for the rest of its life.
constexpr std::size_t kKeptParserCapacity = std::size_t{64} << 20;

// One parser per thread, with the padded copy of the text that simdjson reads beyond its end.
struct ThreadReader {
  simdjson::dom::parser tree;
  ondemand::parser parser;
  std::vector<char> buffer;
};

// Numbers are immutable: small integers, the commonest values, are shared process-wide.
Ref<NSObject> smallInteger(std::int64_t value) {
  constexpr std::int64_t kSharedIntegers = 256;
  // Made once and never destroyed, so that a read during the process's exit still finds them.
  static const nrx::NeverDestroyed<std::vector<Ref<NSNumber>>> shared([] {
    const nrx::detail::OutsideValueArena heap;  // shared by every document, so never in one
    std::vector<Ref<NSNumber>> numbers;
    for (std::int64_t i = 0; i < kSharedIntegers; ++i) {
      numbers.push_back(NSNumber::numberWithLongLong(i));
    }
    return numbers;
  }());
  if (value >= 0 && value < kSharedIntegers) return shared.get()[static_cast<std::size_t>(value)];
  return NSNumber::numberWithLongLong(value);
}

// A string of text the parser has already checked as UTF-8: measured once and copied once, straight
// into the string (no intermediate std::string).
Ref<NSString> stringOfValidText(std::string_view text) {
  const nrx::platform::utf::UTF8Shape shape = nrx::platform::utf::measureUTF8(text);
  if (!shape.valid) return nrx::make<NSString>(nrx::platform::utf::repairUTF8(text));
  return nrx::make<NSString>(text, shape.units, shape.ascii);
}

// Keys repeat throughout most documents: equal short keys of one document share one immutable
// string object, which a dictionary keeps as it is (copying an immutable string is free). The
// table is open-addressed by a hash of the text read a word at a time, and grows from a few slots
// to a bound, past which new keys are made but not kept.
class KeyTable {
 public:
  Ref<NSObject> key(std::string_view text) {
    if (text.size() > kInternedKeyLength) return stringOfValidText(text);
    const std::uint64_t hash = hashOf(text);
    std::size_t at = 0;
    if (!slots_.empty()) {
      const std::size_t mask = slots_.size() - 1;
      for (at = hash & mask; slots_[at].string; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && slot.string->utf8() == text) return slot.string;
      }
    }
    Ref<NSString> string = stringOfValidText(text);
    if (count_ < kInternedKeys) {
      if (2 * (count_ + 1) > slots_.size()) {
        grow();
        const std::size_t mask = slots_.size() - 1;
        for (at = hash & mask; slots_[at].string; at = (at + 1) & mask) {
        }
      }
      slots_[at] = Slot{hash, string};
      ++count_;
    }
    return string;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Ref<NSString> string;
  };

  // A hash of up to 32 bytes: each byte is read once, in words that may overlap.
  static std::uint64_t hashOf(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    const char* p = text.data();
    const std::size_t n = text.size();
    auto word = [](const char* at) {
      std::uint64_t w;
      std::memcpy(&w, at, sizeof w);
      return w;
    };
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      a = word(p);
      b = word(p + n - 8);
      if (n > 16) {
        a ^= word(p + 8) * kMultiplier;
        b ^= word(p + n - 16) * kMultiplier;
      }
    } else if (n > 0) {
      std::memcpy(&a, p, n);
    }
    std::uint64_t h = (a ^ (n * kMultiplier)) * kMultiplier;
    h = (h ^ (h >> 29) ^ b) * kMultiplier;
    return h ^ (h >> 32);
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(2 * slots_.size(), 64));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (!slot.string) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].string) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
  }

  static constexpr std::size_t kInternedKeyLength = 32;
  static constexpr std::size_t kInternedKeys = 4096;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

class Reader {
 public:
  // A checking reader (`build` false) applies every rule but keeps nothing: strings and
  // containers are not made, so checking a document takes memory for its text and simdjson's
  // index only.
  explicit Reader(bool build = true) : build_(build) {}

  Ref<NSObject> value(ondemand::value v, std::size_t depth) {
    ondemand::json_type type;
    if (fail(v.type().get(type))) return nullptr;
    switch (type) {
      case ondemand::json_type::array:
        return array(v, depth + 1);
      case ondemand::json_type::object:
        return object(v, depth + 1);
      case ondemand::json_type::string: {
        std::string_view text;
        if (fail(v.get_string().get(text))) return nullptr;
        if (!build_) return NSNull::null();
        return stringOfValidText(text);
      }
      case ondemand::json_type::number:
        return number(v);
      case ondemand::json_type::boolean: {
        bool flag = false;
        if (fail(v.get_bool().get(flag))) return nullptr;
        return NSNumber::numberWithBool(flag);
      }
      case ondemand::json_type::null: {
        // Read through get(): a misspelt literal ("nuhl") is an error code, never an exception.
        bool isNull = false;
        if (fail(v.is_null().get(isNull))) return nullptr;
        if (!isNull) return refuse("invalid literal");
        return NSNull::null();
      }
    }
    return refuse("unknown value");
  }

  Ref<NSObject> array(ondemand::value v, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return refuse("nesting deeper than 512");
    ondemand::array array;
    if (fail(v.get_array().get(array))) return nullptr;
    std::vector<Ref<NSObject>> items;
    for (auto element : array) {
      ondemand::value item;
      if (fail(element.get(item))) return nullptr;
      Ref<NSObject> object = value(item, depth);
      if (!object) return nullptr;
      if (build_) items.push_back(std::move(object));
    }
    if (!build_) return NSNull::null();
    return nrx::make<NSArray>(std::move(items));
  }

  Ref<NSObject> object(ondemand::value v, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return refuse("nesting deeper than 512");
    ondemand::object object;
    if (fail(v.get_object().get(object))) return nullptr;
    DictionaryTable table;
    for (auto field : object) {
      std::string_view key;
      if (fail(field.unescaped_key().get(key))) return nullptr;
      Ref<NSObject> keyObject = build_ ? keys_.key(key) : nullptr;
      ondemand::value item;
      if (fail(field.value().get(item))) return nullptr;
      Ref<NSObject> element = value(item, depth);
      if (!element) return nullptr;
      if (!build_) continue;
      table.insert_or_assign(std::move(keyObject),
                             std::move(element));  // the last of equal keys wins
    }
    if (!build_) return NSNull::null();
    return NSDictionary::Internal::withTable(std::move(table));
  }

  Ref<NSObject> number(ondemand::value v) {
    ondemand::number_type type;
    if (fail(v.get_number_type().get(type))) return nullptr;
    switch (type) {
      case ondemand::number_type::signed_integer: {
        std::int64_t integer = 0;
        const auto error = v.get_int64().get(integer);
        if (isTooLarge(error)) return bigInteger(v);
        if (fail(error)) return nullptr;
        return smallInteger(integer);
      }
      case ondemand::number_type::unsigned_integer: {
        std::uint64_t integer = 0;
        const auto error = v.get_uint64().get(integer);
        if (isTooLarge(error)) return bigInteger(v);
        if (fail(error)) return nullptr;
        if (integer <= static_cast<std::uint64_t>(INT64_MAX)) {
          return smallInteger(static_cast<std::int64_t>(integer));
        }
        return NSNumber::numberWithUnsignedLongLong(integer);
      }
      case ondemand::number_type::floating_point_number: {
        double real = 0;
        const auto error = v.get_double().get(real);
        if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
          if (auto plain = exponentNumber(v)) return NSNumber::numberWithDouble(*plain);
          // Integers beyond 64 bits come here too; anything else is out of the double range.
          if (Ref<NSObject> decimal = bigInteger(v)) return decimal;
          return refuse("number out of range");
        }
        if (fail(error)) return nullptr;
        return NSNumber::numberWithDouble(real);
      }
    }
    return refuse("invalid number");
  }

  // simdjson answers an integer beyond 64 bits with one of these.
  static bool isTooLarge(simdjson::error_code error) {
    return error == simdjson::NUMBER_OUT_OF_RANGE || error == simdjson::INCORRECT_TYPE ||
           error == simdjson::NUMBER_ERROR;
  }

  // The number's token without the blanks simdjson leaves after it.
  static std::string_view numberToken(ondemand::value v) {
    std::string_view token = v.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
      token.remove_suffix(1);
    }
    return token;
  }

  // A number with an exponent that simdjson's On-Demand reader declines although its value is
  // plain: zero times any power ("0e999999999999999999999"), or too small for a double ("1e-400"),
  // which is zero with its sign. Nothing for anything else, a number beyond the doubles among them.
  static std::optional<double> exponentNumber(ondemand::value v) {
    const std::string_view token = numberToken(v);
    // from_chars takes forms JSON does not ("2.e3", ".5", "01"): the token must be JSON first.
    if (!isJSONNumber(token)) return std::nullopt;
    const std::size_t e = token.find_first_of("eE");
    if (e == std::string_view::npos || e + 1 >= token.size()) return std::nullopt;
    double real = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), real);
    if (end != token.data() + token.size()) return std::nullopt;
    if (error == std::errc()) return real;
    if (error != std::errc::result_out_of_range) return std::nullopt;
    const std::string_view mantissa = token.substr(0, e);
    const bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
    if (!zero && token[e + 1] != '-') return std::nullopt;
    return token.front() == '-' ? -0.0 : 0.0;
  }

  // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  static bool isJSONNumber(std::string_view token) {
    std::size_t i = 0;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
      return i - from;
    };
    if (i < token.size() && token[i] == '-') ++i;
    const std::size_t whole = i;
    const std::size_t wholeDigits = digits();
    if (wholeDigits == 0 || (wholeDigits > 1 && token[whole] == '0')) return false;
    if (i < token.size() && token[i] == '.') {
      ++i;
      if (digits() == 0) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      ++i;
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
      if (digits() == 0) return false;
    }
    return i == token.size();
  }

  // An integer too large for 64 bits, as an exact decimal; absent when the token is not an integer.
  Ref<NSObject> bigInteger(ondemand::value v) {
    const std::string_view token = numberToken(v);
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse("number out of range");
    }
    auto decimal = NSDecimalNumber::decimalNumberWithString(token);
    if (!decimal->isNaN()) return decimal;
    // Beyond the decimal's exponent range: the nearest double, as any other number of that size.
    double real = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), real);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(real)) {
      return refuse("number out of range");
    }
    return NSNumber::numberWithDouble(real);
  }

  bool fail(simdjson::error_code error) {
    if (error == simdjson::SUCCESS) return false;
    if (reason_.empty()) reason_ = simdjson::error_message(error);
    return true;
  }
  Ref<NSObject> refuse(const char* reason) {
    if (reason_.empty()) reason_ = reason;
    return nullptr;
  }
  const std::string& reason() const { return reason_; }

 private:
  bool build_;
  std::string reason_;
  KeyTable keys_;
};

// The reader of well-formed documents: simdjson's DOM parser validates the whole text (grammar,
// UTF-8, brackets) before any object is made, and the objects are then made from its tape. A text
// it refuses, and a number it cannot represent (beyond 64 bits or beyond the doubles), go to the
// checking reader above, which says why and where, and reads the numbers the tape cannot hold.
class TreeBuilder {
 public:
  explicit TreeBuilder(bool build) : build_(build) {}

  // The value of `element`; absent (with `tooDeep()` set) when containers nest deeper than the
  // limit.
  Ref<NSObject> value(simdjson::dom::element element, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
      case Type::ARRAY:
        return array(element.get_array().value_unsafe(), depth + 1);
      case Type::OBJECT:
        return object(element.get_object().value_unsafe(), depth + 1);
      case Type::STRING:
        if (!build_) return NSNull::null();
        return stringOfValidText(element.get_string().value_unsafe());
      case Type::INT64:
        return smallInteger(element.get_int64().value_unsafe());
      case Type::UINT64: {
        const std::uint64_t integer = element.get_uint64().value_unsafe();
        if (integer <= static_cast<std::uint64_t>(INT64_MAX)) {
          return smallInteger(static_cast<std::int64_t>(integer));
        }
        return NSNumber::numberWithUnsignedLongLong(integer);
      }
      case Type::DOUBLE:
        return NSNumber::numberWithDouble(element.get_double().value_unsafe());
      case Type::BOOL:
        return NSNumber::numberWithBool(element.get_bool().value_unsafe());
      case Type::NULL_VALUE:
        return NSNull::null();
    }
    return nullptr;
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  Ref<NSObject> array(simdjson::dom::array array, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return deep();
    if (!build_) {
      for (simdjson::dom::element item : array) {
        if (!value(item, depth)) return nullptr;
      }
      return NSNull::null();
    }
    // The elements go straight into the array's own storage, from the document's arena.
    NSArray::Storage items(nrx::detail::valueResource());
    items.reserve(array.size());  // exact below 2^24 elements, where simdjson's count saturates
    for (simdjson::dom::element item : array) {
      Ref<NSObject> object = value(item, depth);
      if (!object) return nullptr;
      items.push_back(std::move(object));
    }
    return nrx::make<NSArray>(std::move(items));
  }

  Ref<NSObject> object(simdjson::dom::object object, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return deep();
    if (!build_) {
      for (simdjson::dom::key_value_pair field : object) {
        if (!value(field.value, depth)) return nullptr;
      }
      return NSNull::null();
    }
    DictionaryTable table;
    table.reserve(object.size());
    for (simdjson::dom::key_value_pair field : object) {
      Ref<NSObject> key = keys_.key(field.key);
      Ref<NSObject> element = value(field.value, depth);
      if (!element) return nullptr;
      table.insert_or_assign(std::move(key), std::move(element));  // the last of equal keys wins
    }
    return NSDictionary::Internal::withTable(std::move(table));
  }

  Ref<NSObject> deep() {
    tooDeep_ = true;
    return nullptr;
  }

  bool build_;
  bool tooDeep_ = false;
  KeyTable keys_;
};

// ---- Writing
// -----------------------------------------------------------------------------------------

// What the writer makes of a value. An object's class record names its kind: the record of each
// class met is looked up once per write (the value classes are known before the first value), so
// telling values apart costs a virtual call and a few compares, never a cast.
enum class ValueKind : std::uint8_t {
  kString,
  kNumber,
  kDecimal,
  kNull,
  kArray,
  kDictionary,
  kOther
};

class KindTable {
 public:
  KindTable() {
    remember(NSString::class_(), ValueKind::kString);
    remember(NSNumber::class_(), ValueKind::kNumber);
    remember(NSDictionary::class_(), ValueKind::kDictionary);
    remember(NSArray::class_(), ValueKind::kArray);
    remember(NSNull::class_(), ValueKind::kNull);
    remember(NSMutableString::class_(), ValueKind::kString);
    remember(NSMutableDictionary::class_(), ValueKind::kDictionary);
    remember(NSMutableArray::class_(), ValueKind::kArray);
    remember(NSDecimalNumber::class_(), ValueKind::kDecimal);
  }

  ValueKind kindOf(const NSObject& value) {
    const Class cls = value.getClass();
    for (std::size_t i = 0; i < count_; ++i) {
      if (classes_[i] == cls) return kinds_[i];
    }
    // A class of the host: what C++ type it is decides, once per class.
    const ValueKind kind = dynamic_cast<const NSDecimalNumber*>(&value) ? ValueKind::kDecimal
                           : dynamic_cast<const NSString*>(&value)      ? ValueKind::kString
                           : dynamic_cast<const NSNumber*>(&value)      ? ValueKind::kNumber
                           : dynamic_cast<const NSNull*>(&value)        ? ValueKind::kNull
                           : dynamic_cast<const NSArray*>(&value)       ? ValueKind::kArray
                           : dynamic_cast<const NSDictionary*>(&value)  ? ValueKind::kDictionary
                                                                        : ValueKind::kOther;
    remember(cls, kind);
    return kind;
  }

 private:
  void remember(Class cls, ValueKind kind) {
    if (count_ == kCapacity) return;  // beyond it, a class is looked at each time
    classes_[count_] = cls;
    kinds_[count_] = kind;
    ++count_;
  }

  static constexpr std::size_t kCapacity = 24;
  std::array<Class, kCapacity> classes_{};
  std::array<ValueKind, kCapacity> kinds_{};
  std::size_t count_ = 0;
};

// The growing text of one write. Room is made before a value's bytes go in, so each byte costs a
// store and no capacity check of its own; growth doubles through realloc, which can extend a large
// block in place.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer() { std::free(data_); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for `n` more bytes at the end, whose start is returned; `commit` then says how many
  // were written. Throws std::bad_alloc when memory runs out.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  void commit(char* to) { at_ = to; }

  void put(char c) {
    room(1);
    *at_++ = c;
  }
  void put(const char* bytes, std::size_t n) {
    if (n == 0) return;
    room(n);
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }

  std::string_view text() const { return {data_, static_cast<std::size_t>(at_ - data_)}; }

 private:
  void grow(std::size_t n) {
    const auto size = static_cast<std::size_t>(at_ - data_);
    std::size_t capacity = std::max<std::size_t>(2 * static_cast<std::size_t>(end_ - data_), 4096);
    while (capacity - size < n) {
      if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    at_ = grown + size;
    end_ = grown + capacity;
  }

  char* data_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

class Writer {
 public:
  explicit Writer(std::uint64_t options)
      : options_(options), escapeSlashes_(!(options & NRXJSONWritingWithoutEscapingSlashes)) {
    // The escape of each byte: 0 for none, the letter after the backslash, or 'u' for \u00XX.
    for (unsigned c = 0; c < 0x20; ++c) escapes_[c] = 'u';
    escapes_['\b'] = 'b';
    escapes_['\f'] = 'f';
    escapes_['\n'] = 'n';
    escapes_['\r'] = 'r';
    escapes_['\t'] = 't';
    escapes_['"'] = '"';
    escapes_['\\'] = '\\';
    if (escapeSlashes_) escapes_['/'] = '/';
  }

  bool write(const NSObject* value, std::size_t depth) {
    switch (kinds_.kindOf(*value)) {
      case ValueKind::kString:
        writeString(static_cast<const NSString&>(*value));
        return true;
      case ValueKind::kNumber:
        return writeNumber(static_cast<const NSNumber&>(*value));
      case ValueKind::kDecimal:
        return writeDecimal(static_cast<const NSDecimalNumber&>(*value));
      case ValueKind::kDictionary:
        return writeDictionary(static_cast<const NSDictionary&>(*value), depth + 1);
      case ValueKind::kArray:
        return writeArray(static_cast<const NSArray&>(*value), depth + 1);
      case ValueKind::kNull:
        out_.put("null");
        return true;
      case ValueKind::kOther:
        break;
    }
    return refuse("an object that is not a string, number, null, array or dictionary");
  }

  // The text written so far.
  std::string_view text() const { return out_.text(); }
  // Its length in UTF-16 code units: every byte is one unit except in the text of strings, whose
  // UTF-8 bytes beyond their units are counted as they are written.
  std::size_t units() const { return out_.text().size() - surplus_; }
  // Whether the text is all ASCII.
  bool ascii() const { return surplus_ == 0; }
  // Why `write` refused the value.
  const char* reason() const { return reason_; }

 private:
  bool pretty() const { return (options_ & NRXJSONWritingPrettyPrinted) != 0; }

  void newline(std::size_t depth) {
    char* at = out_.room(1 + 2 * depth);
    *at = '\n';
    std::memset(at + 1, ' ', 2 * depth);
    out_.commit(at + 1 + 2 * depth);
  }

  // A document's values are reached through pointers, each a likely cache miss when it is read:
  // the values a few places ahead in an array or dictionary are asked for early, so that their
  // misses overlap with the writing of the values before them. Two lines hold an object's class
  // and its fields (a string's text pointer and length, a number's bits).
  static constexpr std::size_t kPrefetchDistance = 4;
  static void prefetch(const NSObject* value) {
    if (value == nullptr) return;  // a removed dictionary slot
    __builtin_prefetch(value);
    __builtin_prefetch(reinterpret_cast<const char*>(value) + 64);
  }

  bool writeArray(const NSArray& array, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return refuse("nesting deeper than 512");
    out_.put('[');
    const std::span<const Ref<NSObject>> items = array.elements();
    for (std::size_t i = 0; i < items.size() && i < kPrefetchDistance; ++i)
      prefetch(items[i].get());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i + kPrefetchDistance < items.size()) prefetch(items[i + kPrefetchDistance].get());
      if (i != 0) out_.put(',');
      if (pretty()) newline(depth);
      if (!write(items[i].get(), depth)) return false;
    }
    const bool first = items.empty();
    if (pretty() && !first) newline(depth - 1);
    out_.put(']');
    return true;
  }

  bool writeDictionary(const NSDictionary& dictionary, std::size_t depth) {
    if (depth > kNRXJSONMaxDepth) return refuse("nesting deeper than 512");
    // The entries are read in place, in their order; a removed entry's slot has no key.
    const nrx::platform::DictionaryStorage& storage = NSDictionary::Internal::storage(dictionary);
    const nrx::platform::DictionaryEntry* const entries = storage.entries();
    const nrx::platform::DictionaryEntry* const end = entries + storage.used();
    out_.put('{');
    bool first = true;
    auto entry = [&](const NSObject* keyObject, const NSObject* item) {
      if (kinds_.kindOf(*keyObject) != ValueKind::kString) {
        return refuse("a dictionary key is not a string");
      }
      if (!first) out_.put(',');
      first = false;
      if (pretty()) newline(depth);
      writeString(static_cast<const NSString&>(*keyObject));
      if (pretty()) {
        out_.put(" : ");
      } else {
        out_.put(':');
      }
      return write(item, depth);
    };
    if (options_ & NRXJSONWritingSortedKeys) {
      std::vector<std::pair<const NSObject*, const NSObject*>> sorted;
      sorted.reserve(storage.size());
      for (const auto* at = entries; at != end; ++at) {
        if (!at->key) continue;
        if (kinds_.kindOf(*at->key) != ValueKind::kString) {
          return refuse("a dictionary key is not a string");
        }
        sorted.emplace_back(at->key.get(), at->value.get());
      }
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return keyLess(static_cast<const NSString&>(*a.first),
                       static_cast<const NSString&>(*b.first));
      });
      for (const auto& [key, item] : sorted) {
        if (!entry(key, item)) return false;
      }
    } else {
      for (const auto* at = entries; at != end && at != entries + kPrefetchDistance; ++at) {
        prefetch(at->key.get());
        prefetch(at->value.get());
      }
      for (const auto* at = entries; at != end; ++at) {
        if (end - at > static_cast<std::ptrdiff_t>(kPrefetchDistance)) {
          prefetch(at[kPrefetchDistance].key.get());
          prefetch(at[kPrefetchDistance].value.get());
        }
        if (at->key && !entry(at->key.get(), at->value.get())) return false;
      }
    }
    if (pretty() && !first) newline(depth - 1);
    out_.put('}');
    return true;
  }

  // Keys in UTF-16 code-unit order, as the platform sorts them. UTF-8 bytes order text by code
  // point, which agrees with code units except between U+E000..U+FFFF and supplementary characters
  // (lead bytes 0xEE and above); only there, or for text without UTF-8, are code units compared.
  static bool keyLess(const NSString& a, const NSString& b) {
    if (a.UTF8String() != nullptr && b.UTF8String() != nullptr) {
      const std::string_view x = a.utf8(), y = b.utf8();
      const auto [ix, iy] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
      if (ix == x.end() || iy == y.end()) return x.size() < y.size();
      const auto cx = static_cast<unsigned char>(*ix), cy = static_cast<unsigned char>(*iy);
      if (cx < 0xEE || cy < 0xEE) return cx < cy;
    }
    return a.compare(&b) < 0;
  }

  bool writeDecimal(const NSDecimalNumber& decimal) {
    if (decimal.isNaN()) return refuse("a number that is not finite");
    out_.put(decimal.stringValue()->utf8());  // digits, sign, point and exponent: all ASCII
    return true;
  }

  bool writeNumber(const NSNumber& number) {
    constexpr std::size_t kLongest = 32;  // a 64-bit integer or a shortest double, with sign
    char* const at = out_.room(kLongest);
    std::to_chars_result result{};
    switch (number.kind()) {
      case NSNumber::Kind::kBool:
        out_.put(number.boolValue() ? std::string_view("true") : std::string_view("false"));
        return true;
      case NSNumber::Kind::kSigned:
        result = std::to_chars(at, at + kLongest, number.longLongValue());
        break;
      case NSNumber::Kind::kUnsigned:
        result = std::to_chars(at, at + kLongest, number.unsignedLongLongValue());
        break;
      case NSNumber::Kind::kFloat:
      case NSNumber::Kind::kDouble: {
        const double value = number.doubleValue();
        if (!std::isfinite(value)) return refuse("a number that is not finite");
        if (value == 0 && std::signbit(value)) {
          out_.put("-0.0");  // "-0" would read back as the integer 0 and lose the sign
          return true;
        }
        // A whole double beyond the 64-bit integers would be written as a long run of digits and
        // read back as an exact decimal rather than the same double: write it with an exponent.
        result = std::fabs(value) >= 0x1p63
                     ? std::to_chars(at, at + kLongest, value, std::chars_format::scientific)
                     : std::to_chars(at, at + kLongest, value);
        break;
      }
    }
    out_.commit(result.ptr);
    return true;
  }

  // Whether one of the eight bytes of `word` may need an escape: a control byte, a quote, a
  // backslash, or a slash when slashes are escaped. Exact for the word as a whole.
  bool mayNeedEscape(std::uint64_t word) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    auto hasZeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    std::uint64_t found = ((word - kOnes * 0x20) & ~word & kHighs) |
                          hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '\\'));
    if (escapeSlashes_) found |= hasZeroByte(word ^ (kOnes * '/'));
    return found != 0;
  }

  void writeString(const NSString& string) {
    if (string.UTF8String() != nullptr) {
      const std::string_view text = string.utf8();
      surplus_ += text.size() - string.length();
      const char* in = text.data();
      const char* const end = in + text.size();
      // Room for the text unescaped, its quotes, and a word stored past its end; an escape makes
      // room for its own extra bytes.
      char* out = out_.room(text.size() + 2 + 8);
      *out++ = '"';
      for (;;) {
        // Eight bytes at a time while none needs an escape, then byte by byte through the word
        // that holds one (or the last few bytes).
        while (end - in >= 8) {
          std::uint64_t word;
          std::memcpy(&word, in, sizeof word);
          if (mayNeedEscape(word)) break;
          std::memcpy(out, &word, sizeof word);
          in += 8;
          out += 8;
        }
        const char* const stop = end - in >= 8 ? in + 8 : end;
        for (; in != stop; ++in) {
          const char escape = escapes_[static_cast<unsigned char>(*in)];
          if (escape == 0) {
            *out++ = *in;
            continue;
          }
          out_.commit(out);
          out = out_.room(static_cast<std::size_t>(end - in) + 6 + 1 + 8);
          if (escape == 'u') {
            out = escapedUnit(out, static_cast<char16_t>(static_cast<unsigned char>(*in)));
          } else {
            out[0] = '\\';
            out[1] = escape;
            out += 2;
          }
        }
        if (in == end) break;
      }
      *out++ = '"';
      out_.commit(out);
      return;
    }
    // Text with lone surrogates has no UTF-8 form: every non-ASCII unit is written escaped.
    out_.put('"');
    for (char16_t unit : string.utf16()) {
      const char escape = unit < 0x80 ? escapes_[unit] : 'u';
      if (escape == 0) {
        out_.put(static_cast<char>(unit));
      } else if (escape == 'u') {
        writeEscapedUnit(unit);
      } else {
        const char pair[] = {'\\', escape};
        out_.put(pair, 2);
      }
    }
    out_.put('"');
  }

  // Writes \uXXXX at `out` and returns the end.
  static char* escapedUnit(char* out, char16_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(unit >> 12) & 0xF];
    out[3] = kHex[(unit >> 8) & 0xF];
    out[4] = kHex[(unit >> 4) & 0xF];
    out[5] = kHex[unit & 0xF];
    return out + 6;
  }
  void writeEscapedUnit(char16_t unit) { out_.commit(escapedUnit(out_.room(6), unit)); }

  bool refuse(const char* reason) {
    reason_ = reason;
    return false;
  }

  std::uint64_t options_;
  bool escapeSlashes_;
  KindTable kinds_;
  std::array<char, 256> escapes_{};
  OutputBuffer out_;
  std::size_t surplus_ = 0;  // UTF-8 bytes of string text beyond its UTF-16 units
  const char* reason_ = "the value is not JSON-ready";
};

// simdjson's On-Demand reader (3.0) trusts the document's brackets: an array or object left open at
// the end can make it walk on into structural positions left over from an earlier, larger document
// of the same parser. So every document's brackets are checked first, outside strings: each closer
// must match the innermost opener, and nothing may stay open. Returns where and why a document
// fails.
struct BracketFault {
  std::size_t offset;
  const char* reason;
};
std::optional<BracketFault> checkBrackets(std::string_view text) {
  std::vector<char> open;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        open.push_back(c);
        break;
      case ']':
      case '}':
        if (open.empty() || open.back() != (c == ']' ? '[' : '{')) {
          return BracketFault{i, "a closing bracket that matches no opening one"};
        }
        open.pop_back();
        break;
      default:
        break;
    }
  }
  if (inString) return BracketFault{text.size(), "a string left open"};
  if (!open.empty()) return BracketFault{text.size(), "an array or object left open"};
  return std::nullopt;
}

bool isContainer(const NSObject* value) {
  const ValueKind kind = KindTable().kindOf(*value);
  return kind == ValueKind::kArray || kind == ValueKind::kDictionary;
}

// Why and where a text was refused, before it becomes the NSError that callers see.
struct ReadFault {
  std::string reason;
  std::optional<std::size_t> offset;
};

Ref<NSError> readError(const ReadFault& fault) {
  auto info = NSMutableDictionary::dictionary();
  info->setObject(NSSTR(fault.reason), NSLocalizedDescriptionKey);
  if (fault.offset) {
    info->setObject(NSNumber::numberWithUnsignedLongLong(*fault.offset), nrx::kJSONErrorIndexKey);
  }
  return NSError::errorWithDomain(NSCocoaErrorDomain, nrx::kJSONReadErrorCode,
                                  nrx_cast<NSDictionary>(info->copy()));
}

Ref<NSError> writeError(const char* reason) {
  return NSError::errorWithDomain(
      NSCocoaErrorDomain, nrx::kJSONWriteErrorCode,
      NSDictionary::dictionaryWithKeysAndObjects({{NSLocalizedDescriptionKey, NSSTR(reason)}}));
}

Ref<NSObject> readJSONUnguarded(std::string_view utf8, bool allowFragments, ReadFault* fault,
                                bool build);
Ref<NSObject> readJSONChecked(std::string_view utf8, bool allowFragments, ReadFault* fault,
                              bool build);

// A document too large for the memory at hand is refused like any other; no allocation failure
// leaves the reader. A refused text leaves its reason in `fault`.
Ref<NSObject> readJSONGuarded(std::string_view utf8, bool allowFragments, ReadFault* fault,
                              bool build) {
  try {
    return readJSONUnguarded(utf8, allowFragments, fault, build);
  } catch (const std::bad_alloc&) {
    *fault = ReadFault{"out of memory", std::nullopt};
    return nullptr;
  }
}

}  // namespace

namespace nrx {

Result<Ref<NSObject>> readJSON(std::string_view utf8, bool allowFragments) {
  ReadFault fault;
  Ref<NSObject> value = readJSONGuarded(utf8, allowFragments, &fault, true);
  if (!value) return Failure{readError(fault)};
  return value;
}

Result<void> validateJSON(std::string_view utf8, bool allowFragments) {
  ReadFault fault;
  if (!readJSONGuarded(utf8, allowFragments, &fault, false)) return Failure{readError(fault)};
  return {};
}

}  // namespace nrx

namespace {

// The parser's buffers of a huge document are let go after the read.
struct ReleaseHuge {
  ThreadReader& state;
  std::size_t size;
  ~ReleaseHuge() {
    if (size > kKeptParserCapacity) {
      state.tree = simdjson::dom::parser();
      state.parser = ondemand::parser();
      std::vector<char>().swap(state.buffer);
    }
  }
};

ThreadReader& threadReader() {
  thread_local ThreadReader reader;
  return reader;
}

Ref<NSObject> readJSONUnguarded(std::string_view utf8, bool allowFragments, ReadFault* fault,
                                bool build) {
  ThreadReader& state = threadReader();
  {
    const ReleaseHuge release{state, utf8.size()};
    state.buffer.resize(utf8.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(state.buffer.data(), utf8.data(), utf8.size());
    simdjson::dom::element root;
    if (state.tree.parse(state.buffer.data(), utf8.size(), false).get(root) == simdjson::SUCCESS) {
      const auto type = root.type();
      const bool container =
          type == simdjson::dom::element_type::ARRAY || type == simdjson::dom::element_type::OBJECT;
      if (!container && !allowFragments) {
        *fault = ReadFault{"the top level is not an array or an object", 0};
        return nullptr;
      }
      // The document's values come from one arena, freed at once when the last of them dies.
      const nrx::detail::ValueArenaScope arena;
      TreeBuilder builder(build);
      if (Ref<NSObject> result = builder.value(root, 0)) return result;
    }
  }
  // Refused, or holding what the tape cannot: the checking reader says why and where.
  return readJSONChecked(utf8, allowFragments, fault, build);
}

Ref<NSObject> readJSONChecked(std::string_view utf8, bool allowFragments, ReadFault* fault,
                              bool build) {
  ThreadReader& state = threadReader();
  auto refuse = [&](std::string reason, std::optional<std::size_t> offset) -> Ref<NSObject> {
    *fault = ReadFault{std::move(reason), offset};
    return nullptr;
  };
  if (const auto brackets = checkBrackets(utf8)) return refuse(brackets->reason, brackets->offset);
  state.buffer.resize(utf8.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(state.buffer.data(), utf8.data(), utf8.size());
  const ReleaseHuge release{state, utf8.size()};

  const char* begin = state.buffer.data();
  ondemand::document document;
  if (auto code = state.parser.iterate(begin, utf8.size(), state.buffer.size()).get(document)) {
    return refuse(simdjson::error_message(code), std::nullopt);
  }
  const nrx::detail::ValueArenaScope arena;
  Reader reader(build);
  auto location = [&]() -> std::optional<std::size_t> {
    const char* at = nullptr;
    if (document.current_location().get(at) != simdjson::SUCCESS || at == nullptr) {
      return utf8.size();
    }
    return static_cast<std::size_t>(at - begin);
  };

  ondemand::json_type type;
  if (auto code = document.type().get(type))
    return refuse(simdjson::error_message(code), location());
  Ref<NSObject> result;
  if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
    ondemand::value root;
    if (auto code = document.get_value().get(root)) {
      return refuse(simdjson::error_message(code), location());
    }
    result = reader.value(root, 0);
  } else {
    if (!allowFragments) return refuse("the top level is not an array or an object", 0);
    // A scalar document is read through a one-element array around it, so that one code path
    // converts every value.
    std::string wrapped = "[";
    wrapped.append(utf8);
    wrapped += "]";
    ReadFault inner;
    Ref<NSObject> array = readJSONChecked(wrapped, false, &inner, true);
    if (!array) {
      if (inner.offset && *inner.offset > 0) --*inner.offset;
      *fault = std::move(inner);
      return nullptr;
    }
    // More than one element means the text held several values ("1,2"): text after the value.
    Ref<NSArray> items = nrx_cast<NSArray>(array);
    if (items->count() != 1) return refuse(items->count() ? "text after the value" : "no value", 0);
    return items->firstObject();
  }
  if (!result) return refuse(reader.reason(), location());
  // Once the root is consumed, the document has a current location only when text follows it.
  if (const char* after = nullptr; document.current_location().get(after) == simdjson::SUCCESS) {
    return refuse("text after the value", static_cast<std::size_t>(after - begin));
  }
  return result;
}
}  // namespace

namespace nrx {

Result<std::string> writeJSON(const Ref<NSObject>& value, std::uint64_t options) {
  if (!value) return Failure{writeError("the value is absent")};
  if (!(options & NRXJSONWritingFragmentsAllowed) && !isContainer(value.get())) {
    return Failure{writeError("the top level is not an array or an object")};
  }
  try {
    Writer writer(options);
    if (!writer.write(value.get(), 0)) return Failure{writeError(writer.reason())};
    return std::string(writer.text());
  } catch (const std::bad_alloc&) {
    return Failure{writeError("out of memory")};  // the text does not fit in memory
  }
}

}  // namespace nrx

NRXJSONObject::~NRXJSONObject() = default;

Ref<NSString> NRXJSON::stringify(const Ref<NSObject>& value, std::uint64_t options) {
  Ref<NSObject> target = value;
  if (const auto* host = dynamic_cast<const NRXJSONObject*>(value.get())) {
    target = host->nrx_JSONObject();
  }
  if (!target || !isContainer(target.get())) return nullptr;
  try {
    Writer writer(options);
    if (!writer.write(target.get(), 0)) return nullptr;
    // The writer counted the text's UTF-16 units as it went, so the string is not measured again.
    return nrx::make<NSString>(writer.text(), writer.units(), writer.ascii());
  } catch (const std::bad_alloc&) {
    return nullptr;  // the text does not fit in memory
  }
}

Ref<NSObject> NRXJSON::parse(const Ref<NSObject>& text) {
  const auto* string = dynamic_cast<const NSString*>(text.get());
  if (string == nullptr || string->length() == 0 || string->UTF8String() == nullptr) return nullptr;
  return nrx::readJSON(string->utf8()).valueOr(nullptr);
}

Ref<NSDictionary> NRXJSON::parseDictionary(const Ref<NSObject>& value) {
  if (auto dictionary = nrx_cast<NSDictionary>(value)) return dictionary;
  return nrx_cast<NSDictionary>(parse(nrx_cast<NSString>(value)));
}

Ref<NSArray> NRXJSON::parseArray(const Ref<NSObject>& value) {
  if (auto array = nrx_cast<NSArray>(value)) return array;
  return nrx_cast<NSArray>(parse(nrx_cast<NSString>(value)));
}

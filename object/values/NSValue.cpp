// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSValue.h>

#include "object/Make.h"

#include "object/values/NumberText.h"

#include <bit>
#include <cstring>
#include <variant>

using nrx::platform::values::formatG17;
using nrx::platform::values::mixHash;
using nrx::platform::values::readDouble;

namespace {

// Each number goes through formatG17, so it reads back as the same double; the point (1.5, 2)
// gives "{1.5, 2}".
std::string pairText(double a, double b) {
  return "{" + formatG17(a) + ", " + formatG17(b) + "}";
}

// Reads the geometry text forms token by token, as a scanf-like matcher would: blanks are skipped
// before every token, and the first token that does not match ends the reading. Every number not
// read by then stays 0.
class FormReader {
 public:
  explicit FormReader(std::string_view text) : text_(text) {}

  // Skips blanks, then consumes `c` if it is next. A miss sets failed_, and from then on every
  // literal and number call returns false without moving.
  bool literal(char c) {
    if (failed_) return false;
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    failed_ = true;
    return false;
  }

  // readDouble reports how many characters it used from the current position; 0 means no number
  // starts there, which fails the reader and leaves `out` as it was.
  bool number(double& out) {
    if (failed_) return false;
    skipBlanks();
    double value = 0;
    std::size_t used = readDouble(text_.substr(pos_), value);
    if (used == 0) {
      failed_ = true;
      return false;
    }
    out = value;
    pos_ += used;
    return true;
  }

  // "{a, b}"
  void pair(double& a, double& b) {
    // The && chain stops at the first miss: "{3, x}" stores 3 in `a`, fails at x and leaves `b`
    // untouched.
    literal('{') && number(a) && literal(',') && number(b) && literal('}');
  }

 private:
  // The six characters skipped are the C locale's isspace set.
  void skipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r' || text_[pos_] == '\f' || text_[pos_] == '\v')) {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

// Passes NSObject the Maker key and the kValue kind; NSNull below differs only in passing kNull.
NSValue::NSValue() : NSObject(nrx::Maker::key(), nrx::detail::ValueKind::kValue) {}

// NSNull is declared beside the numbers; its one constructor gives it its value kind.
NSNull::NSNull() : NSObject(nrx::Maker::key(), nrx::detail::ValueKind::kNull) {}

namespace {

// The boxes made by NSValue's factories. One class for all geometry kinds, like the platform's
// concrete value class.
class NSConcreteValue final : public NSValue {
  NRX_OBJECT(NSConcreteValue, NSValue)

 public:
  using Payload = std::variant<CGPoint, CGSize, CGRect, NSRange>;
  // The order of the alternatives matters: objCType, description and hash switch on
  // payload_.index(), with 0 point, 1 size, 2 rect and 3 range.
  explicit NSConcreteValue(Payload payload) : payload_(payload) {}

  // Asked for another kind, a getter answers its type's zero value: a size box gives CGPointZero.
  CGPoint CGPointValue() const override {
    auto* p = std::get_if<CGPoint>(&payload_);
    return p ? *p : CGPointZero;
  }
  CGSize CGSizeValue() const override {
    auto* p = std::get_if<CGSize>(&payload_);
    return p ? *p : CGSizeZero;
  }
  CGRect CGRectValue() const override {
    auto* p = std::get_if<CGRect>(&payload_);
    return p ? *p : CGRectZero;
  }
  NSRange rangeValue() const override {
    auto* p = std::get_if<NSRange>(&payload_);
    return p ? *p : NSRange{};
  }
  // The default case serves index 3, the NSRange alternative.
  const char* objCType() const override {
    switch (payload_.index()) {
      case 0:
        return "{CGPoint=dd}";
      case 1:
        return "{CGSize=dd}";
      case 2:
        return "{CGRect={CGPoint=dd}{CGSize=dd}}";
      default:
        return "{_NSRange=QQ}";
    }
  }

  // The kind label is prefixed to the text the matching NSStringFrom... function gives, e.g.
  // "NSSize: {3, 4}".
  Ref<NSString> description() const override {
    switch (payload_.index()) {
      case 0:
        return NSString::make("NSPoint: " +
                              std::string(NSStringFromCGPoint(CGPointValue())->utf8()));
      case 1:
        return NSString::make("NSSize: " + std::string(NSStringFromCGSize(CGSizeValue())->utf8()));
      case 2:
        return NSString::make("NSRect: " + std::string(NSStringFromCGRect(CGRectValue())->utf8()));
      default:
        return NSString::make("NSRange: " + std::string(NSStringFromRange(rangeValue())->utf8()));
    }
  }

  std::size_t hash() const override {
    // Seeding with the kind index makes a point and a size with the same numbers hash apart.
    std::size_t h = mixHash(payload_.index());
    // Mapping -0.0 to 0.0 keeps the hash in step with equality: the two compare equal as doubles,
    // but their bit patterns differ, so without this they would hash apart.
    auto mix = [&h](double v) { h = mixHash(h ^ std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)); };
    switch (payload_.index()) {
      case 0:
        mix(CGPointValue().x), mix(CGPointValue().y);
        break;
      case 1:
        mix(CGSizeValue().width), mix(CGSizeValue().height);
        break;
      case 2: {
        CGRect r = CGRectValue();
        mix(r.origin.x), mix(r.origin.y), mix(r.size.width), mix(r.size.height);
        break;
      }
      default:
        // The location is mixed into the seed, then the length is XORed in after the final mix.
        h = mixHash(h ^ rangeValue().location) ^ rangeValue().length;
        break;
    }
    return h;
  }

 protected:
  bool isEqualToObject(const NSObject& other) const override {
    // dynamic_cast limits equality to other boxes of this class; variant == then requires the same
    // alternative and equal contents.
    auto* value = dynamic_cast<const NSConcreteValue*>(&other);
    return value != nullptr && value->payload_ == payload_;
  }

 private:
  Payload payload_;
};

}  // namespace

Ref<NSString> NSStringFromCGPoint(CGPoint point) {
  return NSString::make(pairText(point.x, point.y));
}

Ref<NSString> NSStringFromCGSize(CGSize size) {
  return NSString::make(pairText(size.width, size.height));
}

// The rect nests its origin and size pairs, e.g. "{{0, 0}, {10, 20}}".
Ref<NSString> NSStringFromCGRect(CGRect rect) {
  return NSString::make("{" + pairText(rect.origin.x, rect.origin.y) + ", " +
                        pairText(rect.size.width, rect.size.height) + "}");
}

Ref<NSString> NSStringFromRange(NSRange range) {
  return NSString::make("{" + std::to_string(range.location) + ", " + std::to_string(range.length) +
                        "}");
}

CGPoint CGPointFromString(NSStringArg text) {
  CGPoint p;
  // Whatever the reader does not reach keeps the value the default-constructed point started with.
  FormReader(text.utf8()).pair(p.x, p.y);
  return p;
}

CGSize CGSizeFromString(NSStringArg text) {
  CGSize s;
  FormReader(text.utf8()).pair(s.width, s.height);
  return s;
}

// Reads "{", the origin pair, ",", then the size pair; a miss at any stage leaves the later fields
// at their initial values. The closing "}" is not checked.
CGRect CGRectFromString(NSStringArg text) {
  CGRect r;
  FormReader reader(text.utf8());
  if (reader.literal('{')) {
    reader.pair(r.origin.x, r.origin.y);
    if (reader.literal(',')) reader.pair(r.size.width, r.size.height);
  }
  return r;
}

Ref<NSValue> NSValue::valueWithCGPoint(CGPoint point) {
  // The argument's type picks the Payload alternative, and so the kind every accessor reports.
  return std::make_shared<NSConcreteValue>(point);
}
Ref<NSValue> NSValue::valueWithCGSize(CGSize size) {
  return std::make_shared<NSConcreteValue>(size);
}
Ref<NSValue> NSValue::valueWithCGRect(CGRect rect) {
  return std::make_shared<NSConcreteValue>(rect);
}
Ref<NSValue> NSValue::valueWithRange(NSRange range) {
  return std::make_shared<NSConcreteValue>(range);
}

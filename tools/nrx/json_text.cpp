// SPDX-License-Identifier: MIT
#include "json_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>

namespace nrx::json_text {

// Moves are noexcept, so std::vector<Value> moves its elements rather than copying them when it
// reallocates.
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
namespace {

// A recursive-descent reader over a borrowed string_view, so the text must outlive it. at_ is the
// cursor, and each sub-reader advances it past exactly what it accepted. The same grammar runs
// whether or not a Value* is passed down; a null pointer only skips storing.
class Reader {
 public:
  Reader(std::string_view text, Fault* fault) : text_(text), fault_(fault) {}

  // The document, or null on refusal. With `build` false nothing is built and a document that is
  // JSON gives a placeholder: memory stays that of the text.
  std::unique_ptr<Value> document(bool build = true) {
    // The Value is allocated even when build is false, so on success check still receives a
    // non-null pointer, an empty scalar that is then discarded.
    auto value = std::make_unique<Value>();
    skipBlanks();
    if (at_ == text_.size()) return fail(at_, "empty document: no JSON value");
    if (!parse(build ? value.get() : nullptr, 0)) return nullptr;
    skipBlanks();
    if (at_ != text_.size()) return fail(at_, "text after the end of the document");
    return value;
  }

 private:
  // Only the first refusal fills fault_; failed_ keeps any later call from overwriting it, so the
  // reported offset is where the text first went wrong.
  std::nullptr_t fail(std::size_t offset, std::string reason) {
    if (fault_ != nullptr && !failed_) *fault_ = Fault{offset, std::move(reason)};
    failed_ = true;
    return nullptr;
  }
  bool refuse(std::size_t offset, std::string reason) {
    fail(offset, std::move(reason));
    return false;
  }

  // Only the four JSON blanks are skipped; form feed, vertical tab and non-ASCII spaces stay put
  // and are then refused as unexpected.
  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Reads one value at at_ into `value` (nothing is kept when it is null).
  bool parse(Value* value, std::size_t depth) {
    // The top value has depth 0 and each container passes depth + 1, so a value nested inside 512
    // containers is refused before any further recursion.
    if (depth >= kMaxDepth) return refuse(at_, "nested deeper than 512 levels");
    if (at_ >= text_.size()) return refuse(at_, "unexpected end of the document");
    const char c = text_[at_];
    if (c == '{') return object(value, depth);
    if (c == '[') return array(value, depth);
    // A scalar is stored as the exact source slice the sub-reader consumed, so 1e3 stays 1e3 and
    // string escapes stay undecoded.
    const std::size_t start = at_;
    if (c == '"') {
      if (!string()) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!literal()) return false;
    } else {
      return refuse(at_, unexpected("a value"));
    }
    if (value != nullptr) {
      value->kind = Value::Kind::Scalar;
      value->text.assign(text_.substr(start, at_ - start));
    }
    return true;
  }

  // Names the byte at the cursor: printable ASCII is quoted, anything else is shown as hex. Byte
  // 0xC3 gives "unexpected byte 0xc3, expected a value".
  std::string unexpected(std::string_view expected) const {
    if (at_ >= text_.size())
      return "unexpected end of the document, expected " + std::string(expected);
    const unsigned char c = static_cast<unsigned char>(text_[at_]);
    std::string shown;
    if (c >= 0x20 && c < 0x7f) {
      shown = std::string("'") + static_cast<char>(c) + "'";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      shown = std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
    }
    return "unexpected " + shown + ", expected " + std::string(expected);
  }

  // substr clamps at the end of the text, so a cut-off "tru" just fails to match. An alphanumeric
  // after the word breaks out, so "nullx" is refused at its first letter.
  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        const std::size_t end = at_ + word.size();
        // "trueish" is not a literal followed by text: refuse it as one word.
        if (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end]))) break;
        at_ = end;
        return true;
      }
    }
    return refuse(at_, "invalid literal");
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Follows the JSON number grammar: an optional minus, then either a lone 0 or digits not
  // starting with 0, then an optional fraction and an optional exponent. Every fault points at the
  // start of the number, so "-01", "1." and "1e+" are all refused there. A leading '+' never
  // reaches here, because parse dispatches only on '-' or a digit.
  bool number() {
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
      if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        return refuse(start, "invalid number: a leading zero");
      }
    } else if (!digits()) {
      return refuse(start, "invalid number");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return refuse(start, "invalid number: no digit after the decimal point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return refuse(start, "invalid number: no digit in the exponent");
    }
    return true;
  }

  // One UTF-8 sequence at at_ (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
  bool utf8Sequence() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(at_);
    std::size_t length = 0;
    // low and high bound the second byte. They default to the continuation range and are narrowed
    // after E0 and F0 (overlong forms), ED (surrogates) and F4 (above U+10FFFF). Leads C0, C1, F5
    // to FF and stray continuation bytes fall through to the refusal.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return refuse(at_, "invalid UTF-8");
    }
    // The length is checked before any continuation byte is read, so a sequence cut off by the end
    // of the text is refused without reading past it.
    if (at_ + length > text_.size()) return refuse(at_, "invalid UTF-8");
    if (byte(at_ + 1) < low || byte(at_ + 1) > high) return refuse(at_, "invalid UTF-8");
    for (std::size_t i = 2; i < length; ++i) {
      if (byte(at_ + i) < 0x80 || byte(at_ + i) > 0xbf) return refuse(at_, "invalid UTF-8");
    }
    at_ += length;
    return true;
  }

  bool string() {
    const std::size_t start = at_++;
    while (true) {
      if (at_ >= text_.size()) return refuse(start, "unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // A raw byte below 0x20, such as a literal newline or tab, is refused; it has to be written
      // as an escape.
      if (c < 0x20) return refuse(at_, "control character in a string (write it as an escape)");
      if (c == '\\') {
        if (at_ + 1 >= text_.size()) return refuse(start, "unterminated string");
        const char e = text_[at_ + 1];
        if (e == 'u') {
          for (std::size_t i = 2; i < 6; ++i) {
            if (at_ + i >= text_.size() ||
                !std::isxdigit(static_cast<unsigned char>(text_[at_ + i]))) {
              return refuse(at_, "invalid \\u escape: four hex digits must follow");
            }
          }
          at_ += 6;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          at_ += 2;
        } else {
          return refuse(at_, "invalid escape");
        }
        continue;
      }
      // ASCII bytes advance by one; anything from 0x80 up must begin a well-formed UTF-8 sequence.
      if (c < 0x80) {
        ++at_;
      } else if (!utf8Sequence()) {
        return false;
      }
    }
  }

  // Entered with at_ on '['. item points into value->items, and it stays valid because parsing the
  // element grows only the element's own vectors. On refusal a half-built element may remain, but
  // read then discards the whole document.
  bool array(Value* value, std::size_t depth) {
    if (value != nullptr) value->kind = Value::Kind::Array;
    ++at_;
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      Value* item = nullptr;
      if (value != nullptr) item = &value->items.emplace_back();
      skipBlanks();
      if (!parse(item, depth + 1)) return false;
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        skipBlanks();
        // After a comma the next value is required, so "[1,]" is refused at the ']'.
        if (at_ < text_.size() && text_[at_] == ']') return refuse(at_, "trailing comma");
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return refuse(at_, unexpected("',' or ']'"));
    }
  }

  // Keys are kept as written, quotes and escapes included, and duplicates are all kept in order;
  // only sortKeys decodes them. member points into value->members and stays valid for the same
  // reason as item in array.
  bool object(Value* value, std::size_t depth) {
    if (value != nullptr) value->kind = Value::Kind::Object;
    ++at_;
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    while (true) {
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return refuse(at_, unexpected("a string key"));
      const std::size_t keyStart = at_;
      if (!string()) return false;
      const std::string_view key = text_.substr(keyStart, at_ - keyStart);
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != ':')
        return refuse(at_, unexpected("':' after a key"));
      ++at_;
      skipBlanks();
      Value* member = nullptr;
      if (value != nullptr) member = &value->members.emplace_back(std::string(key), Value{}).second;
      if (!parse(member, depth + 1)) return false;
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == '}') return refuse(at_, "trailing comma");
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return refuse(at_, unexpected("',' or '}'"));
    }
  }

  std::string_view text_;
  Fault* fault_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Encodes by code-point range: one byte below 0x80, two below 0x800, three below 0x10000, else
// four. U+00E9 gives 0xC3 0xA9.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The key of a member as UTF-8 (escapes decoded; a lone surrogate becomes U+FFFD), for ordering.
std::string decodedKey(std::string_view quoted) {
  std::string out;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  auto hex4 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(std::stoul(std::string(body.substr(at, 4)), nullptr, 16));
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    const char e = body[++i];
    if (e != 'u') {
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      out += kTo[kFrom.find(e)];
      continue;
    }
    std::uint32_t cp = hex4(i + 1);
    i += 4;
    if (cp >= 0xd800 && cp <= 0xdbff && i + 6 < body.size() && body[i + 1] == '\\' &&
        body[i + 2] == 'u') {
      const std::uint32_t low = hex4(i + 3);
      if (low >= 0xdc00 && low <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        i += 6;
      }
    }
    // A high surrogate with no low partner, or a lone low surrogate, becomes U+FFFD so the key
    // still encodes as valid UTF-8.
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    appendUTF8(out, cp);
  }
  return out;
}

// Scalars and keys are copied verbatim. With indent, each element starts a new line two blanks per
// level deeper, and the closer returns to the parent's level. Empty containers print as [] or {}.
void write(const Value& value, bool indent, std::size_t depth, std::string& out) {
  const auto newline = [&](std::size_t level) {
    if (!indent) return;
    out += '\n';
    out.append(2 * level, ' ');
  };
  switch (value.kind) {
    case Value::Kind::Scalar:
      out += value.text;
      return;
    case Value::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        write(value.items[i], indent, depth + 1, out);
      }
      if (!value.items.empty()) newline(depth);
      out += ']';
      return;
    case Value::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        out += value.members[i].first;
        out += indent ? ": " : ":";
        write(value.members[i].second, indent, depth + 1, out);
      }
      if (!value.members.empty()) newline(depth);
      out += '}';
      return;
  }
}

}  // namespace

std::unique_ptr<Value> read(std::string_view text, Fault* fault) {
  return Reader(text, fault).document();
}

bool check(std::string_view text, Fault* fault) {
  return Reader(text, fault).document(false) != nullptr;
}

// Rebuilds the layout token by token, tracking only depth, to produce the same bytes write would.
// Blanks between tokens are dropped. An opener followed only by blanks and a closer prints as []
// or {} on one line, as write prints empty containers.
bool reformat(std::string_view text, bool indent,
              const std::function<bool(std::string_view)>& emit) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string out;
  // A little over one chunk is reserved, so the usual overshoot past kChunk before a flush needs
  // no reallocation.
  out.reserve(kChunk + 4096);
  std::size_t depth = 0;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto newline = [&](std::size_t level) {
    if (!indent) return;
    out += '\n';
    out.append(2 * level, ' ');
  };
  // Hands the output over in chunks; a long indent or scalar may make one a little larger.
  const auto flush = [&](bool last) {
    // Nothing is emitted until the buffer reaches kChunk, except on the final call. That call
    // skips emit when nothing is left, so an empty input never calls it.
    if (out.size() < kChunk && !last) return true;
    const bool written = out.empty() || emit(out);
    out.clear();
    return written;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (isBlank(c)) {
      ++at;
      continue;
    }
    switch (c) {
      case '[':
      case '{': {
        out += c;
        std::size_t next = at + 1;
        while (next < text.size() && isBlank(text[next])) ++next;
        if (next < text.size() && (text[next] == ']' || text[next] == '}')) {
          out += text[next];  // an empty container stays on its line
          at = next + 1;
        } else {
          // depth is raised before the newline, so the first element sits one level deeper than
          // its opener.
          newline(++depth);
          at = next;
        }
        break;
      }
      case ']':
      case '}':
        // The closer's newline uses the outer level, matching the newline(depth) that write adds
        // after the last element.
        newline(--depth);
        out += c;
        ++at;
        break;
      case ',':
        out += ',';
        newline(depth);
        ++at;
        break;
      case ':':
        out += indent ? ": " : ":";
        ++at;
        break;
      // Two bytes are skipped after each backslash, so the escaped quote in "a\"b" does not end
      // the string.
      case '"': {
        // A string as written, escapes and all: it ends at the first quote no backslash escapes.
        std::size_t end = at + 1;
        while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        out.append(text.substr(at, end + 1 - at));
        at = end + 1;
        break;
      }
      // Numbers and literals contain no blanks or punctuation, so the scan stops exactly at their
      // end: in [12,true] it copies 12 and stops at the comma.
      default: {
        // A number or a literal as written: up to the next blank or punctuation.
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end]) &&
               std::string_view(",:]}").find(text[end]) == std::string_view::npos) {
          ++end;
        }
        out.append(text.substr(at, end - at));
        at = end;
        break;
      }
    }
    // Flushing after every token keeps memory near one chunk whatever the text size, and a false
    // from emit stops the work at once.
    if (!flush(false)) return false;
  }
  return flush(true);
}

// Children are sorted first, then only objects reorder their own members. Keys are decoded and
// compared as std::string, which orders bytes as unsigned char, and UTF-8 byte order equals
// code-point order. Members are then moved into the new order by their saved indices.
void sortKeys(Value& value) {
  for (auto& item : value.items) sortKeys(item);
  for (auto& member : value.members) sortKeys(member.second);
  if (value.kind != Value::Kind::Object) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < value.members.size(); ++i) {
    keys.emplace_back(decodedKey(value.members[i].first), i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, Value>> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(std::move(value.members[key.second]));
  value.members = std::move(sorted);
}

// With indent false, write adds no newlines and ":" has no blank, so the output contains only
// blanks that are inside strings.
std::string minified(const Value& value) {
  std::string out;
  write(value, false, 0, out);
  return out;
}

std::string pretty(const Value& value) {
  std::string out;
  write(value, true, 0, out);
  return out;
}

}  // namespace nrx::json_text

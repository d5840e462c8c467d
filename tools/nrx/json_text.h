// SPDX-License-Identifier: MIT
// JSON text as written: a reader that accepts exactly RFC 8259 JSON texts (any value at the top
// level) and says where and why it refuses one, and writers that print the document again, pretty
// or minified, keeping its key order, its numbers and its strings as they were written.
//
// `nrx json` uses it instead of the library's reader because a developer's tool must show the
// document they wrote, not the object graph it becomes (which keeps neither key order nor duplicate
// keys), and must report faults in the words of the grammar.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nrx::json_text {

/// Nesting deeper than this is refused (RFC 8259 lets a reader set the limit): the reader and the
/// writers recurse once per level.
inline constexpr std::size_t kMaxDepth = 512;

struct Value {
  enum class Kind { Scalar, Array, Object };
  // Defined where Value is complete, so the member vectors are not instantiated over an
  // incomplete pair (clang refuses that).
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind = Kind::Scalar;
  std::string text;                                    // a scalar as written ("1e3", "\"a\\n\"")
  std::vector<Value> items;                            // array elements
  std::vector<std::pair<std::string, Value>> members;  // object members, key as written (quoted)
};

struct Fault {
  std::size_t offset = 0;  // byte offset where the text goes wrong
  std::string reason;      // "invalid literal", "unterminated string", ...
};

/// Reads a whole JSON text. On refusal gives nothing and fills `fault`.
std::unique_ptr<Value> read(std::string_view text, Fault* fault);

/// Whether `text` is one JSON text, deciding exactly as `read` does (the same `fault` on refusal),
/// without building the document: memory stays that of the text.
bool check(std::string_view text, Fault* fault);

/// Prints a text that `check` accepted again, exactly as `minified` (`indent` false) or `pretty`
/// print what `read` gives, straight from the text and without building the document: the output
/// goes to `emit` in chunks of about 64 KiB. False as soon as `emit` returns false. The text must
/// have been accepted; anything else gives unspecified output.
bool reformat(std::string_view text, bool indent,
              const std::function<bool(std::string_view)>& emit);

/// Sorts every object's members by key (code-point order of the decoded keys; a stable sort, so
/// duplicate keys keep their order), as jq -S does.
void sortKeys(Value& value);

/// The document on one line, without blanks.
std::string minified(const Value& value);
/// The document with one element per line, indented by two blanks per level, ": " after keys.
std::string pretty(const Value& value);

}  // namespace nrx::json_text

// SPDX-License-Identifier: MIT
// A reader of binary property lists ("bplist00") that works in place over the bytes.
//
// A binary property list is a table of objects, each found through an offset table at the end of
// the file; containers hold object numbers, so one object may be referenced from many places and
// even from itself. Expanding such a list into a tree (as libplist does) can take memory
// exponential in the file's size: a few hundred bytes of arrays that each reference the next one
// twice expand to billions of nodes. This reader never expands: an object is its number, its
// fields are read from the bytes when asked, and the caller follows references one at a time. It
// allocates nothing beyond what the caller asks for (a string's text, a data's bytes), so memory
// stays proportional to what the caller builds from the input.
//
// Every read checks its bounds against the input; a damaged list throws PlistFault with the reason.
// The reader keeps a view of the bytes: they must outlive it.
#pragma once

#include <NRFoundation/platform/NSString.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nrx::util {

struct PlistFault {
  std::string reason;
};

class BinaryPlistReader {
 public:
  enum class Type : std::uint8_t {
    kNull,
    kBool,
    kInteger,
    kReal,
    kDate,
    kData,
    kString,
    kUID,
    kArray,
    kDict,
    kOther,  // sets, fills and markers the format reserves
  };

  /// Checks the header, the trailer and the offset table; throws PlistFault when they are damaged.
  explicit BinaryPlistReader(std::span<const std::uint8_t> bytes);

  /// The number of the top object.
  std::uint64_t top() const { return top_; }
  /// The number of objects in the table.
  std::uint64_t count() const { return count_; }

  Type type(std::uint64_t object) const { return header(object).type; }
  bool boolean(std::uint64_t object) const;
  /// An integer's bits: one, two and four bytes are unsigned, eight bytes signed (as the format
  /// writes them); of a sixteen-byte integer the low eight bytes.
  std::uint64_t integer(std::uint64_t object) const;
  /// A real (four or eight bytes) or a date (seconds since 2001).
  double real(std::uint64_t object) const;
  std::span<const std::uint8_t> data(std::uint64_t object) const;
  /// An ASCII or UTF-16 string, as text (lone surrogates kept).
  Ref<NSString> string(std::uint64_t object) const;
  /// Whether `object` is a string equal to `key` (ASCII keys compare without a copy).
  bool stringEquals(std::uint64_t object, std::string_view key) const;
  std::uint64_t uid(std::uint64_t object) const;
  /// The UID of `object` when it is one; nothing for an object of another type.
  std::optional<std::uint64_t> uidIfAny(std::uint64_t object) const;

  /// The number of items of an array, or of entries of a dictionary.
  std::uint64_t size(std::uint64_t object) const;
  /// The object number of an array's item `index`.
  std::uint64_t item(std::uint64_t array, std::uint64_t index) const;
  /// Where an array's items are, read once for a walk over them.
  struct Items {
    std::size_t payload;  // the first reference
    std::uint64_t count;  // the number of items
  };
  /// The items of an array, for `item(items, index)`.
  Items items(std::uint64_t array) const;
  /// The object number of item `index` of the array `items` came from.
  std::uint64_t item(const Items& items, std::uint64_t index) const;
  /// The object numbers of a dictionary's key and value at `index`.
  std::uint64_t key(std::uint64_t dict, std::uint64_t index) const;
  std::uint64_t value(std::uint64_t dict, std::uint64_t index) const;
  /// The value under the string key `key`, when `dict` is a dictionary that has it.
  std::optional<std::uint64_t> find(std::uint64_t dict, std::string_view key) const;

 private:
  struct Header {
    Type type;
    std::uint8_t marker;
    std::uint8_t low;     // the marker's low four bits
    std::uint64_t count;  // items, entries, bytes or code units
    std::size_t payload;  // where the object's contents start
  };

  Header header(std::uint64_t object) const;
  std::uint64_t reference(std::size_t at) const;
  std::uint64_t readUnsigned(std::size_t at, std::size_t width) const;
  Header expect(std::uint64_t object, Type type, const char* what) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::size_t table_ = 0;
};

}  // namespace nrx::util

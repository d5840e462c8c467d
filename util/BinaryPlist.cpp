// SPDX-License-Identifier: MIT
#include "util/BinaryPlist.h"

#include "object/text/Utf.h"

#include <bit>
#include <cstring>

namespace nrx::util {

namespace {

// The number of bytes (1, 2, 4 or 8) that hold `value`.
unsigned widthOf(std::uint64_t value) {
  // Thresholds are inclusive: 255 takes one byte, 256 takes two, and 0 takes one.
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

}  // namespace

// Writes the low `width` bytes of `value` onto `out`, most significant first, so 0x1234 with width
// 2 gives 0x12 then 0x34; higher bits are dropped.
void BinaryPlistBuilder::bigEndian(std::vector<std::uint8_t>& out, std::uint64_t value,
                                   unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A marker with a count: in its low four bits when below 15, else 0xF and an integer object.
void BinaryPlistBuilder::marker(std::uint8_t type, std::uint64_t count) {
  if (count < 15) {
    bytes_.push_back(static_cast<std::uint8_t>(type | count));
    return;
  }
  bytes_.push_back(static_cast<std::uint8_t>(type | 0xF));
  const unsigned width = widthOf(count);
  // The integer marker holds the width as a power of two, so 1, 2, 4 and 8 become 0x10 to 0x13; an
  // ASCII string of 20 bytes starts 0x5F, 0x10, 0x14.
  bytes_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
  bigEndian(bytes_, count, width);
}

// An object's number is its index in entries_, and finish writes the offset table in that same
// order.
BinaryPlistBuilder::Object BinaryPlistBuilder::bytesSince(std::uint64_t begin) {
  entries_.push_back(Entry{Kind::kBytes, begin, bytes_.size() - begin});
  return entries_.size() - 1;
}

BinaryPlistBuilder::Object BinaryPlistBuilder::string(std::string_view utf8) {
  const std::uint64_t begin = bytes_.size();
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    marker(0x50, utf8.size());
    bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
    return bytesSince(begin);
  }
  // Generalized UTF-8 keeps lone surrogates; text it does not decode is read as ordinary UTF-8.
  // The marker counts UTF-16 units, each written in two big-endian bytes.
  auto units = nrx::platform::utf::generalizedToUTF16(utf8);
  if (!units) units = nrx::platform::utf::toUTF16(utf8);
  marker(0x60, units->size());
  for (char16_t unit : *units) bigEndian(bytes_, unit, 2);
  return bytesSince(begin);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::key(std::string_view utf8) {
  // A repeated key returns the first object's number and writes nothing; keys_ owns a copy of the
  // text.
  auto it = keys_.find(std::string(utf8));
  if (it != keys_.end()) return it->second;
  const Object object = string(utf8);
  keys_.emplace(std::string(utf8), object);
  return object;
}

BinaryPlistBuilder::Object BinaryPlistBuilder::data(std::span<const std::uint8_t> bytes) {
  const std::uint64_t begin = bytes_.size();
  marker(0x40, bytes.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return bytesSince(begin);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::real(double value) {
  const std::uint64_t begin = bytes_.size();
  bytes_.push_back(0x23);
  bigEndian(bytes_, std::bit_cast<std::uint64_t>(value), 8);
  return bytesSince(begin);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::shared(
    std::unordered_map<std::uint64_t, Object>& table, std::uint64_t value,
    void (BinaryPlistBuilder::*encode)(std::uint64_t)) {
  // try_emplace records the number the next entry will get; only a new value is encoded, and
  // bytesSince then creates exactly that entry.
  auto [it, added] = table.try_emplace(value, entries_.size());
  if (added) {
    const std::uint64_t begin = bytes_.size();
    (this->*encode)(value);
    bytesSince(begin);
  }
  return it->second;
}

void BinaryPlistBuilder::encodeInteger(std::uint64_t value) {
  // One, two and four bytes are unsigned; eight bytes are signed, as every reader takes them.
  const unsigned width = static_cast<std::int64_t>(value) < 0 ? 8 : widthOf(value);
  // For example 300 gives width 2, marker 0x11 and bytes 0x01 0x2C, while -1 is negative as int64
  // and takes all eight bytes.
  bytes_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
  bigEndian(bytes_, value, width);
}

void BinaryPlistBuilder::encodeUid(std::uint64_t value) {
  const unsigned width = widthOf(value);
  // The low nibble is width minus one, so a UID of 5 is 0x80 0x05 and one of 256 is 0x81 then two
  // bytes.
  bytes_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
  bigEndian(bytes_, value, width);
}

void BinaryPlistBuilder::encodeBoolean(std::uint64_t value) {
  bytes_.push_back(value ? 0x09 : 0x08);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::integer(std::uint64_t value) {
  return shared(integers_, value, &BinaryPlistBuilder::encodeInteger);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::uid(std::uint64_t value) {
  return shared(uids_, value, &BinaryPlistBuilder::encodeUid);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::boolean(bool value) {
  return shared(booleans_, value ? 1 : 0, &BinaryPlistBuilder::encodeBoolean);
}

BinaryPlistBuilder::Object BinaryPlistBuilder::array(std::span<const Object> items) {
  // Containers keep only their range in refs_; their markers and reference bytes wait for finish,
  // when refSize is known.
  entries_.push_back(Entry{Kind::kArray, refs_.size(), items.size()});
  refs_.insert(refs_.end(), items.begin(), items.end());
  return entries_.size() - 1;
}

BinaryPlistBuilder::Object BinaryPlistBuilder::dictionary(std::span<const Object> keys,
                                                          std::span<const Object> values) {
  // count holds keys plus values, keys first, so two entries record four references; finish halves
  // it back for the marker.
  entries_.push_back(Entry{Kind::kDictionary, refs_.size(), 2 * keys.size()});
  refs_.insert(refs_.end(), keys.begin(), keys.end());
  refs_.insert(refs_.end(), values.begin(), values.end());
  return entries_.size() - 1;
}

std::vector<std::uint8_t> BinaryPlistBuilder::finish(Object root) {
  // References are object numbers below entries_.size(), so that count sets their width; 300
  // objects need two bytes each.
  const unsigned refSize = widthOf(entries_.size());
  std::vector<std::uint8_t> out;
  out.reserve(8 + bytes_.size() + refs_.size() * refSize + entries_.size() * 5 + 32);
  out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
  std::vector<std::uint64_t> offsets;
  offsets.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    offsets.push_back(out.size());
    if (entry.kind == Kind::kBytes) {
      out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(entry.begin),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(entry.begin + entry.count));
      continue;
    }
    // The marker goes through bytes_, whose end is scratch space at this point.
    const std::size_t scratch = bytes_.size();
    marker(entry.kind == Kind::kArray ? 0xA0 : 0xD0,
           entry.kind == Kind::kArray ? entry.count : entry.count / 2);
    out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(scratch), bytes_.end());
    // Cutting bytes_ back keeps the kBytes ranges of later entries pointing at their bytes.
    bytes_.resize(scratch);
    for (std::uint64_t i = 0; i < entry.count; ++i) bigEndian(out, refs_[entry.begin + i], refSize);
  }
  // Every offset is smaller than tableOffset, so its width fits all of them.
  const std::uint64_t tableOffset = out.size();
  const unsigned offsetSize = widthOf(tableOffset);
  for (std::uint64_t offset : offsets) bigEndian(out, offset, offsetSize);
  // The 32-byte trailer: six zero bytes, the offset width, the reference width, then the object
  // count, top object and table offset as eight-byte values.
  out.insert(out.end(), 6, 0);
  out.push_back(static_cast<std::uint8_t>(offsetSize));
  out.push_back(static_cast<std::uint8_t>(refSize));
  bigEndian(out, entries_.size(), 8);
  bigEndian(out, root, 8);
  bigEndian(out, tableOffset, 8);
  return out;
}

}  // namespace nrx::util

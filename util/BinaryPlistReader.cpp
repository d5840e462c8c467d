// SPDX-License-Identifier: MIT
#include "util/BinaryPlistReader.h"

#include <bit>
#include <cstring>
#include <string>

namespace nrx::util {

namespace {

// The smallest accepted input is 8 + 1 + 32 = 41 bytes: the magic, one object byte and the
// trailer.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

[[noreturn]] void fault(std::string reason) {
  throw PlistFault{std::move(reason)};
}

}  // namespace

BinaryPlistReader::BinaryPlistReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  if (bytes.size() < kHeaderSize + 1 + kTrailerSize ||
      std::memcmp(bytes.data(), "bplist00", kHeaderSize) != 0) {
    fault("the bytes are not a binary property list");
  }
  // Trailer bytes 6 and 7 give the offset and reference widths; three big-endian eight-byte fields
  // follow with the object count, the top object and the offset table's position.
  const std::size_t trailer = bytes.size() - kTrailerSize;
  offsetSize_ = bytes[trailer + 6];
  refSize_ = bytes[trailer + 7];
  count_ = readUnsigned(trailer + 8, 8);
  top_ = readUnsigned(trailer + 16, 8);
  const std::uint64_t table = readUnsigned(trailer + 24, 8);
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
    fault("the property list's trailer has invalid sizes");
  }
  // Every object takes at least one byte before the table, so the count is bounded by the input.
  if (count_ == 0 || table < kHeaderSize + 1 || table > trailer || count_ > table - kHeaderSize ||
      count_ > (trailer - table) / offsetSize_ || top_ >= count_) {
    fault("the property list's offset table is out of bounds");
  }
  // After these checks the offset table, count_ × offsetSize_ bytes at table_, lies wholly before
  // the trailer and top_ names an object; with table 100, trailer 140 and offsetSize 2, at most 20
  // objects are allowed.
  table_ = static_cast<std::size_t>(table);
}

std::uint64_t BinaryPlistReader::readUnsigned(std::size_t at, std::size_t width) const {
  // The check subtracts rather than adds so a large `at` cannot wrap; bytes are assembled
  // big-endian.
  if (at > bytes_.size() || width > bytes_.size() - at) fault("a value runs past the end");
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[at + i];
  return value;
}

std::uint64_t BinaryPlistReader::reference(std::size_t at) const {
  // Object numbers read out of containers are checked here against count_ before a caller follows
  // them.
  const std::uint64_t object = readUnsigned(at, refSize_);
  if (object >= count_) fault("object reference " + std::to_string(object) + " is out of range");
  return object;
}

BinaryPlistReader::Header BinaryPlistReader::header(std::uint64_t object) const {
  if (object >= count_) fault("object reference " + std::to_string(object) + " is out of range");
  const std::uint64_t offset =
      readUnsigned(table_ + static_cast<std::size_t>(object) * offsetSize_, offsetSize_);
  // Objects live between the header and the offset table.
  if (offset < kHeaderSize || offset >= table_) fault("an object's offset is out of bounds");
  std::size_t at = static_cast<std::size_t>(offset);
  const std::uint8_t marker = bytes_[at++];
  // The header starts as kOther with no count and its payload right after the marker; the switch
  // sets the type and either a fixed count or a per-element unit.
  Header h{Type::kOther, marker, static_cast<std::uint8_t>(marker & 0x0F), 0, at};
  std::size_t unit = 0;  // bytes per counted element, for the types with a count
  switch (marker >> 4) {
    case 0x0:
      // Nibble 0 covers null, false (0x08) and true (0x09); other values stay kOther. None has a
      // payload, so all return before the bounds check.
      if (marker == 0x00) h.type = Type::kNull;
      if (marker == 0x08 || marker == 0x09) h.type = Type::kBool;
      return h;
    case 0x1:
      // The width is 2^low bytes, so low 0 to 4 gives 1, 2, 4, 8 or 16.
      if (h.low > 4) fault("an integer has an invalid width");
      h.type = Type::kInteger;
      h.count = std::size_t{1} << h.low;
      break;
    case 0x2:
      if (h.low != 2 && h.low != 3) fault("a real has an invalid width");
      h.type = Type::kReal;
      h.count = std::size_t{1} << h.low;
      break;
    case 0x3:
      if (marker != 0x33) fault("a date has an invalid width");
      h.type = Type::kDate;
      h.count = 8;
      break;
    case 0x4:
      h.type = Type::kData;
      unit = 1;
      break;
    case 0x5:
      h.type = Type::kString;
      unit = 1;
      break;
    case 0x6:
      h.type = Type::kString;
      unit = 2;
      break;
    case 0x8:
      h.type = Type::kUID;
      // A UID's low nibble is its width minus one, giving 1 to 16 bytes.
      h.count = h.low + 1u;
      break;
    case 0xA:
      h.type = Type::kArray;
      unit = refSize_;
      break;
    case 0xD:
      h.type = Type::kDict;
      // Each dictionary entry is a key reference plus a value reference, so count stays in entries
      // and the unit doubles.
      unit = 2 * refSize_;
      break;
    default:
      return h;  // kOther
  }
  if (unit != 0) {
    h.count = h.low;
    // Low 0xF means the count did not fit in the nibble: 0x5F 0x10 0x14 is an ASCII string of 20
    // bytes.
    if (h.low == 0x0F) {
      // The count follows as an integer object.
      const std::uint8_t intMarker = at < table_ ? bytes_[at] : 0;
      // A marker that would sit at or past the offset table reads as 0 and fails here; the count
      // may be 1, 2, 4 or 8 bytes.
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) fault("a count is not an integer");
      const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
      h.count = readUnsigned(at + 1, width);
      at += 1 + width;
    }
    h.payload = at;
    // Dividing the room left by the unit avoids overflowing count × unit: with 10 bytes left, a
    // UTF-16 string holds at most 5 units.
    if (at > table_ || h.count > (table_ - at) / unit) fault("an object runs past its bounds");
  } else {
    h.payload = at;
    // Fixed-size objects (integer, real, date, UID) need their count of bytes before the offset
    // table.
    if (at > table_ || h.count > table_ - at) fault("an object runs past its bounds");
  }
  return h;
}

BinaryPlistReader::Header BinaryPlistReader::expect(std::uint64_t object, Type type,
                                                    const char* what) const {
  Header h = header(object);
  if (h.type != type) fault(std::string("an object is not ") + what);
  return h;
}

bool BinaryPlistReader::boolean(std::uint64_t object) const {
  return expect(object, Type::kBool, "a boolean").low == 0x09;
}

std::uint64_t BinaryPlistReader::integer(std::uint64_t object) const {
  const Header h = expect(object, Type::kInteger, "an integer");
  // A sixteen-byte integer keeps its value in the low eight bytes.
  const std::size_t width = h.count > 8 ? 8 : static_cast<std::size_t>(h.count);
  // A 16-byte integer is read from payload + 8; smaller ones are read whole from the payload.
  return readUnsigned(h.payload + static_cast<std::size_t>(h.count) - width, width);
}

double BinaryPlistReader::real(std::uint64_t object) const {
  Header h = header(object);
  if (h.type != Type::kReal && h.type != Type::kDate) fault("an object is not a real");
  const std::uint64_t bits = readUnsigned(h.payload, static_cast<std::size_t>(h.count));
  // A four-byte real is widened from float; dates and eight-byte reals are the double's own bits.
  if (h.count == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  return std::bit_cast<double>(bits);
}

std::span<const std::uint8_t> BinaryPlistReader::data(std::uint64_t object) const {
  const Header h = expect(object, Type::kData, "a byte buffer");
  // The span points into the input and is valid only while those bytes are.
  return bytes_.subspan(h.payload, static_cast<std::size_t>(h.count));
}

Ref<NSString> BinaryPlistReader::string(std::uint64_t object) const {
  const Header h = expect(object, Type::kString, "a string");
  const auto* at = bytes_.data() + h.payload;
  const auto count = static_cast<std::size_t>(h.count);
  // The marker tells ASCII (0x5) from UTF-16 (0x6); the count is in bytes or code units.
  if (h.marker >> 4 == 0x5) {
    return NSString::make(std::string_view(reinterpret_cast<const char*>(at), count));
  }
  std::u16string units(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    // Two bytes per unit, high byte first: 0x00 0x41 gives 'A'.
    units[i] = static_cast<char16_t>((at[2 * i] << 8) | at[2 * i + 1]);
  }
  return NSString::stringWithCharacters(units);
}

bool BinaryPlistReader::stringEquals(std::uint64_t object, std::string_view key) const {
  const Header h = header(object);
  if (h.type != Type::kString) return false;
  // An ASCII object matches only when its byte count and bytes match; a UTF-16 object is decoded
  // and converted to UTF-8 first.
  if (h.marker >> 4 == 0x5) {
    return h.count == key.size() &&
           std::memcmp(bytes_.data() + h.payload, key.data(), key.size()) == 0;
  }
  return string(object)->utf8() == key;
}

std::uint64_t BinaryPlistReader::uid(std::uint64_t object) const {
  const Header h = expect(object, Type::kUID, "an object reference");
  return readUnsigned(h.payload, static_cast<std::size_t>(h.count));
}

std::optional<std::uint64_t> BinaryPlistReader::uidIfAny(std::uint64_t object) const {
  const Header h = header(object);
  if (h.type != Type::kUID) return std::nullopt;
  // A non-UID object yields nothing rather than a fault, but a damaged header still throws from
  // header().
  return readUnsigned(h.payload, static_cast<std::size_t>(h.count));
}

std::uint64_t BinaryPlistReader::size(std::uint64_t object) const {
  const Header h = header(object);
  if (h.type != Type::kArray && h.type != Type::kDict) fault("an object is not a container");
  return h.count;
}

std::uint64_t BinaryPlistReader::item(std::uint64_t array, std::uint64_t index) const {
  const Header h = expect(array, Type::kArray, "an array");
  if (index >= h.count) fault("an array index is out of range");
  return reference(h.payload + static_cast<std::size_t>(index) * refSize_);
}

BinaryPlistReader::Items BinaryPlistReader::items(std::uint64_t array) const {
  const Header h = expect(array, Type::kArray, "an array");
  // Items keeps only the payload position and count, so item(items, i) skips re-reading the header
  // while still range-checking the reference it reads.
  return Items{h.payload, h.count};
}

std::uint64_t BinaryPlistReader::item(const Items& items, std::uint64_t index) const {
  if (index >= items.count) fault("an array index is out of range");
  return reference(items.payload + static_cast<std::size_t>(index) * refSize_);
}

std::uint64_t BinaryPlistReader::key(std::uint64_t dict, std::uint64_t index) const {
  const Header h = expect(dict, Type::kDict, "a dictionary");
  if (index >= h.count) fault("a dictionary index is out of range");
  return reference(h.payload + static_cast<std::size_t>(index) * refSize_);
}

std::uint64_t BinaryPlistReader::value(std::uint64_t dict, std::uint64_t index) const {
  const Header h = expect(dict, Type::kDict, "a dictionary");
  if (index >= h.count) fault("a dictionary index is out of range");
  // Values follow all keys: with 3 entries and one-byte references, value 1 sits at payload + 4.
  return reference(h.payload + static_cast<std::size_t>(h.count + index) * refSize_);
}

std::optional<std::uint64_t> BinaryPlistReader::find(std::uint64_t dict,
                                                     std::string_view key) const {
  const Header h = header(dict);
  if (h.type != Type::kDict) return std::nullopt;
  // A linear scan that returns the value of the first matching key; keys that are not strings
  // never match.
  for (std::uint64_t i = 0; i < h.count; ++i) {
    if (stringEquals(reference(h.payload + static_cast<std::size_t>(i) * refSize_), key)) {
      return reference(h.payload + static_cast<std::size_t>(h.count + i) * refSize_);
    }
  }
  return std::nullopt;
}

}  // namespace nrx::util

// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSException.h>

#include "object/Make.h"
#include "object/ValueKind.h"
#include "object/values/NumberText.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

using nrx::platform::values::mixHash;

namespace {

// The standard base64 alphabet, indexed by six-bit value; base64Value above inverts it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character; -1 outside the alphabet ('=' included).
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void requireBytes(std::string_view className, const char* operation, const void* bytes,
                  std::size_t length) {
  // A null pointer is accepted only with length 0.
  if (bytes == nullptr && length > 0) {
    NSException::raise(NSInvalidArgumentException, "*** -[%s %s]: null bytes with length %zu",
                       className, operation, length);
  }
}

void checkRange(const NSObject* self, const char* operation, NSRange range, std::size_t length) {
  // Same overflow-free test as for arrays: the location lies within the data and the length within
  // what remains after it.
  if (range.location > length || range.length > length - range.location) {
    NSException::raise(NSRangeException, "*** -[%s %s]: range {%zu, %zu} exceeds data length %zu",
                       self->className(), operation, range.location, range.length, length);
  }
}

void checkStart(const NSObject* self, const char* operation, NSRange range, std::size_t length) {
  // Only the start must lie inside the data; the range may run past the end, and only a location +
  // length that overflows size_t is refused, so with data length 4 the range {2, 10} passes.
  if (range.location > length || range.length > SIZE_MAX - range.location) {
    NSException::raise(NSRangeException, "*** -[%s %s]: range {%zu, %zu} exceeds data length %zu",
                       self->className(), operation, range.location, range.length, length);
  }
}

void appendHex(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Lowercase, high nibble first: 0xAB appends "ab".
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

// ---- NSData -------------------------------------------------------------------------------------

Ref<NSData> NSData::data() {
  return nrx::make<NSData>();
}

Ref<NSData> NSData::dataWithBytes(const void* bytes, std::size_t length) {
  // The class name is spelled out here, since no object exists yet to ask.
  requireBytes("NSData", "initWithBytes:length:", bytes, length);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // A zero length never forms p + length from a possibly null pointer.
  return nrx::make<NSData>(length == 0 ? std::vector<std::uint8_t>{}
                                       : std::vector<std::uint8_t>(p, p + length));
}

Ref<NSData> NSData::dataWithVector(std::vector<std::uint8_t> bytes) {
  return nrx::make<NSData>(std::move(bytes));
}

Ref<NSData> NSData::dataWithData(const Ref<NSData>& other) {
  // A null source gives empty data.
  return nrx::make<NSData>(other ? other->bytes_ : std::vector<std::uint8_t>{});
}

Ref<NSData> NSData::initWithBase64EncodedString(NSStringArg text, std::uint64_t options) {
  // Absent text decodes to null, as does each failure below.
  if (text.isAbsent()) return nullptr;
  const bool ignoreUnknown = (options & NSDataBase64DecodingIgnoreUnknownCharacters) != 0;
  std::string kept;
  kept.reserve(text.utf8().size());
  // Only alphabet characters and '=' are kept; anything else, whitespace included, fails the
  // decode unless unknown characters are to be ignored.
  for (char c : text.utf8()) {
    if (base64Value(c) >= 0 || c == '=') {
      kept += c;
    } else if (!ignoreUnknown) {
      return nullptr;
    }
  }
  // The kept characters must form whole groups of four.
  if (kept.size() % 4 != 0) return nullptr;
  // '=' may only end the text, at most twice.
  std::size_t padding = 0;
  while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=') ++padding;
  // The trailing '=' run is counted, and any '=' before it fails: "Q=Q=" has padding 1 but an '='
  // at index 1, so it is refused; three or more '=' fail too.
  if (padding > 2 || kept.find('=') < kept.size() - padding) return nullptr;

  std::vector<std::uint8_t> out;
  out.reserve(kept.size() / 4 * 3);
  // Each group packs four 6-bit values into 24 bits, '=' adding zeros; two real characters give
  // one byte, three give two, four give three. For "QQ==", Q is 16, the group is 0x410000, and the
  // single byte 0x41 results.
  for (std::size_t i = 0; i < kept.size(); i += 4) {
    std::uint32_t group = 0;
    int significant = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int v = base64Value(kept[i + j]);
      if (v >= 0) ++significant;
      group = (group << 6) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (significant >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (significant == 4) out.push_back(static_cast<std::uint8_t>(group));
  }
  return nrx::make<NSData>(std::move(out));
}

void NSData::getBytes(void* buffer, std::size_t length) const {
  // At most the data's length is copied; a shorter buffer length truncates the copy and a null
  // buffer receives nothing.
  std::size_t n = std::min(length, bytes_.size());
  if (n > 0 && buffer != nullptr) std::memcpy(buffer, bytes_.data(), n);
}

void NSData::getBytes(void* buffer, NSRange range) const {
  checkRange(this, "getBytes:range:", range, bytes_.size());
  if (range.length > 0 && buffer != nullptr)
    std::memcpy(buffer, bytes_.data() + range.location, range.length);
}

Ref<NSData> NSData::subdataWithRange(NSRange range) const {
  checkRange(this, "subdataWithRange:", range, bytes_.size());
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(range.location);
  return nrx::make<NSData>(
      std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(range.length)));
}

Ref<NSString> NSData::base64EncodedString(std::uint64_t options) const {
  std::size_t lineLength = 0;
  // With both line-length flags set, 64 wins.
  if (options & NSDataBase64Encoding64CharacterLineLength)
    lineLength = 64;
  else if (options & NSDataBase64Encoding76CharacterLineLength)
    lineLength = 76;
  const bool cr = (options & NSDataBase64EncodingEndLineWithCarriageReturn) != 0;
  const bool lf = (options & NSDataBase64EncodingEndLineWithLineFeed) != 0;
  // Neither or both ending flags give "\r\n".
  const std::string_view lineEnd = cr == lf ? "\r\n" : (cr ? "\r" : "\n");

  std::string plain;
  plain.reserve((bytes_.size() + 2) / 3 * 4);
  // Each three bytes become four characters, a missing second or third byte becoming '='; five
  // bytes, for example, give four characters, then three more and one '='.
  for (std::size_t i = 0; i < bytes_.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes_[i]) << 16;
    if (i + 1 < bytes_.size()) group |= static_cast<std::uint32_t>(bytes_[i + 1]) << 8;
    if (i + 2 < bytes_.size()) group |= bytes_[i + 2];
    plain += kAlphabet[(group >> 18) & 63];
    plain += kAlphabet[(group >> 12) & 63];
    plain += i + 1 < bytes_.size() ? kAlphabet[(group >> 6) & 63] : '=';
    plain += i + 2 < bytes_.size() ? kAlphabet[group & 63] : '=';
  }
  // Text that fits on one line gets no line ending at all.
  if (lineLength == 0 || plain.size() <= lineLength) return NSString::make(plain);
  std::string lines;
  for (std::size_t i = 0; i < plain.size(); i += lineLength) {
    // Endings go only between lines, never after the last; append clamps the final short line to
    // what is left.
    if (i > 0) lines += lineEnd;
    lines.append(plain, i, lineLength);
  }
  return NSString::make(lines);
}

Ref<NSString> NSData::description() const {
  std::string out = "{length = " + std::to_string(bytes_.size()) + ", bytes = 0x";
  const std::size_t n = bytes_.size();
  // Up to 24 bytes are printed whole; longer data shows the first 16 bytes in groups of four, "
  // ... ", then the last 8 in two groups of four.
  if (n <= 24) {
    for (std::uint8_t b : bytes_) appendHex(out, b);
    out += '}';
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      if (i > 0 && i % 4 == 0) out += ' ';
      appendHex(out, bytes_[i]);
    }
    out += " ... ";
    for (std::size_t i = n - 8; i < n; ++i) {
      // The space goes before the fifth of the last eight bytes: with 30 bytes, before index 26.
      if (i > n - 8 && (i - (n - 8)) % 4 == 0) out += ' ';
      appendHex(out, bytes_[i]);
    }
    out += " }";
  }
  return NSString::make(out);
}

// Like the platform, only the first 80 bytes and the length feed the hash, so hashing a large
// buffer costs no more than a short one; equal buffers still hash alike.
std::size_t NSData::hash() const {
  std::string_view head(reinterpret_cast<const char*>(bytes_.data()),
                        std::min<std::size_t>(bytes_.size(), 80));
  // XOR with the length makes the size count as well, so buffers that share the first 80 bytes but
  // differ in length usually hash apart.
  return mixHash(std::hash<std::string_view>{}(head) ^ bytes_.size());
}

bool NSData::isEqualToObject(const NSObject& other) const {
  const auto* data = nrx::detail::asValue<NSData>(&other, nrx::detail::ValueKind::kData);
  // Equal only to values of the data kind with identical bytes.
  return data != nullptr && data->bytes_ == bytes_;
}

Ref<NSObject> NSData::copy() const {
  // Immutable data copies as itself.
  return ref();
}

Ref<NSObject> NSData::mutableCopy() const {
  return nrx::make<NSMutableData>(bytes_);
}

// ---- NSMutableData ------------------------------------------------------------------------------

Ref<NSMutableData> NSMutableData::data() {
  return nrx::make<NSMutableData>();
}

Ref<NSMutableData> NSMutableData::dataWithCapacity(std::size_t capacity) {
  auto data = nrx::make<NSMutableData>();
  // The capacity is a hint; an absurd one must not throw std::length_error or exhaust memory.
  data->bytes_.reserve(std::min<std::size_t>(capacity, 1 << 20));
  return data;
}

Ref<NSMutableData> NSMutableData::dataWithLength(std::size_t length) {
  // The new bytes are all zero.
  return nrx::make<NSMutableData>(std::vector<std::uint8_t>(length, 0));
}

Ref<NSMutableData> NSMutableData::dataWithBytes(const void* bytes, std::size_t length) {
  auto data = nrx::make<NSMutableData>();
  // Goes through appendBytes, so a null pointer with a nonzero length raises with this object's
  // class name.
  data->appendBytes(bytes, length);
  return data;
}

Ref<NSMutableData> NSMutableData::dataWithData(const Ref<NSData>& other) {
  auto data = nrx::make<NSMutableData>();
  data->appendData(other);
  return data;
}

void NSMutableData::appendBytes(const void* bytes, std::size_t length) {
  requireBytes(className(), "appendBytes:length:", bytes, length);
  // A zero length returns before any pointer arithmetic on a possibly null pointer.
  if (length == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // `bytes` may point into this buffer: copy before the vector can reallocate.
  std::vector<std::uint8_t> copy(p, p + length);
  bytes_.insert(bytes_.end(), copy.begin(), copy.end());
}

void NSMutableData::appendData(const Ref<NSData>& other) {
  if (!other) return;
  std::span<const std::uint8_t> bytes = other->span();
  // `other` may be this very data, so its bytes are copied before the buffer can reallocate.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  bytes_.insert(bytes_.end(), copy.begin(), copy.end());
}

void NSMutableData::setLength(std::size_t length) {
  // Shrinking drops bytes at the end; growing appends zeros.
  bytes_.resize(length, 0);
}

void NSMutableData::increaseLengthBy(std::size_t extraLength) {
  // Compared against the room left, since size + extraLength could wrap.
  if (extraLength > bytes_.max_size() - bytes_.size()) {
    NSException::raise(NSInvalidArgumentException, "*** -[%s increaseLengthBy:]: length overflow",
                       className());
  }
  bytes_.resize(bytes_.size() + extraLength, 0);
}

void NSMutableData::replaceBytesInRange(NSRange range, const void* bytes, std::size_t length) {
  checkStart(this, "replaceBytesInRange:withBytes:length:", range, bytes_.size());
  requireBytes(className(), "replaceBytesInRange:withBytes:length:", bytes, length);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // Copied first, as `bytes` may point into this buffer; the replacement length may differ from
  // the range length, so the data can grow or shrink.
  std::vector<std::uint8_t> replacement(p, p + length);
  // The range may run past the end, so its end is clamped: with 10 bytes, range {8, 5} and 3 new
  // bytes, bytes 8 and 9 go, 3 are inserted, and 11 remain.
  std::size_t end = std::min(bytes_.size(), range.location + range.length);
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(range.location);
  bytes_.erase(first, bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(range.location), replacement.begin(),
                replacement.end());
}

void NSMutableData::replaceBytesInRange(NSRange range, const void* bytes) {
  checkStart(this, "replaceBytesInRange:withBytes:", range, bytes_.size());
  requireBytes(className(), "replaceBytesInRange:withBytes:", bytes, range.length);
  // An empty range writes nothing.
  if (range.length == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::vector<std::uint8_t> replacement(p, p + range.length);
  // A range past the end first zero-extends the data; 4 bytes and range {2, 5} grow it to 7 before
  // the copy.
  if (range.location + range.length > bytes_.size())
    bytes_.resize(range.location + range.length, 0);
  std::copy(replacement.begin(), replacement.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(range.location));
}

void NSMutableData::resetBytesInRange(NSRange range) {
  checkStart(this, "resetBytesInRange:", range, bytes_.size());
  // As above, the data grows with zeros when the range runs past the end, then the whole range is
  // zeroed.
  if (range.location + range.length > bytes_.size())
    bytes_.resize(range.location + range.length, 0);
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(range.location), range.length, 0);
}

void NSMutableData::setData(const Ref<NSData>& other) {
  std::vector<std::uint8_t> replacement;
  // Filled before the swap, so setData with this same data keeps its bytes; a null source empties
  // it.
  if (other) replacement.assign(other->span().begin(), other->span().end());
  bytes_.swap(replacement);
}

Ref<NSObject> NSMutableData::copy() const {
  // The immutable copy gets its own bytes, so later changes here do not reach it.
  return nrx::make<NSData>(bytes_);
}

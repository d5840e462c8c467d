// SPDX-License-Identifier: MIT
// Byte buffers of the object model: the immutable NSData and NSMutableData, with base64 text.
//
// A buffer is a length and that many bytes. Ranges beyond the end raise NSException named
// NSRangeException, as on the platform; a null byte pointer with a non-zero length is refused with
// NSInvalidArgumentException rather than read.
//
// Base64 follows the platform: encoding writes the standard alphabet with "=" padding, optionally
// in lines of 64 or 76 characters; decoding accepts only padded standard base64 (a length that is a
// multiple of four once ignored characters are dropped) and answers absent for anything else. With
// NSDataBase64DecodingIgnoreUnknownCharacters, characters outside the alphabet (line breaks,
// blanks, hyphens) are skipped first.
//
// The description is the platform's current one: "{length = 4, bytes = 0x01020304}"; buffers longer
// than 24 bytes show their first 16 and last 8 bytes: "{length = 32, bytes = 0x00010203 04050607
// 08090a0b 0c0d0e0f ... 18191a1b 1c1d1e1f }".
//
// Thread safety: an NSData is immutable and safe to share between threads; an NSMutableData must be
// used by one thread at a time while it changes.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// Options of base64EncodedString.
enum NSDataBase64EncodingOptions : std::uint64_t {
  NSDataBase64Encoding64CharacterLineLength = 1 << 0,
  NSDataBase64Encoding76CharacterLineLength = 1 << 1,
  NSDataBase64EncodingEndLineWithCarriageReturn = 1 << 4,
  NSDataBase64EncodingEndLineWithLineFeed = 1 << 5,
};

/// Options of initWithBase64EncodedString.
enum NSDataBase64DecodingOptions : std::uint64_t {
  NSDataBase64DecodingIgnoreUnknownCharacters = 1 << 0,
};

/// An immutable byte buffer: a length and that many bytes.
class NRX_EXPORT NSData : public NSObject {
  NRX_OBJECT(NSData, NSObject)

 public:
  /// An empty buffer.
  static nrx::Ref<NSData> data();
  /// A copy of `length` bytes at `bytes`; raises NSInvalidArgumentException for null bytes with a
  /// non-zero length.
  static nrx::Ref<NSData> dataWithBytes(const void* bytes, std::size_t length);
  /// A buffer holding a copy of `bytes`.
  static nrx::Ref<NSData> dataWithBytes(std::span<const std::uint8_t> bytes) {
    return dataWithBytes(bytes.data(), bytes.size());
  }
  /// Takes the bytes of `bytes` without copying them.
  static nrx::Ref<NSData> dataWithVector(std::vector<std::uint8_t> bytes);
  /// A copy of the bytes of `other` (empty when absent).
  static nrx::Ref<NSData> dataWithData(const nrx::Ref<NSData>& other);
  /// The bytes of base64 text; absent when the text is absent or not valid base64 (see the top of
  /// this header for `options`).
  static nrx::Ref<NSData> initWithBase64EncodedString(nrx::NSStringArg text,
                                                      std::uint64_t options = 0);

  /// The number of bytes.
  std::size_t length() const { return bytes_.size(); }
  /// The bytes; valid until the buffer changes or dies. Never null (an empty buffer points at a
  /// zero-length array).
  const void* bytes() const {
    return bytes_.empty() ? static_cast<const void*>(&kNoBytes) : bytes_.data();
  }
  /// The bytes, valid as long as the buffer.
  std::span<const std::uint8_t> span() const { return bytes_; }
  /// Copies min(length, this length) bytes into `buffer`.
  void getBytes(void* buffer, std::size_t length) const;
  /// Copies the bytes of `range` into `buffer`; raises NSRangeException beyond the end.
  void getBytes(void* buffer, NSRange range) const;
  /// A new buffer with the bytes of `range`; raises NSRangeException beyond the end.
  nrx::Ref<NSData> subdataWithRange(NSRange range) const;
  /// Whether `other` holds the same bytes (false for absent).
  bool isEqualToData(const nrx::Ref<NSData>& other) const { return isEqual(other); }
  /// Standard base64 text (see NSDataBase64EncodingOptions for line breaks).
  nrx::Ref<NSString> base64EncodedString(std::uint64_t options = 0) const;

  nrx::Ref<NSString> description() const override;
  std::size_t hash() const override;
  bool isCopyable() const override { return true; }
  /// An immutable buffer returns itself; a mutable one a new immutable buffer.
  nrx::Ref<NSObject> copy() const override;
  /// A new NSMutableData with the same bytes.
  nrx::Ref<NSObject> mutableCopy() const override;

  /// Only the library holds the key (see Passkey.h); use the factories.
  explicit NSData(nrx::Passkey key) : NSObject(key, nrx::detail::ValueKind::kData) {}
  /// A buffer that takes over `bytes`.
  NSData(nrx::Passkey key, std::vector<std::uint8_t> bytes)
      : NSObject(key, nrx::detail::ValueKind::kData), bytes_(std::move(bytes)) {}

 protected:
  bool isEqualToObject(const NSObject& other) const override;

  std::vector<std::uint8_t> bytes_;

 private:
  static constexpr std::uint8_t kNoBytes = 0;
};

/// A byte buffer that can change.
class NRX_EXPORT NSMutableData : public NSData {
  NRX_OBJECT(NSMutableData, NSData)

 public:
  /// A new, empty buffer.
  static nrx::Ref<NSMutableData> data();
  /// An empty buffer with room for `capacity` bytes.
  static nrx::Ref<NSMutableData> dataWithCapacity(std::size_t capacity);
  /// `length` zero bytes.
  static nrx::Ref<NSMutableData> dataWithLength(std::size_t length);
  /// A new buffer holding a copy of `length` bytes at `bytes`; null bytes with a non-zero length
  /// raise NSInvalidArgumentException.
  static nrx::Ref<NSMutableData> dataWithBytes(const void* bytes, std::size_t length);
  /// A new buffer holding a copy of the bytes of `other` (empty when absent).
  static nrx::Ref<NSMutableData> dataWithData(const nrx::Ref<NSData>& other);

  /// The bytes, writable; valid until the length changes; null when the buffer is empty.
  void* mutableBytes() { return bytes_.empty() ? nullptr : bytes_.data(); }
  /// The bytes, writable, as a span; valid until the length changes.
  std::span<std::uint8_t> mutableSpan() { return bytes_; }
  /// Appends `length` bytes; raises NSInvalidArgumentException for null bytes with a non-zero
  /// length.
  void appendBytes(const void* bytes, std::size_t length);
  /// Appends the bytes of `other` (nothing when absent).
  void appendData(const nrx::Ref<NSData>& other);
  /// Grows with zero bytes or cuts to `length`.
  void setLength(std::size_t length);
  /// Appends `extraLength` zero bytes; a total beyond the largest possible buffer raises
  /// NSInvalidArgumentException.
  void increaseLengthBy(std::size_t extraLength);
  /// Replaces the bytes of `range` with `length` bytes, growing or shrinking the buffer. As on the
  /// platform, a range that starts beyond the end raises NSRangeException, while one that only
  /// reaches beyond the end replaces the bytes up to the end.
  void replaceBytesInRange(NSRange range, const void* bytes, std::size_t length);
  /// Writes `range.length` bytes at `range.location`, growing the buffer when the range reaches
  /// beyond its end; raises NSRangeException when the range starts beyond the end.
  void replaceBytesInRange(NSRange range, const void* bytes);
  /// Sets the bytes of `range` to zero, growing the buffer when the range reaches beyond its end;
  /// raises NSRangeException when the range starts beyond the end.
  void resetBytesInRange(NSRange range);
  /// Replaces the contents with the bytes of `other` (none when absent).
  void setData(const nrx::Ref<NSData>& other);

  /// The keyed constructors of NSData; use the factories.
  using NSData::NSData;
  nrx::Ref<NSObject> copy() const override;
};

// SPDX-License-Identifier: MIT
// A writer of binary property lists ("bplist00") that takes its objects one by one.
//
// Each object is encoded into one byte buffer as it is added; only containers wait for the end,
// when the width of an object reference is known. Equal dictionary keys, integers, booleans and
// UIDs (which a keyed archive repeats in every object) are written once and shared; every other
// object is written once, so the work and the memory stay proportional to what is added.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nrx::util {

class BinaryPlistBuilder {
 public:
  /// An object added so far, to be referred to by containers and by `finish`.
  using Object = std::uint64_t;

  /// A string. Text with lone surrogates comes in generalized UTF-8
  /// (`nrx::platform::utf::generalizedFromUTF16`) and is written as its UTF-16 units, so text goes
  /// into the list as it was.
  Object string(std::string_view utf8);
  /// A string used as a dictionary key: equal keys are one object.
  Object key(std::string_view utf8);
  /// Bytes.
  Object data(std::span<const std::uint8_t> bytes);
  /// An integer (eight-byte values are written signed, as every reader takes them); shared.
  Object integer(std::uint64_t value);
  /// A real.
  Object real(double value);
  /// A boolean; shared.
  Object boolean(bool value);
  /// A UID (a keyed archive's object reference); shared.
  Object uid(std::uint64_t value);
  /// An array of objects added before.
  Object array(std::span<const Object> items);
  /// A dictionary of keys and values added before, in that order.
  Object dictionary(std::span<const Object> keys, std::span<const Object> values);

  /// The whole property list with `root` as its top object.
  std::vector<std::uint8_t> finish(Object root);

 private:
  enum class Kind : std::uint8_t { kBytes, kArray, kDictionary };
  struct Entry {
    Kind kind;
    std::uint64_t begin;  // into bytes_ or refs_
    std::uint64_t count;  // bytes, or references (a dictionary's keys then values)
  };

  Object bytesSince(std::uint64_t begin);
  void bigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned width);
  void marker(std::uint8_t type, std::uint64_t count);
  Object shared(std::unordered_map<std::uint64_t, Object>& table, std::uint64_t value,
                void (BinaryPlistBuilder::*encode)(std::uint64_t));
  void encodeInteger(std::uint64_t value);
  void encodeUid(std::uint64_t value);
  void encodeBoolean(std::uint64_t value);

  std::vector<Entry> entries_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Object> refs_;
  std::unordered_map<std::string, Object> keys_;
  std::unordered_map<std::uint64_t, Object> integers_, uids_, booleans_;
};

}  // namespace nrx::util

// SPDX-License-Identifier: MIT
// The dictionary's internal steps, for the library's own files: the text probe of a lookup that
// needs no string object, and a dictionary made over a table the caller built. Not installed.
#pragma once

#include <NRFoundation/object/NSDictionary.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace nrx::platform {

// Whether `key` is a string whose text is `utf8`.
bool keyEqualsText(const NSObject* key, std::string_view utf8);

// A probe by valid UTF-8 text with the hash a string of that text has.
struct TextKeyProbe {
  std::string_view utf8;
  std::size_t hash;
  bool matches(const NSObject* key) const { return keyEqualsText(key, utf8); }
};

// The table type of a dictionary.
using DictionaryTable =
    std::unordered_map<Ref<NSObject>, Ref<NSObject>, ObjectKeyHash, ObjectKeyEqual>;

}  // namespace nrx::platform

struct NSDictionary::Internal {
  // A dictionary (or a mutable one) holding `table` as it is (its keys already copies).
  // (clang-tidy misses the move below, a dependent expression in this template.)
  template <class Dictionary = NSDictionary>
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  static nrx::Ref<Dictionary> withTable(nrx::platform::DictionaryTable table) {
    auto dictionary = std::make_shared<Dictionary>();
    dictionary->table_ = std::move(table);
    return dictionary;
  }
};

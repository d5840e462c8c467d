// SPDX-License-Identifier: MIT
// A writer of binary property lists ("bplist00") for the node trees of libplist.
//
// libplist's own writer compares every node with every other in a fixed-size table to share equal
// values, which grows quadratically with the hundreds of thousands of small nodes of a large keyed
// archive. This writer shares only dictionary keys (which repeat in every object of an archive) and
// writes each node once, in one pass.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nrx::util {

/// Calls `visit(item)` for each item of a libplist array, in order.
template <class Visit>
void forEachArrayItem(plist_t array, Visit visit) {
  const uint32_t count = plist_array_get_size(array);
  plist_array_iter iter = nullptr;
  plist_array_new_iter(array, &iter);
  const std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = nullptr;
    plist_array_next_item(array, iter, &item);
    if (item == nullptr) break;
    visit(item);
  }
}

/// Calls `visit(key, item)` for each entry of a libplist dictionary; the key (NUL-terminated) lives
/// until `visit` returns.
template <class Visit>
void forEachDictItem(plist_t dict, Visit visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  const std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, iter, &key, &item);
    if (key == nullptr) break;
    const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
    visit(static_cast<const char*>(key), item);
  }
}

/// The text of a libplist string node for `units`. libplist's strings are C strings of UTF-8, which
/// cannot hold a lone surrogate; such a surrogate is written on its own in three bytes (the
/// generalized UTF-8 some call WTF-8), and `writeBinaryPlist` turns it back into its UTF-16 unit, so
/// text goes into an archive as it was. Text without lone surrogates gives its plain UTF-8.
std::string plistText(std::u16string_view units);

/// The UTF-16 units of `text` as `plistText` writes it; absent when `text` is not such a text
/// (invalid UTF-8 other than a surrogate standing on its own).
std::optional<std::u16string> unitsOfPlistText(std::string_view text);

/// The binary property list of `root` (dictionaries, arrays, strings, integers, reals, booleans,
/// data and UIDs). Throws std::invalid_argument for a node of another type.
std::vector<std::uint8_t> writeBinaryPlist(plist_t root);

}  // namespace nrx::util

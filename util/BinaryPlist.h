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

/// Text with lone surrogates has no UTF-8 form for libplist's C strings: the archiver hands such
/// text over in generalized UTF-8 (`nrx::platform::utf::generalizedFromUTF16`), and
/// `writeBinaryPlist` writes it back as its UTF-16 units, so text goes into an archive as it was.
/// The binary property list of `root` (dictionaries, arrays, strings, integers, reals, booleans,
/// data and UIDs). Throws std::invalid_argument for a node of another type.
std::vector<std::uint8_t> writeBinaryPlist(plist_t root);

}  // namespace nrx::util

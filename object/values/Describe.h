// SPDX-License-Identifier: MIT
// The platform's listing of collections, shared by the description of arrays and dictionaries.
//
// A collection at nesting level L opens with its bracket, lists each entry on its own line indented
// by 4 × (L + 1) blanks, and closes on a line indented by 4 × L blanks. A nested collection is
// printed at the level of its entry with that level's indentation in front of its opening bracket,
// which gives the platform's familiar "key =     {" and doubly indented "(" lines. Leaf elements
// print their description, quoted where it is not plain ASCII letters and digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class NSObject;
class NSArray;
class NSDictionary;

namespace nrx::platform::values {

/// Appends `text` as the platform writes a string inside a collection: bare when it is non-empty
/// and only ASCII letters and digits, otherwise in double quotes with escapes.
void appendQuotedIfNeeded(std::string& out, std::string_view utf8);

void appendArrayDescription(std::string& out, const NSArray& array, std::size_t level);
void appendDictionaryDescription(std::string& out, const NSDictionary& dictionary,
                                 std::size_t level);

/// "*** Collection <Class: 0x...> was mutated while being enumerated."
[[noreturn]] void raiseMutatedWhileEnumerated(const NSObject* collection);

}  // namespace nrx::platform::values

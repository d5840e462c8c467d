// SPDX-License-Identifier: MIT
#include "object/values/Describe.h"

#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSException.h>

#include "object/ValueKind.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace nrx::platform::values {

namespace {

void appendIndent(std::string& out, std::size_t level) {
  out.append(4 * level, ' ');
}

// Collections being described on this thread, so that a collection that holds itself is listed once
// and then named instead of recursing without end; and the non-empty collections already listed in
// full by the description under way, so that a collection shared by many entries is listed once
// and then named. Without the second, a graph that shares each level twice (as a decoded archive
// may) would print a text exponential in its size.
thread_local std::vector<const NSObject*> tlDescribing;
thread_local std::unordered_set<const NSObject*> tlListed;

class DescribingScope {
 public:
  explicit DescribingScope(const NSObject* object) {
    tlDescribing.push_back(object);
    tlListed.insert(object);
  }
  ~DescribingScope() {
    tlDescribing.pop_back();
    if (tlDescribing.empty()) tlListed.clear();  // the outermost description is done
  }
  DescribingScope(const DescribingScope&) = delete;
  DescribingScope& operator=(const DescribingScope&) = delete;

  // Whether `object` is being listed or was listed in full by the description under way.
  static bool listed(const NSObject* object) { return tlListed.contains(object); }
};

bool isEmptyCollection(const NSArray* array, const NSDictionary* dictionary) {
  return array ? array->count() == 0 : dictionary->count() == 0;
}

void appendLeaf(std::string& out, const NSObject& object) {
  Ref<NSString> text = object.description();
  appendQuotedIfNeeded(out, text ? text->utf8() : std::string_view("(null)"));
}

// One entry's value (or key) at `level`.
void appendElement(std::string& out, const NSObject& object, std::size_t level) {
  using nrx::detail::ValueKind;
  auto* array = nrx::detail::asValue<NSArray>(&object, ValueKind::kArray);
  auto* dictionary = nrx::detail::asValue<NSDictionary>(&object, ValueKind::kDictionary);
  if ((array || dictionary) && !isEmptyCollection(array, dictionary) &&
      DescribingScope::listed(&object)) {
    char name[128];
    std::snprintf(name, sizeof name, "<%.*s: %p>", static_cast<int>(object.className().size()),
                  object.className().data(), static_cast<const void*>(&object));
    appendQuotedIfNeeded(out, name);
    return;
  }
  if (array) {
    appendIndent(out, level);
    appendArrayDescription(out, *array, level);
  } else if (dictionary) {
    appendIndent(out, level);
    appendDictionaryDescription(out, *dictionary, level);
  } else {
    appendLeaf(out, object);
  }
}

}  // namespace

void appendQuotedIfNeeded(std::string& out, std::string_view utf8) {
  bool bare = !utf8.empty() && std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (bare) {
    out += utf8;
    return;
  }
  out += '"';
  std::u16string units = NSString::make(utf8)->utf16();
  for (char16_t u : units) {
    switch (u) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\t':
        out += "\\t";
        break;
      case u'\r':
        out += "\\r";
        break;
      default:
        if (u >= 0x20 && u < 0x7f) {
          out += static_cast<char>(u);
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\U%04x", static_cast<unsigned>(u));
          out += escape;
        }
    }
  }
  out += '"';
}

void appendArrayDescription(std::string& out, const NSArray& array, std::size_t level) {
  DescribingScope scope(&array);
  out += "(\n";
  std::size_t remaining = array.count();
  for (const Ref<NSObject>& item : array) {
    appendIndent(out, level + 1);
    appendElement(out, *item, level + 1);
    out += --remaining > 0 ? ",\n" : "\n";
  }
  appendIndent(out, level);
  out += ')';
}

void appendDictionaryDescription(std::string& out, const NSDictionary& dictionary,
                                 std::size_t level) {
  DescribingScope scope(&dictionary);
  std::vector<Ref<NSObject>> keys = dictionary.allKeys()->objects();
  // As on the platform, entries are listed in ascending key order when every key is a string.
  bool allStrings = std::all_of(keys.begin(), keys.end(), [](const Ref<NSObject>& key) {
    return nrx::detail::valueKind(key.get()) == nrx::detail::ValueKind::kString;
  });
  if (allStrings) {
    std::stable_sort(keys.begin(), keys.end(), [](const Ref<NSObject>& a, const Ref<NSObject>& b) {
      return static_cast<const NSString&>(*a).compare(static_cast<const NSString*>(b.get())) < 0;
    });
  }
  out += "{\n";
  for (const Ref<NSObject>& key : keys) {
    appendIndent(out, level + 1);
    appendElement(out, *key, level + 1);
    out += " = ";
    Ref<NSObject> value = dictionary.objectForKey(key);
    if (value) appendElement(out, *value, level + 1);
    out += ";\n";
  }
  appendIndent(out, level);
  out += '}';
}

void raiseMutatedWhileEnumerated(const NSObject* collection) {
  NSException::raise(NSGenericException,
                     "*** Collection <%s: %p> was mutated while being enumerated.",
                     collection->className(), static_cast<const void*>(collection));
}

}  // namespace nrx::platform::values

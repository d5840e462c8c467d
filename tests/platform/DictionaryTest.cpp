// SPDX-License-Identifier: MIT
// The dictionary's storage: insertion order through inserts, removals and growth, lookups by
// object and by text, colliding hashes, and the guard against changes during an enumeration.
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/util/JSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Returns "<absent>" for null or a non-string, so a failed comparison prints something readable.
std::string text(const Ref<NSObject>& object) {
  auto string = nrx_cast<NSString>(object);
  return string ? std::string(string->utf8()) : std::string("<absent>");
}

// Returns -1 for null or a non-number.
int number(const Ref<NSObject>& object) {
  auto value = nrx_cast<NSNumber>(object);
  return value ? value->intValue() : -1;
}

// For example, key(7) is "k7".
std::string key(int i) {
  return "k" + std::to_string(i);
}

// The keys in the order each way of enumerating gives them, checked to agree with each other.
std::vector<std::string> orderOf(const Ref<NSDictionary>& dictionary) {
  std::vector<std::string> byIterator, byKeys, byBlock;
  for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
    byIterator.push_back(text(*it));
    // The iterator's value must match a lookup of its key.
    EXPECT_EQ(it.value(), dictionary->objectForKey(*it));
  }
  auto keys = dictionary->allKeys(), values = dictionary->allValues();
  EXPECT_EQ(keys->count(), values->count());
  for (std::size_t i = 0; i < keys->count(); ++i) {
    byKeys.push_back(text(keys->objectAtIndex(i)));
    // allKeys and allValues must pair up index by index.
    EXPECT_EQ(values->objectAtIndex(i), dictionary->objectForKey(keys->objectAtIndex(i)));
  }
  dictionary->enumerateKeysAndObjectsUsingBlock(
      [&](const Ref<NSObject>& k, const Ref<NSObject>&, bool&) { byBlock.push_back(text(k)); });
  EXPECT_EQ(byKeys, byIterator);
  EXPECT_EQ(byBlock, byIterator);
  EXPECT_EQ(byIterator.size(), dictionary->count());
  return byIterator;
}

// A half-open range with a step. For example, keyRange(1, 40, 2) gives k1, k3, …, k39.
std::vector<std::string> keyRange(int from, int to, int step = 1) {
  std::vector<std::string> keys;
  for (int i = from; i < to; i += step) keys.push_back(key(i));
  return keys;
}

// A key class whose hash is chosen per key (by default the same for all), so that lookups walk
// probe chains of keys that share a slot, or share the whole hash.
class CollidingKey : public NSObject {
  NRX_OBJECT(CollidingKey, NSObject)

 public:
  // Without hashOf, every key hashes to 42, so all keys collide.
  static Ref<CollidingKey> with(int value, std::size_t (*hashOf)(int) = nullptr) {
    auto key = std::make_shared<CollidingKey>();
    key->value = value;
    key->hashValue = hashOf == nullptr ? 42 : hashOf(value);
    return key;
  }
  int value = 0;
  std::size_t hashValue = 42;
  std::size_t hash() const override { return hashValue; }
  bool isCopyable() const override { return true; }
  Ref<NSObject> copy() const override { return ref(); }

 protected:
  // Equality goes by value alone, so a freshly built key(i) finds the entry stored under an
  // earlier key(i) that hashes the same.
  bool isEqualToObject(const NSObject& other) const override {
    auto* key = dynamic_cast<const CollidingKey*>(&other);
    return key != nullptr && key->value == value;
  }
};

}  // namespace

TEST(Dictionary, EnumerationFollowsInsertionOrder) {
  struct Case {
    const char* name;
    std::function<void(NSMutableDictionary&)> change;
    std::vector<std::string> order;
  };
  // Each value equals the number in its key, so the checks below can derive the expected value
  // from the key's text.
  auto set = [](NSMutableDictionary& d, int from, int to, int step = 1) {
    for (int i = from; i < to; i += step) d.setObject(NSNUM(i), key(i));
  };
  auto remove = [](NSMutableDictionary& d, int from, int to, int step = 1) {
    for (int i = from; i < to; i += step) d.removeObjectForKey(key(i));
  };
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"small, in order", [&](auto& d) { set(d, 0, 5); }, keyRange(0, 5)},
      {"descending keys stay descending",
       [&](auto& d) {
         for (int i = 4; i >= 0; --i) d.setObject(NSNUM(i), key(i));
       },
       {"k4", "k3", "k2", "k1", "k0"}},
      {"replacing a value keeps the place",
       [&](auto& d) {
         set(d, 0, 4);
         // Storing k1 again replaces its value; its place in the order must not move.
         d.setObject(NSNUM(1), key(1));
       },
       keyRange(0, 4)},
      {"removed and stored again goes last",
       [&](auto& d) {
         set(d, 0, 4);
         // Removes only k1.
         remove(d, 1, 2);
         set(d, 1, 2);
       },
       {"k0", "k2", "k3", "k1"}},
      {"exactly at the small limit", [&](auto& d) { set(d, 0, 8); }, keyRange(0, 8)},
      {"across the small limit", [&](auto& d) { set(d, 0, 9); }, keyRange(0, 9)},
      {"large, every other removed",
       [&](auto& d) {
         set(d, 0, 40);
         // Removes the even keys, leaving k1, k3, …, k39.
         remove(d, 0, 40, 2);
       },
       keyRange(1, 40, 2)},
      {"large, removed then stored again",
       [&](auto& d) {
         set(d, 0, 30);
         // Removes k0 to k9 and stores them again, so they now follow k10 to k29.
         remove(d, 0, 10);
         set(d, 0, 10);
       },
       concat(keyRange(10, 30), keyRange(0, 10))},
      {"most removed: packed, order kept",
       [&](auto& d) {
         set(d, 0, 200);
         // Leaves only k195 to k199, then adds k200 to k202 after them.
         remove(d, 0, 195);
         set(d, 200, 203);
       },
       concat(keyRange(195, 200), keyRange(200, 203))},
      {"back below the small limit",
       [&](auto& d) {
         set(d, 0, 20);
         // Leaves k0 to k2, then adds k50 and k51.
         remove(d, 3, 20);
         set(d, 50, 52);
       },
       {"k0", "k1", "k2", "k50", "k51"}},
      {"holes filled by growth",
       [&](auto& d) {
         set(d, 0, 21);
         // Removes k5 to k14 from the middle, then adds 30 keys after the rest.
         remove(d, 5, 15);
         set(d, 100, 130);
       },
       concat(concat(keyRange(0, 5), keyRange(15, 21)), keyRange(100, 130))},
      {"emptied and refilled",
       [&](auto& d) {
         set(d, 0, 12);
         // Clears the dictionary, then adds k3 to k5.
         d.removeAllObjects();
         set(d, 3, 6);
       },
       keyRange(3, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dictionary = NSMutableDictionary::dictionary();
    c.change(*dictionary);
    EXPECT_EQ(orderOf(dictionary), c.order);
    for (const std::string& k : c.order) {
      // Recovers the number from the key's text: "k17" gives 17.
      const int expected = std::stoi(k.substr(1));
      EXPECT_EQ(number(dictionary->objectForKey(k)), expected) << k;
      EXPECT_EQ(number(dictionary->objectForKey(NSSTR(k))), expected) << k;
    }
    // Removed keys read absent; every way of copying keeps the order.
    for (int i = 0; i < 210; ++i) {
      // Keys k0 to k209 cover every key the cases touch (the highest is k202). Any of them not
      // expected must read absent.
      if (std::find(c.order.begin(), c.order.end(), key(i)) == c.order.end()) {
        EXPECT_EQ(dictionary->objectForKey(key(i)), nullptr) << key(i);
        EXPECT_EQ(dictionary->objectForKey(NSSTR(key(i))), nullptr) << key(i);
      }
    }
    EXPECT_EQ(orderOf(nrx_cast<NSDictionary>(dictionary->copy())), c.order);
    EXPECT_EQ(orderOf(nrx_cast<NSDictionary>(dictionary->mutableCopy())), c.order);
    EXPECT_EQ(orderOf(NSDictionary::dictionaryWithDictionary(dictionary)), c.order);
    EXPECT_EQ(orderOf(NSMutableDictionary::dictionaryWithDictionary(dictionary)), c.order);
    // The target starts with "old". setDictionary must drop that key and take the source's entries
    // in the source's order.
    auto replaced = NSMutableDictionary::dictionaryWithKeysAndObjects({{"old", 1}});
    replaced->setDictionary(dictionary);
    EXPECT_EQ(orderOf(replaced), c.order);
  }
}

TEST(Dictionary, ObjectAndTextLookupsAgree) {
  // Keys of one to four UTF-8 bytes per character, an empty key and a key holding a NUL.
  const std::vector<std::string> keys = {
      "",
      "a",
      "caf\xC3\xA9",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xF0\x9F\x98\x80",
      std::string("a\0b", 3),
      "cafe\xCC\x81"};  // decomposed: a different key from the precomposed one
  const std::vector<std::string> missing = {"b", "cafe", "\xE6\x97\xA5", std::string("a\0c", 3),
                                            "A"};
  for (int filler : {0, 40}) {  // without and with an index
    SCOPED_TRACE(filler);
    auto dictionary = NSMutableDictionary::dictionary();
    // The filler values -1 sit under k0 to k39, none of which is one of the test keys.
    for (int i = 0; i < filler; ++i) dictionary->setObject(NSNUM(-1), key(i));
    for (std::size_t i = 0; i < keys.size(); ++i)
      dictionary->setObject(NSNUM(static_cast<int>(i)), keys[i]);
    // The empty key and the key holding a NUL are distinct entries, so the count is all seven keys
    // plus the filler.
    ASSERT_EQ(dictionary->count(), keys.size() + filler);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = keys[i];
      const int expected = static_cast<int>(i);
      EXPECT_EQ(number(dictionary->objectForKey(k)), expected);
      // A string_view built from the std::string keeps the embedded NUL, since it carries the full
      // length.
      EXPECT_EQ(number(dictionary->objectForKey(std::string_view(k))), expected);
      EXPECT_EQ(number(dictionary->objectForKey(NSSTR(k))), expected);
      // A fresh NSString copy is equal in content but a different object, and it must still find
      // the entry.
      EXPECT_EQ(number((*dictionary)[NSString::stringWithString(NSSTR(k))]), expected);
      EXPECT_EQ(number(dictionary->objectForKey(NSMutableString::stringWithString(k))), expected);
    }
    for (const std::string& k : missing) {
      EXPECT_EQ(dictionary->objectForKey(k), nullptr);
      EXPECT_EQ(dictionary->objectForKey(NSSTR(k)), nullptr);
    }
    // A text key replaces the value of an equal object key and keeps the stored key object.
    Ref<NSObject> storedKey = dictionary->allKeys()->lastObject();
    dictionary->setObject(NSNUM(99), keys.back());
    EXPECT_EQ(dictionary->allKeys()->lastObject(), storedKey);
    EXPECT_EQ(number(dictionary->objectForKey(NSSTR(keys.back()))), 99);
    // Removing the precomposed "café" by text must also make it absent by object.
    dictionary->removeObjectForKey(keys[2]);
    EXPECT_EQ(dictionary->objectForKey(keys[2]), nullptr);
    EXPECT_EQ(dictionary->objectForKey(NSSTR(keys[2])), nullptr);
    // A string holding a lone surrogate has no UTF-8 of its own; it is not the same key as the
    // replacement character its text would be repaired to, by object or by text.
    const char16_t lone[] = {u'x', 0xD800};
    const std::string replaced = "x\xEF\xBF\xBD";
    dictionary->setObject(NSNUM(500), NSString::stringWithCharacters(lone, 2));
    dictionary->setObject(NSNUM(501), replaced);
    EXPECT_EQ(number(dictionary->objectForKey(NSString::stringWithCharacters(lone, 2))), 500);
    EXPECT_EQ(number(dictionary->objectForKey(replaced)), 501);
    EXPECT_EQ(number(dictionary->objectForKey(NSSTR(replaced))), 501);
    EXPECT_EQ(number(dictionary->objectForKey("x\xFF")), 501);  // invalid: repaired
  }
}

TEST(Dictionary, EqualKeysOfDifferentObjectsAndKinds) {
  for (int count : {3, 50}) {
    SCOPED_TRACE(count);
    auto dictionary = NSMutableDictionary::dictionary();
    // Here the numbers are the keys and the strings are the values.
    for (int i = 0; i < count; ++i) dictionary->setObject(NSSTR(key(i)), NSNUM(i));
    for (int i = 0; i < count; ++i) {
      // Other objects and other kinds of number with the same value are the same key.
      EXPECT_EQ(text(dictionary->objectForKey(NSNUM(static_cast<double>(i)))), key(i));
      EXPECT_EQ(text(dictionary->objectForKey(NSNUM(static_cast<unsigned long long>(i)))), key(i));
      EXPECT_EQ(text(dictionary->objectForKey(NSNUM(static_cast<float>(i)))), key(i));
    }
    // true is equal to the number 1 as a key.
    EXPECT_EQ(text(dictionary->objectForKey(NSNUM(true))), key(1));
    // No integer key equals 0.5.
    EXPECT_EQ(dictionary->objectForKey(NSNUM(0.5)), nullptr);
    EXPECT_EQ(dictionary->objectForKey(NSSTR("0")), nullptr);  // a string is not a number
    // 2.0 is the same key as the stored 2, so its value is replaced and the count stays the same.
    dictionary->setObject(NSSTR("double"), NSNUM(2.0));
    EXPECT_EQ(dictionary->count(), static_cast<std::size_t>(count));
    EXPECT_EQ(text(dictionary->objectForKey(NSNUM(2))), "double");
  }
}

TEST(Dictionary, CollidingHashesProbeAcrossRemovedEntries) {
  // Hashes that are all equal, that share their low bits (the same first slot at any size) and
  // differ only above bit 32, that differ only in their low bit, and that are all zero below 48.
  using HashOf = std::size_t (*)(int);
  const std::vector<std::pair<const char*, HashOf>> cases = {
      {"equal", [](int) -> std::size_t { return 42; }},
      {"high bits", [](int i) { return (static_cast<std::size_t>(i) << 33) | 0x5A5AU; }},
      {"low bit", [](int i) -> std::size_t { return 0x1234567800000000ULL | (i & 1); }},
      {"top bits", [](int i) { return static_cast<std::size_t>(i) << 48; }},
  };
  for (const auto& [name, hashOf] : cases) {
    SCOPED_TRACE(name);
    // Every lookup builds a new key object, so matches go by hash and equality, never by identity.
    auto key = [hashOf = hashOf](int i) { return CollidingKey::with(i, hashOf); };
    auto dictionary = NSMutableDictionary::dictionary();
    for (int i = 0; i < 60; ++i) dictionary->setObject(NSNUM(i), key(i));
    // Removes keys 0, 3, …, 57, 20 in all, leaving holes inside the colliding chains. Lookups of
    // the remaining keys must continue past those holes.
    for (int i = 0; i < 60; i += 3) dictionary->removeObjectForKey(key(i));
    for (int i = 0; i < 60; ++i) {
      Ref<NSObject> value = dictionary->objectForKey(key(i));
      if (i % 3 == 0) {
        EXPECT_EQ(value, nullptr) << i;
      } else {
        EXPECT_EQ(number(value), i);
      }
    }
    // Storing the removed keys again must bring the count back to exactly 60, with no duplicates.
    for (int i = 0; i < 60; i += 3) dictionary->setObject(NSNUM(i + 1000), key(i));
    EXPECT_EQ(dictionary->count(), 60u);
    for (int i = 0; i < 60; ++i)
      EXPECT_EQ(number(dictionary->objectForKey(key(i))), i % 3 == 0 ? i + 1000 : i);
    // Keys 60 and -2 were never stored, so these lookups must end at the end of their chains and
    // return null.
    EXPECT_EQ(dictionary->objectForKey(key(60)), nullptr);
    EXPECT_EQ(dictionary->objectForKey(key(-2)), nullptr);
  }
}

TEST(Dictionary, ChangesDuringEnumerationRaise) {
  struct Case {
    const char* name;
    std::function<void(NSMutableDictionary&)> change;
  };
  const Case cases[] = {
      {"a new key", [](auto& d) { d.setObject(NSNUM(1), "new"); }},
      {"a replaced value", [](auto& d) { d.setObject(NSNUM(2), key(0)); }},
      {"a removed key", [](auto& d) { d.removeObjectForKey(key(1)); }},
      {"removing most (packs the entries)",
       [](auto& d) {
         // With count 4 only k0 to k3 exist, so this empties the dictionary. With count 40 it
         // leaves k35 to k39.
         for (int i = 0; i < 35; ++i) d.removeObjectForKey(key(i));
       }},
      {"emptied", [](auto& d) { d.removeAllObjects(); }},
      {"replaced wholesale",
       [](auto& d) {
         d.setDictionary(NSDictionary::dictionaryWithKeysAndObjects({{"x", 1}}));
       }},
  };
  for (int count : {4, 40}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(count));
      auto dictionary = NSMutableDictionary::dictionary();
      for (int i = 0; i < count; ++i) dictionary->setObject(NSNUM(i), key(i));
      auto it = dictionary->begin();
      // The iterator is advanced once so that it sits inside the entries when the change happens.
      ++it;
      c.change(*dictionary);
      // After any change, reading the key, reading the value and advancing the iterator each
      // raise.
      EXPECT_THROW(*it, NSException);
      EXPECT_THROW(it.value(), NSException);
      EXPECT_THROW(++it, NSException);
      // The same change from inside a block raises at the next step.
      auto again = NSMutableDictionary::dictionary();
      for (int i = 0; i < count; ++i) again->setObject(NSNUM(i), key(i));
      int calls = 0;
      try {
        again->enumerateKeysAndObjectsUsingBlock(
            [&](const Ref<NSObject>&, const Ref<NSObject>&, bool&) {
              // The change happens on the first call only. A count of exactly one call shows that
              // the enumeration raised before calling the block again.
              if (calls++ == 0) c.change(*again);
            });
        // This line is reached only if the enumeration finished without raising.
        ADD_FAILURE() << "no exception";
      } catch (const NSException& e) {
        EXPECT_EQ(text(e.name()), NSGenericException);
      }
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST(Dictionary, JSONObjectsKeepTheirKeyOrder) {
  struct Case {
    const char* json;
    const char* written;
  };
  const Case cases[] = {
      {R"({"z":1,"a":2,"m":3})", R"({"z":1,"a":2,"m":3})"},
      // Of equal keys the first keeps its place and the last value wins.
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"k9":0,"k8":1,"k7":2,"k6":3,"k5":4,"k4":5,"k3":6,"k2":7,"k1":8,"k0":9,"k9":10})",
       R"({"k9":10,"k8":1,"k7":2,"k6":3,"k5":4,"k4":5,"k3":6,"k2":7,"k1":8,"k0":9})"},
      {R"({"outer":{"y":[1,{"q":1,"p":2}],"x":null}})",
       R"({"outer":{"y":[1,{"q":1,"p":2}],"x":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Ref<NSObject> parsed = NRXJSON::parse(NSSTR(c.json));
    ASSERT_TRUE(parsed);
    // stringify writes the keys in their stored order, so the text shows the order that parsing
    // kept.
    EXPECT_EQ(text(NRXJSON::stringify(parsed)), c.written);
  }
}

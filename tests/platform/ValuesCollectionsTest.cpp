// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSHashTable.h>
#include <NRFoundation/platform/NSNumber.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks arrays, mutable arrays, dictionaries, weak hash tables and map tables by what each call
// returns, which NSException it raises and how descriptions are laid out. Calls that should fail
// run through raisedName. It catches an NSException and returns its name, so one EXPECT_EQ can
// compare that name with the exception constant. text turns a possibly absent NSString into a
// std::string, so a missing result prints as "<absent>" instead of crashing. Token gives the
// weak-table tests an object with value equality, whose lifetime each test controls through its
// own shared pointers.
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : std::string("<absent>");
}

// Runs `body` and returns the name of the NSException it raised ("" when none).
template <class F>
std::string raisedName(F&& body) {
  // Only NSException is caught; any other exception leaves body uncaught and fails the test by
  // itself.
  try {
    body();
  } catch (const NSException& e) {
    return text(e.name());
  }
  return "";
}

// Keeps a count of live instances and compares by a value, like a host object with value equality.
class Token : public NSObject {
  NRX_OBJECT(Token, NSObject)

 public:
  explicit Token(int value) : value_(value) {}
  // The hash is the value itself, so two tokens that isEqualToObject calls equal always hash
  // alike, as hashed tables require.
  std::size_t hash() const override { return static_cast<std::size_t>(value_); }

 protected:
  bool isEqualToObject(const NSObject& other) const override {
    // dynamic_cast makes a comparison with any object that is not a Token answer false instead of
    // reading it as the wrong type.
    auto* token = dynamic_cast<const Token*>(&other);
    return token != nullptr && token->value_ == value_;
  }

 private:
  int value_;
};

}  // namespace

// ---- Arrays -------------------------------------------------------------------------------------

TEST(ValuesArray, AccessAndBadArguments) {
  // Index 0 reads back as an NSString and index 1 compares equal to a number, so the literal
  // arguments are wrapped as objects; NSNull::null() is kept as an ordinary non-null element.
  auto array = NSArray::arrayWithObjects("a", 1, NSNull::null());
  ASSERT_EQ(array->count(), 3u);
  EXPECT_EQ(text(nrx_cast<NSString>(array->objectAtIndex(0))), "a");
  EXPECT_EQ(array->lastObject(), NSNull::null());
  // Index 3 equals the count, one past the last element, so it raises instead of returning null.
  EXPECT_EQ(raisedName([&] { array->objectAtIndex(3); }), NSRangeException);
  // Range {2, 2} covers indices 2 and 3, and 3 is past the end of three elements.
  EXPECT_EQ(raisedName([&] { array->subarrayWithRange({2, 2}); }), NSRangeException);
  // A location of SIZE_MAX plus length 2 would wrap around to 1 if simply added, yet it still
  // raises NSRangeException.
  EXPECT_EQ(raisedName([&] { array->subarrayWithRange({SIZE_MAX, 2}); }), NSRangeException);
  EXPECT_EQ(raisedName([] {
              // A null anywhere in the list rejects the whole array.
              NSArray::arrayWithObjects({NSNUM(1), nullptr});
            }),
            NSInvalidArgumentException);
  EXPECT_EQ(raisedName([&] { array->arrayByAddingObject(nullptr); }), NSInvalidArgumentException);
  // Unlike objectAtIndex, firstObject on an empty array answers null instead of raising.
  EXPECT_EQ(NSArray::array()->firstObject(), nullptr);
  // A null source gives an empty array, not an exception.
  EXPECT_EQ(NSArray::arrayWithArray(nullptr)->count(), 0u);
  // Elements are found by equality, so numbers of any kind match.
  EXPECT_EQ(array->indexOfObject(NSNUM(1.0)), 1u);
  // A boolean true equals the integer 1 held at index 1.
  EXPECT_TRUE(array->containsObject(NSNUM(true)));
  // A null probe is never found.
  EXPECT_EQ(array->indexOfObject(Ref<NSObject>()), NSNotFound);
  EXPECT_EQ(array->indexOfObjectIdenticalTo(NSNUM(1.0)), NSNotFound);  // equal, not the same
  // The number joins as its text and NSNull as "<null>".
  EXPECT_EQ(text(array->componentsJoinedByString(", ")), "a, 1, <null>");
}

TEST(ValuesArray, MutationAndCopies) {
  auto array = NSMutableArray::arrayWithCapacity(SIZE_MAX);  // an absurd hint is harmless
  array->addObject(NSNUM(3));
  array->insertObject(NSNUM(1), 0);
  // Index 2 equals the count of 2, so the insert appends; an index past the count raises, as shown
  // further down.
  array->insertObject(NSNUM(4), 2);   // at the end
  // The three originals appear exactly once more, so the source's elements are taken before the
  // array grows, even though source and target are one array.
  array->addObjectsFromArray(array);  // with itself
  EXPECT_EQ(text(array->componentsJoinedByString(",")), "1,3,4,1,3,4");
  // Every element equal to 3.0 is removed, not just the first: both integer 3s go.
  array->removeObject(NSNUM(3.0));
  EXPECT_EQ(text(array->componentsJoinedByString(",")), "1,4,1,4");
  // The comparator casts both sides to NSNumber without checking, so it needs every element to be
  // a number.
  array->sortUsingComparator([](const Ref<NSObject>& a, const Ref<NSObject>& b) {
    return static_cast<NSNumber&>(*a).compare(nrx_cast<NSNumber>(b));
  });
  EXPECT_EQ(text(array->componentsJoinedByString(",")), "1,1,4,4");

  // Copying a mutable array yields an immutable NSArray, as the next checks confirm.
  auto frozen = nrx_cast<NSArray>(array->copy());
  ASSERT_TRUE(frozen);
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableArray::class_()));
  // An immutable array answers copy with itself.
  EXPECT_EQ(frozen->copy(), frozen);
  array->removeAllObjects();
  EXPECT_EQ(frozen->count(), 4u);  // a snapshot
  // Equality goes element by element, so a mutable copy with the same contents is equal.
  EXPECT_TRUE(frozen->isEqual(nrx_cast<NSArray>(frozen->mutableCopy())));
  // The source has been emptied, so the four-element snapshot no longer matches it.
  EXPECT_FALSE(frozen->isEqual(array));

  // The array is empty here, so every index and range below is out of bounds.
  EXPECT_EQ(raisedName([&] { array->removeLastObject(); }), NSRangeException);
  EXPECT_EQ(raisedName([&] { array->insertObject(NSNUM(1), 1); }), NSRangeException);
  EXPECT_EQ(raisedName([&] { array->addObject(nullptr); }), NSInvalidArgumentException);
  EXPECT_EQ(raisedName([&] { array->replaceObjectAtIndex(0, NSNUM(1)); }), NSRangeException);
  EXPECT_EQ(raisedName([&] { array->removeObjectsInRange({0, 1}); }), NSRangeException);

  // Appending a temporary takes over its reference.
  Ref<NSObject> moved = NSNUM(1000);
  // The raw pointer is kept to prove that the array stores this very instance.
  const NSObject* raw = moved.get();
  array->addObject(std::move(moved));
  EXPECT_EQ(moved, nullptr);  // NOLINT(bugprone-use-after-move): checking the move
  EXPECT_EQ(array->lastObject().get(), raw);
  EXPECT_EQ(raw->hash(), NSNUM(1000)->hash());
  Ref<NSObject> none;
  // A null reference is rejected even when moved in, and the count of 1 below shows the failed add
  // changed nothing.
  EXPECT_EQ(raisedName([&] { array->addObject(std::move(none)); }), NSInvalidArgumentException);
  EXPECT_EQ(array->count(), 1u);
}

TEST(ValuesArray, ChangingAnArrayWhileEnumeratingRaises) {
  auto array = NSMutableArray::arrayWithObjects(1, 2, 3);
  EXPECT_EQ(raisedName([&] {
              // Clearing the array during the first pass makes the loop raise NSGenericException.
              for (const Ref<NSObject>& item : *array) {
                if (nrx_cast<NSNumber>(item)->intValue() == 1) array->removeAllObjects();
              }
            }),
            NSGenericException);
  array->setArray(NSArray::arrayWithObjects(1, 2, 3));
  EXPECT_EQ(raisedName([&] {
              // Block enumeration detects a change made inside the block in the same way.
              array->enumerateObjectsUsingBlock(
                  [&](const Ref<NSObject>&, std::size_t, bool&) { array->addObject(NSNUM(9)); });
            }),
            NSGenericException);
  // A stop request ends the enumeration early, even right after a change.
  std::size_t visited = 0;
  array->enumerateObjectsUsingBlock([&](const Ref<NSObject>&, std::size_t index, bool& stop) {
    ++visited;
    // Index 0 and index 1 are visited and no exception escapes, even though the array is cleared
    // inside the block.
    if (index == 1) {
      array->removeAllObjects();
      stop = true;
    }
  });
  EXPECT_EQ(visited, 2u);

  // An iterator kept across a change raises rather than read storage the change replaced; a
  // fresh one walks the new elements.
  array->setArray(NSArray::arrayWithObjects(1, 2, 3));
  // kept is taken before 100 appends grow the array.
  auto kept = array->begin();
  for (int i = 0; i < 100; ++i) array->addObject(NSNUM(i));
  EXPECT_EQ(raisedName([&] { (void)*kept; }), NSGenericException);
  std::size_t walked = 0;
  // The first three elements are 1, 2 and 3, followed by the appended 0 to 99. Position walked
  // therefore holds walked - 3: position 3 holds 0 and position 102 holds 99.
  for (auto it = array->begin(); it != array->end(); ++it) {
    EXPECT_EQ(nrx_cast<NSNumber>(*it)->intValue(),
              walked < 3 ? static_cast<int>(walked) + 1 : static_cast<int>(walked) - 3);
    ++walked;
  }
  // Three original elements plus 100 appended ones.
  EXPECT_EQ(walked, 103u);
  // Dereferencing end() raises NSRangeException instead of reading past the last element.
  EXPECT_EQ(raisedName([&] { (void)*array->end(); }), NSRangeException);
}

TEST(ValuesArray, DescriptionIsThePlatformListing) {
  // Each element goes on its own line, indented four spaces, with a comma after every element but
  // the last.
  EXPECT_EQ(text(NSArray::arrayWithObjects(1, 2)->description()), "(\n    1,\n    2\n)");
  EXPECT_EQ(text(NSArray::array()->description()), "(\n)");
  // A nested collection's opening line carries the outer four-space indent plus its own. Its
  // contents sit four spaces deeper than the outer level, and its closer returns to the outer
  // indent. Dictionary entries are written as key = value;.
  auto nested = NSArray::arrayWithObjects(1, NSArray::arrayWithObjects("a"),
                                          NSDictionary::dictionaryWithKeysAndObjects({{"k", 2}}));
  EXPECT_EQ(text(nested->description()),
            "(\n    1,\n        (\n        a\n    ),\n        {\n        k = 2;\n    }\n)");
}

TEST(ValuesArray, LeafTextIsQuotedWhereThePlatformQuotesIt) {
  // plain42 and 7 stay bare. Empty text, spaces, underscores, quotes, backslashes, control
  // characters and non-ASCII text are quoted and escaped, and a character beyond 16 bits is
  // written as two \U escapes of its UTF-16 pair. Numbers are judged by their text, so 1.5 and -1
  // are quoted, and NSNull's "<null>" is quoted here though joining leaves it bare.
  const std::vector<std::pair<Ref<NSObject>, const char*>> cases = {
      {NSOBJ("plain42"), "plain42"},
      {NSOBJ(""), "\"\""},
      {NSOBJ("two words"), "\"two words\""},
      {NSOBJ("user_id"), "\"user_id\""},
      {NSOBJ("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\""},
      {NSOBJ("line\nnext\ttab"), "\"line\\nnext\\ttab\""},
      {NSOBJ("caf\u00e9"), "\"caf\\U00e9\""},
      {NSOBJ("\U0001F600"), "\"\\Ud83d\\Ude00\""},
      {NSOBJ(1.5), "\"1.5\""},
      {NSOBJ(-1), "\"-1\""},
      {NSOBJ(7), "7"},
      {NSNull::null(), "\"<null>\""},
  };
  // Each object is wrapped alone in an array, so the expected listing is the one-element form with
  // the leaf text on the indented line.
  for (const auto& [object, expected] : cases) {
    EXPECT_EQ(text(NSArray::arrayWithObject(object)->description()),
              std::string("(\n    ") + expected + "\n)");
  }
}

TEST(ValuesArray, ACollectionHoldingItselfDescribesWithoutRecursingForever) {
  auto array = NSMutableArray::arrayWithObjects(1);
  // The array now holds a strong reference to itself.
  array->addObject(array);
  std::string listing = text(array->description());
  // The inner occurrence is written as class name and address, which stops the listing from
  // recursing.
  EXPECT_NE(listing.find("<NSMutableArray: 0x"), std::string::npos) << listing;
  array->removeAllObjects();  // breaks the reference cycle
}

// ---- Dictionaries -------------------------------------------------------------------------------

TEST(ValuesDictionary, NumbersOfDifferentKindsAreTheSameKey) {
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(4);
  // setObject takes the value first and the key second.
  dictionary->setObject(NSSTR("one"), NSNUM(1));
  // Lookups by a double, a boolean, an unsigned 64-bit number and a decimal all find the key
  // stored as signed 1, so these number kinds must hash and compare alike.
  EXPECT_EQ(text(nrx_cast<NSString>(dictionary->objectForKey(NSNUM(1.0)))), "one");
  EXPECT_EQ(text(nrx_cast<NSString>(dictionary->objectForKey(NSNUM(true)))), "one");
  EXPECT_EQ(text(nrx_cast<NSString>(dictionary->objectForKey(NSNUM(1ULL)))), "one");
  EXPECT_EQ(text(nrx_cast<NSString>(dictionary->objectForKey(NSDecimalNumber::one()))), "one");
  // A float 1.0 matches the existing key, so this replaces the value and the count stays 1.
  dictionary->setObject(NSSTR("uno"), NSNUM(1.0f));
  EXPECT_EQ(dictionary->count(), 1u);
  EXPECT_EQ(text(nrx_cast<NSString>(dictionary->objectForKey(NSNUM(1)))), "uno");
  // The key first stored is kept.
  EXPECT_EQ(nrx_cast<NSNumber>(dictionary->allKeys()->firstObject())->kind(),
            NSNumber::Kind::kSigned);
  // 1.5 differs from 1 by value, so the lookup misses.
  EXPECT_EQ(dictionary->objectForKey(NSNUM(1.5)), nullptr);
}

TEST(ValuesDictionary, KeysAreCopiedOnInsertion) {
  auto key = NSMutableString::stringWithString("alpha");
  auto dictionary = NSMutableDictionary::dictionary();
  // The key is a mutable string, and the test changes it right after insertion.
  dictionary->setObject(NSNUM(1), key);
  key->setString("beta");
  EXPECT_EQ(nrx_cast<NSNumber>(dictionary->objectForKey("alpha"))->intValue(), 1);
  EXPECT_EQ(dictionary->objectForKey("beta"), nullptr);
  // The caller's string now reads "beta", so it no longer finds the entry stored under "alpha".
  EXPECT_EQ(dictionary->objectForKey(key), nullptr);
  Ref<NSObject> stored = dictionary->allKeys()->firstObject();
  // The stored key is a separate, immutable object made at insertion.
  EXPECT_NE(stored, key);
  EXPECT_FALSE(stored->isKindOfClass(NSMutableString::class_()));
  EXPECT_EQ(text(nrx_cast<NSString>(stored)), "alpha");
  // An object that cannot be copied cannot be a key.
  EXPECT_EQ(raisedName([&] { dictionary->setObject(NSNUM(2), NSObject::make()); }),
            NSInvalidArgumentException);
  // The rejected insert leaves the dictionary unchanged.
  EXPECT_EQ(dictionary->count(), 1u);
}

TEST(ValuesDictionary, AbsentKeysAndValues) {
  auto dictionary = NSMutableDictionary::dictionary();
  // A null value is rejected.
  EXPECT_EQ(raisedName([&] { dictionary->setObject(nullptr, "k"); }), NSInvalidArgumentException);
  // A null key is rejected.
  EXPECT_EQ(raisedName([&] { dictionary->setObject(NSNUM(1), nullptr); }),
            NSInvalidArgumentException);
  // A null C string key is rejected rather than read as text.
  EXPECT_EQ(raisedName([&] { dictionary->setObject(NSNUM(1), static_cast<const char*>(nullptr)); }),
            NSInvalidArgumentException);
  EXPECT_EQ(raisedName([] {
              // A null value inside the initializer list rejects the whole dictionary.
              NSDictionary::dictionaryWithKeysAndObjects({{"k", nullptr}});
            }),
            NSInvalidArgumentException);
  EXPECT_EQ(raisedName([] {
              // One object against two keys raises, because both arrays must have the same count.
              NSDictionary::dictionaryWithObjects(NSArray::arrayWithObjects(1),
                                                  NSArray::arrayWithObjects("a", "b"));
            }),
            NSInvalidArgumentException);
  // None of the rejected calls left an entry behind.
  EXPECT_EQ(dictionary->count(), 0u);
  // Reading, removing or merging with a null or missing key does nothing and raises nothing, and a
  // null source dictionary copies as empty.
  EXPECT_EQ(dictionary->objectForKey(nullptr), nullptr);
  EXPECT_EQ(dictionary->objectForKey(Ref<NSString>()), nullptr);
  dictionary->removeObjectForKey(nullptr);
  dictionary->removeObjectForKey("missing");
  dictionary->addEntriesFromDictionary(nullptr);
  EXPECT_EQ(NSDictionary::dictionaryWithDictionary(nullptr)->count(), 0u);
  // Text keys that are not valid UTF-8 are repaired, the same way for storing and for reading.
  dictionary->setObject(NSNUM(5), std::string_view("bad\xff"));
  // A std::string with the same bytes is repaired in the same way and finds the entry.
  EXPECT_EQ(nrx_cast<NSNumber>(dictionary->objectForKey(std::string("bad\xff")))->intValue(), 5);
  // The repaired form is itself an ordinary key that reaches the same entry.
  EXPECT_EQ(nrx_cast<NSNumber>(dictionary->objectForKey("bad\xEF\xBF\xBD"))->intValue(), 5);
}

TEST(ValuesDictionary, EnumerationEqualityAndCopies) {
  // Key "a" appears twice, so four pairs make three entries.
  auto dictionary =
      NSMutableDictionary::dictionaryWithKeysAndObjects({{"a", 1}, {"b", 2}, {"c", 3}, {"a", 4}});
  ASSERT_EQ(dictionary->count(), 3u);
  EXPECT_EQ(nrx_cast<NSNumber>((*dictionary)["a"])->intValue(), 4);  // the last entry wins
  // allKeys and allValues correspond.
  auto keys = dictionary->allKeys();
  auto values = dictionary->allValues();
  // Index i of allKeys pairs with index i of allValues.
  for (std::size_t i = 0; i < keys->count(); ++i) {
    EXPECT_TRUE(
        dictionary->objectForKey(keys->objectAtIndex(i))->isEqual(values->objectAtIndex(i)));
  }
  int sum = 0;
  for (const Ref<NSObject>& key : *dictionary)
    sum += nrx_cast<NSNumber>(dictionary->objectForKey(key))->intValue();
  // 4 + 2 + 3 = 9, which confirms that "a" holds 4 and that each key is visited once.
  EXPECT_EQ(sum, 9);
  // Values are matched by equality, so 2.0 finds the key that holds integer 2.
  EXPECT_EQ(dictionary->allKeysForObject(NSNUM(2.0))->count(), 1u);

  EXPECT_EQ(raisedName([&] {
              // Removing an entry inside the block raises NSGenericException.
              dictionary->enumerateKeysAndObjectsUsingBlock(
                  [&](const Ref<NSObject>& key, const Ref<NSObject>&, bool&) {
                    dictionary->removeObjectForKey(key);
                  });
            }),
            NSGenericException);

  auto frozen = nrx_cast<NSDictionary>(dictionary->copy());
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableDictionary::class_()));
  EXPECT_TRUE(frozen->isEqual(dictionary));
  // Equal dictionaries hash alike.
  EXPECT_EQ(frozen->hash(), dictionary->hash());
  dictionary->setObject(NSNUM(10), "d");
  EXPECT_FALSE(frozen->isEqual(dictionary));
  // The copy is a snapshot: the new key "d" exists only in the source.
  EXPECT_EQ(frozen->count(), dictionary->count() - 1);
  auto thawed = nrx_cast<NSMutableDictionary>(frozen->mutableCopy());
  ASSERT_TRUE(thawed);
  thawed->removeAllObjects();
  // Emptying the mutable copy does not touch the frozen one.
  EXPECT_EQ(frozen->count(), dictionary->count() - 1);
  EXPECT_FALSE(NSDictionary::dictionaryWithKeysAndObjects({{"a", 1}})
                   ->isEqual(NSDictionary::dictionaryWithKeysAndObjects({{"a", 2}})));
  // Values compare by equality, so 1 and 1.0 match.
  EXPECT_TRUE(NSDictionary::dictionaryWithKeysAndObjects({{"a", 1}})
                  ->isEqual(NSDictionary::dictionaryWithKeysAndObjects({{"a", 1.0}})));
}

TEST(ValuesDictionary, DescriptionIsThePlatformListing) {
  auto dictionary = NSDictionary::dictionaryWithKeysAndObjects({
      {"zeta", "two words"},
      {"alpha", 1},
      {"user_id", NSNull::null()},
      {"nested",
       NSDictionary::dictionaryWithKeysAndObjects({{"inner", NSArray::arrayWithObjects(1)}})},
  });
  // Keys come out in ascending order, not insertion order, and "user_id" is quoted as a key. A
  // nested value's opening line follows "nested = " with its own four-space indent; its contents
  // sit one level deeper, and it closes with ";".
  EXPECT_EQ(text(dictionary->description()),
            "{\n"
            "    alpha = 1;\n"
            "    nested =     {\n"
            "        inner =         (\n"
            "            1\n"
            "        );\n"
            "    };\n"
            "    \"user_id\" = \"<null>\";\n"
            "    zeta = \"two words\";\n"
            "}");
  EXPECT_EQ(text(NSDictionary::dictionary()->description()), "{\n}");
}

// ---- Weak tables --------------------------------------------------------------------------------

TEST(ValuesHashTable, EntriesVanishWhenTheirObjectsDie) {
  auto table = NSHashTable::weakObjectsHashTable();
  auto kept = std::make_shared<Token>(1);
  auto doomed = std::make_shared<Token>(2);
  // watch observes doomed without keeping it alive.
  WeakRef<Token> watch = doomed;
  table->addObject(kept);
  table->addObject(doomed);
  // The temporary equals Token 1, which is already present, so it is not added.
  table->addObject(std::make_shared<Token>(1));  // equal to one already there
  // A null add is ignored, so the count of 2 is just kept and doomed.
  table->addObject(nullptr);
  EXPECT_EQ(table->count(), 2u);
  // Membership is tested by equality, so a fresh Token 2 is found.
  EXPECT_TRUE(table->containsObject(std::make_shared<Token>(2)));

  // This drops the only strong reference to Token 2.
  doomed.reset();
  EXPECT_TRUE(watch.expired()) << "the table must not keep its objects alive";
  EXPECT_FALSE(table->containsObject(std::make_shared<Token>(2)));
  // The dead entry no longer counts.
  EXPECT_EQ(table->count(), 1u);
  EXPECT_EQ(table->anyObject(), kept);

  // The snapshot holds its objects strongly.
  auto snapshot = table->allObjects();
  WeakRef<Token> keptWatch = kept;
  kept.reset();
  // snapshot still holds Token 1, so the token lives on and stays in the table.
  EXPECT_FALSE(keptWatch.expired());
  EXPECT_EQ(table->count(), 1u);
  snapshot.reset();
  EXPECT_TRUE(keptWatch.expired());
  // Releasing the snapshot freed the last reference, so the table is now empty.
  EXPECT_EQ(table->count(), 0u);
  EXPECT_EQ(table->allObjects()->count(), 0u);
  EXPECT_EQ(table->anyObject(), nullptr);
}

TEST(ValuesHashTable, RemovalAndDeadEntriesArePurged) {
  auto table = NSHashTable::weakObjectsHashTable();
  auto a = std::make_shared<Token>(1);
  table->addObject(a);
  // Removal works by equality: a fresh Token 1 removes a.
  table->removeObject(std::make_shared<Token>(1));
  EXPECT_EQ(table->count(), 0u);
  // Removing null does nothing.
  table->removeObject(Ref<NSObject>());
  // Objects that die without removal do not pile up: storage stays bounded by the live count.
  for (int i = 0; i < 10000; ++i) table->addObject(std::make_shared<Token>(i));
  EXPECT_EQ(table->count(), 0u);
  table->addObject(a);
  // objects() shows a single entry, so the 10000 dead entries were purged rather than merely
  // hidden from count().
  EXPECT_EQ(table->objects().size(), 1u);
  table->removeAllObjects();
  EXPECT_EQ(table->count(), 0u);
}

TEST(ValuesMapTable, ValuesAreWeakAndKeysStrong) {
  auto table = NSMapTable::strongToWeakObjectsMapTable();
  auto value = std::make_shared<Token>(7);
  auto key = NSMutableString::stringWithString("path");
  WeakRef<NSObject> keyWatch = key;
  // setObject takes the value first and the key second.
  table->setObject(value, key);
  // Unlike the dictionary, which copies its keys, this table holds the very string passed in: its
  // watch stays alive after the test lets go.
  key.reset();
  EXPECT_FALSE(keyWatch.expired()) << "keys are held strongly";
  // A fresh "path" string finds the entry by equality.
  EXPECT_EQ(table->objectForKey("path"), value);
  EXPECT_EQ(table->count(), 1u);
  EXPECT_EQ(table->keyEnumerator()->count(), 1u);
  // dictionaryRepresentation maps each live key to its value.
  EXPECT_EQ(table->dictionaryRepresentation()->objectForKey("path"), value);

  WeakRef<Token> valueWatch = value;
  value.reset();
  EXPECT_TRUE(valueWatch.expired()) << "values are held weakly";
  // A dead value reads as null, and its entry leaves the count.
  EXPECT_EQ(table->objectForKey("path"), nullptr);
  EXPECT_EQ(table->count(), 0u);
  EXPECT_TRUE(keyWatch.expired()) << "the key of a dead entry is released when the entry is purged";
  EXPECT_EQ(table->objectEnumerator()->count(), 0u);

  auto other = std::make_shared<Token>(8);
  table->setObject(other, NSNUM(1));
  // Number keys of different kinds match here too.
  EXPECT_EQ(table->objectForKey(NSNUM(1.0)), other);
  table->setObject(nullptr, NSNUM(1));  // absent removes
  EXPECT_EQ(table->objectForKey(NSNUM(1)), nullptr);
  table->setObject(other, nullptr);  // absent key: nothing
  table->setObject(other, "x");
  table->removeObjectForKey("x");
  EXPECT_EQ(table->count(), 0u);
  // Looking up null answers null.
  EXPECT_EQ(table->objectForKey(nullptr), nullptr);
}

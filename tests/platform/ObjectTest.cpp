// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSDate.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSError.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSValue.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>
#include <gtest/gtest.h>

#include "object/ValueKind.h"
#include "object/ValueMemory.h"

#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

namespace {
// Minimal subclass that adds nothing to NSObject, so the tests below see the default description,
// hash, equality and copy behaviour.
class Thing : public NSObject {
  NRX_OBJECT(Thing, NSObject)
};
}  // namespace

// The default description is the class name and the object's address, and the expected text is
// built with the same "%p" format from a.get(). Equality is by identity: an object equals itself,
// but not another instance of the same class or an empty Ref. Calling copy() on a class that does
// not support copying raises NSException.
TEST(Object, DefaultDescriptionHashAndEquality) {
  auto a = std::make_shared<Thing>();
  auto b = std::make_shared<Thing>();
  char expected[64];
  std::snprintf(expected, sizeof expected, "<Thing: %p>", static_cast<void*>(a.get()));
  EXPECT_EQ(a->description()->utf8(), expected);
  EXPECT_TRUE(a->isEqual(a));
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(Ref<NSObject>()));
  EXPECT_EQ(a->hash(), a->hash());
  EXPECT_THROW(a->copy(), NSException);
}

// The WeakRef is declared outside the block so that it outlives the only strong owner.
TEST(Object, WeakReferenceReadsAbsentAfterItsObjectDies) {
  WeakRef<Thing> weak;
  {
    auto strong = std::make_shared<Thing>();
    // weakRef<Thing>() and ref<Thing>() both lead back to the same shared object, so lock() and
    // ref() compare equal to strong while it lives.
    weak = strong->weakRef<Thing>();
    EXPECT_EQ(weak.lock(), strong);
    EXPECT_EQ(strong->ref<Thing>(), strong);
  }
  // Once the block ends and the last strong reference is gone, lock() yields an empty Ref instead
  // of a dangling one.
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(Object, ExceptionCarriesNameAndReason) {
  try {
    // raise formats the reason printf-style: 5 and 3 fill the two %d slots, giving "index 5 beyond
    // 3", which what() then returns.
    NSException::raise(NSRangeException, "index %d beyond %d", 5, 3);
  } catch (const NSException& e) {
    EXPECT_EQ(e.name()->utf8(), "NSRangeException");
    EXPECT_STREQ(e.what(), "index 5 beyond 3");
    // An NSException is itself a runtime object and answers class queries like any other.
    EXPECT_TRUE(e.isKindOfClass(NSException::class_()));
  }
}

TEST(Object, EveryValueCarriesItsKindAndOtherObjectsNone) {
  using nrx::detail::ValueKind;
  // 0xD800 is a high surrogate with no low surrogate after it, so this string cannot be written as
  // UTF-8 yet must still classify as a string.
  const char16_t lone[] = {u'a', 0xD800};
  struct Case {
    const char* what;
    Ref<NSObject> object;
    ValueKind kind;
  };
  // A lambda rather than a vector, so each call makes fresh objects: the call inside the arena
  // scope below creates every value in that arena, not on the heap.
  auto cases = [&] {
    return std::vector<Case>{
        {"string", NSSTR("text"), ValueKind::kString},
        {"long string", NSSTR(std::string(100, 'x')), ValueKind::kString},
        {"lone surrogate", NSString::stringWithCharacters(lone, 2), ValueKind::kString},
        {"mutable string", NSMutableString::stringWithString("x"), ValueKind::kString},
        {"shared small number", NSNumber::numberWithInt(7), ValueKind::kNumber},
        {"number", NSNumber::numberWithDouble(2.5), ValueKind::kNumber},
        {"boolean", NSNumber::numberWithBool(true), ValueKind::kNumber},
        {"decimal", NSDecimalNumber::decimalNumberWithString("1.25"), ValueKind::kNumber},
        {"array", NSArray::arrayWithObjects(1, 2), ValueKind::kArray},
        {"mutable array", NSMutableArray::array(), ValueKind::kArray},
        {"dictionary", NSDictionary::dictionary(), ValueKind::kDictionary},
        {"mutable dictionary", NSMutableDictionary::dictionary(), ValueKind::kDictionary},
        {"data", NSData::dataWithBytes("ab", 2), ValueKind::kData},
        {"mutable data", NSMutableData::data(), ValueKind::kData},
        {"null", NSNull::null(), ValueKind::kNull},
        {"a host's null", std::make_shared<NSNull>(), ValueKind::kNull},
        {"date", NSDate::date(), ValueKind::kDate},
        {"box", NSValue::valueWithRange({1, 2}), ValueKind::kValue},
        {"plain object", NSObject::make(), ValueKind::kOther},
        {"host object", std::make_shared<Thing>(), ValueKind::kOther},
        {"error", NSError::errorWithDomain("d", 1, nullptr), ValueKind::kOther},
    };
  };
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // ASSERT rather than EXPECT, since the next line dereferences the object.
    ASSERT_TRUE(c.object);
    EXPECT_EQ(nrx::detail::valueKind(*c.object), c.kind);
  }
  {
    // Values made in a document's arena are of the same kinds.
    nrx::detail::ValueArenaScope document;
    // These are new objects made while the scope is open; their kind must not depend on where
    // their memory comes from.
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.what);
      // This overload takes a raw pointer, unlike the reference overload in the first loop.
      EXPECT_EQ(nrx::detail::valueKind(c.object.get()), c.kind);
    }
  }
  // A null pointer has no kind of its own and classifies as kOther rather than crashing.
  EXPECT_EQ(nrx::detail::valueKind(static_cast<const NSObject*>(nullptr)), ValueKind::kOther);

  // Equality goes by kind: the mutable kinds equal their immutable twins, other kinds never do.
  EXPECT_TRUE(NSSTR("x")->isEqual(NSMutableString::stringWithString("x")));
  // A string and a number with the same printed text are of different kinds, so they are not
  // equal.
  EXPECT_FALSE(NSSTR("1")->isEqual(NSNUM(1)));
  EXPECT_TRUE(NSArray::arrayWithObjects(1)->isEqual(NSMutableArray::arrayWithObjects(1)));
  EXPECT_FALSE(NSArray::array()->isEqual(NSDictionary::dictionary()));
  EXPECT_TRUE(NSData::dataWithBytes("a", 1)->isEqual(NSMutableData::dataWithBytes("a", 1)));
  EXPECT_FALSE(NSData::data()->isEqual(NSSTR("")));
}

// ---- Document arenas ------------------------------------------------------------------------------

TEST(ValueArena, ObjectsMadeInAScopeLiveInItsArenaAndOthersOnTheHeap) {
  // A baseline, so later checks count only the arenas this test creates or frees.
  const std::size_t before = nrx::detail::ValueArena::liveArenas();
  // Made before any scope opens, so it comes from the heap and must not be found in the arena.
  Ref<NSString> outside = NSString::make("made outside any scope, long enough for the heap");
  Ref<NSMutableArray> kept;
  {
    nrx::detail::ValueArenaScope scope;
    const nrx::detail::ValueArena& arena = scope.arena();
    EXPECT_EQ(nrx::detail::valueResource(), &scope.arena());
    kept = NSMutableArray::array();
    // 2000 strings with text too long for an inline buffer force many arena allocations, enough to
    // need more than one block.
    for (int i = 0; i < 2000; ++i) {
      kept->addObject(NSString::make("a text longer than any inline buffer #" + std::to_string(i)));
    }
    EXPECT_TRUE(arena.contains(kept.get()));
    EXPECT_TRUE(arena.contains(kept->lastObject().get()));
    EXPECT_FALSE(arena.contains(outside.get()));
    // Many values, few blocks, none larger than the bound unless one piece needs it.
    EXPECT_GT(arena.blockCount(), 1u);
    // Fewer than 2000 / 16 = 125 blocks means each block holds, on average, more than 16 strings.
    EXPECT_LT(arena.blockCount(), 2000u / 16);
  }
  // Closing the scope restores the default heap resource as the current one.
  EXPECT_EQ(nrx::detail::valueResource(), std::pmr::new_delete_resource());
  // The kept array keeps its document alive, and its values stay valid and usable.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before + 1);
  EXPECT_EQ(kept->count(), 2000u);
  EXPECT_EQ(nrx_cast<NSString>(kept->objectAtIndex(1999))->utf8(),
            "a text longer than any inline buffer #1999");
  // Growing it after the document was read takes heap memory, and gives it back.
  for (int i = 0; i < 3000; ++i) kept->addObject(outside);
  Ref<NSObject> one = kept->objectAtIndex(7);
  // Dropping the array leaves element 7 alive, and that single value still holds the arena.
  kept = nullptr;
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before + 1);
  EXPECT_TRUE(one->isEqual(NSSTR("a text longer than any inline buffer #7")));
  one = nullptr;
  // The last value from the arena is gone, so the arena is freed and the count is back to the
  // baseline.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before);
}

TEST(ValueArena, AValueKeptByAnotherThreadFreesTheArenaThere) {
  const std::size_t before = nrx::detail::ValueArena::liveArenas();
  std::vector<Ref<NSObject>> values;
  {
    nrx::detail::ValueArenaScope scope;
    for (int i = 0; i < 64; ++i) values.push_back(NSArray::arrayWithObject(NSNUM(1000 + i)));
  }
  // Two threads share the values; the last to drop its share frees the arena.
  std::vector<Ref<NSObject>> second = values;
  // Thread a reads every value before dropping them; either thread may be the last owner and so
  // the one that frees the arena.
  std::thread a([v = std::move(values)]() mutable {
    for (auto& value : v) EXPECT_EQ(nrx_cast<NSArray>(value)->count(), 1u);
    v.clear();
  });
  std::thread b([v = std::move(second)]() mutable { v.clear(); });
  a.join();
  b.join();
  // Both threads have joined and every share is gone, so the arena count returns to the baseline.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before);
}

// A teardown that runs through the values of several documents gives each arena its pieces back:
// each is freed when its last value dies, and not before.
TEST(ValueArena, ATeardownAcrossDocumentsFreesEachArenaWhenItsLastValueDies) {
  using nrx::detail::ValueArena;
  using nrx::detail::ValueArenaScope;
  // Three scopes make three arenas: a's, b's and c's.
  const std::size_t before = ValueArena::liveArenas();
  Ref<NSMutableArray> a, b;
  Ref<NSObject> c, keptFromB;
  {
    ValueArenaScope scope;
    a = NSMutableArray::array();
    a->addObject(NSArray::arrayWithObject(NSNUM(1001)));
  }
  {
    ValueArenaScope scope;
    b = NSMutableArray::array();
    // keptFromB is held separately so that b's arena can outlive the teardown of a.
    keptFromB = NSArray::arrayWithObject(NSSTR("a text of b's, longer than any inline buffer"));
    b->addObject(keptFromB);
    b->addObject(NSNUM(2002));
  }
  {
    ValueArenaScope scope;
    c = NSArray::arrayWithObject(NSArray::arrayWithObject(NSNUM(3003)));
  }
  // a holds b, which holds c, values made on the heap, and its own storage regrown on the heap.
  for (int i = 0; i < 40; ++i) b->addObject(NSNUM(5000 + i));
  // After this, b holds values from its own arena, from the heap and from c's arena.
  b->addObject(c);
  a->addObject(b);
  a->addObject(NSArray::arrayWithObject(NSNUM(4004)));
  b = nullptr;
  c = nullptr;
  // b and c are dropped here, but a still reaches them, so all three arenas are live.
  EXPECT_EQ(ValueArena::liveArenas(), before + 3);
  a = nullptr;  // frees a's and c's documents; b's lives on in the value kept from it
  EXPECT_EQ(ValueArena::liveArenas(), before + 1);
  // The value kept from b's arena is still readable after the rest of that arena's values are
  // gone.
  EXPECT_EQ(nrx_cast<NSArray>(keptFromB)->count(), 1u);
  keptFromB = nullptr;
  // Dropping the last value from b's arena frees it, back to the baseline.
  EXPECT_EQ(ValueArena::liveArenas(), before);
}

TEST(ValueArena, NestedScopesHaveArenasOfTheirOwn) {
  const std::size_t before = nrx::detail::ValueArena::liveArenas();
  Ref<NSObject> outerValue, innerValue, afterInner;
  {
    nrx::detail::ValueArenaScope outer;
    outerValue = NSArray::arrayWithObject(NSSTR("outer"));
    {
      nrx::detail::ValueArenaScope inner;
      innerValue = NSArray::arrayWithObject(NSSTR("inner"));
      // Values made while the inner scope is open go to the inner arena only, never to the
      // enclosing one.
      EXPECT_TRUE(inner.arena().contains(innerValue.get()));
      EXPECT_FALSE(outer.arena().contains(innerValue.get()));
      EXPECT_EQ(nrx::detail::valueResource(), &inner.arena());
    }
    // Once the inner scope closes, the outer arena is current again, so scopes nest like a stack.
    afterInner = NSArray::arrayWithObject(NSSTR("after"));
    EXPECT_TRUE(outer.arena().contains(afterInner.get()));
    EXPECT_EQ(nrx::detail::valueResource(), &outer.arena());
  }
  // Both scopes are closed, but each arena lives on while innerValue, outerValue or afterInner
  // holds one of its values.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before + 2);
  innerValue = nullptr;
  // The inner arena's only value is gone, so one arena remains.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before + 1);
  outerValue = nullptr;
  afterInner = nullptr;
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before);
  // A scope whose thread made nothing frees its arena when it closes.
  { nrx::detail::ValueArenaScope empty; }
  // The empty scope just above left nothing behind, so the count is unchanged.
  EXPECT_EQ(nrx::detail::ValueArena::liveArenas(), before);
}

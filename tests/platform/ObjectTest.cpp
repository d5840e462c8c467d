// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>
#include <gtest/gtest.h>

namespace {
class Thing : public NSObject {
  NRX_OBJECT(Thing, NSObject)
};
}  // namespace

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

TEST(Object, WeakReferenceReadsAbsentAfterItsObjectDies) {
  WeakRef<Thing> weak;
  {
    auto strong = std::make_shared<Thing>();
    weak = strong->weakRef<Thing>();
    EXPECT_EQ(weak.lock(), strong);
    EXPECT_EQ(strong->ref<Thing>(), strong);
  }
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(Object, ExceptionCarriesNameAndReason) {
  try {
    NSException::raise(NSRangeException, "index %d beyond %d", 5, 3);
  } catch (const NSException& e) {
    EXPECT_EQ(e.name()->utf8(), "NSRangeException");
    EXPECT_STREQ(e.what(), "index 5 beyond 3");
    EXPECT_TRUE(e.isKindOfClass(NSException::class_()));
  }
}

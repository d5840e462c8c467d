// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UtilTestSupport.h"

using namespace nrx::platform;

namespace {

// Joins each item's text with a trailing space. An absent array gives "<absent>", so it can be
// told apart from an empty one, which gives "".
std::string listing(const Ref<NSArray>& array) {
  if (!array) return "<absent>";
  std::string out;
  for (const auto& item : *array) out += utiltest::text(item) + " ";
  return out;
}

// Returns each element unchanged, so the tests exercise flattening and edge inputs without a
// transform's own effects.
const NRXArrayTransform kIdentity = [](const Ref<NSObject>& element) { return element; };

}  // namespace

// Only a null result from the transform drops an element. NSNull results are kept, so all four
// remain. The result is exactly an NSArray, not a subclass. Empty input gives an empty array, and
// an absent array or transform gives nothing.
TEST(Functional, CompactMap) {
  const auto numbers = NSArray::arrayWithObjects(1, 2, 3, 4);
  auto evens = nrx_compactMap(numbers, [](const Ref<NSObject>& element) -> Ref<NSObject> {
    return nrx_cast<NSNumber>(element)->intValue() % 2 ? nullptr : element;
  });
  EXPECT_EQ(listing(evens), "2 4 ");
  EXPECT_TRUE(evens->isMemberOfClass(NSArray::class_()));
  auto nulls =
      nrx_compactMap(numbers, [](const Ref<NSObject>&) -> Ref<NSObject> { return NSNull::null(); });
  EXPECT_EQ(nulls->count(), 4u);
  EXPECT_EQ(nrx_compactMap(NSArray::array(), kIdentity)->count(), 0u);
  EXPECT_FALSE(nrx_compactMap(nullptr, kIdentity));
  EXPECT_FALSE(nrx_compactMap(numbers, nullptr));
}

TEST(Functional, FlatMapFlattensEveryDepthAndCallsTheTransformForTopLevelOnly) {
  int calls = 0;
  auto twice =
      nrx_flatMap(NSArray::arrayWithObjects(1, 2), [&](const Ref<NSObject>& n) -> Ref<NSObject> {
        ++calls;
        return NSArray::arrayWithObjects(n, NSArray::arrayWithObjects(n));
      });
  EXPECT_EQ(listing(twice), "1 1 2 2 ");
  EXPECT_EQ(calls, 2);
  const auto nested = NSArray::arrayWithObjects(
      1, NSArray::arrayWithObjects(2, NSArray::arrayWithObjects(NSArray::arrayWithObjects(3))),
      NSNull::null(), NSArray::array());
  // The NSNull marker stays as an element, and the empty array adds nothing.
  EXPECT_EQ(listing(nrx_flatMap(nested, kIdentity)), "1 2 3 <null> ");
  // Deep nesting is flattened without recursion.
  Ref<NSArray> deep = NSArray::arrayWithObjects("bottom");
  // Builds 100000 levels of single-element arrays, far deeper than a recursive flatten could take
  // on the stack.
  for (int i = 0; i < 100000; ++i) deep = NSArray::arrayWithObjects(deep);
  EXPECT_EQ(listing(nrx_flatMap(NSArray::arrayWithObjects(deep), kIdentity)), "bottom ");
  // An array that holds itself ends where it recurs.
  auto loop = NSMutableArray::arrayWithObjects(7);
  // The array now holds itself, and flattening yields its 7 once and then stops.
  loop->addObject(loop);
  EXPECT_EQ(listing(nrx_flatMap(NSArray::arrayWithObjects(loop), kIdentity)), "7 ");
  // Breaks the self-reference, so the array no longer keeps itself alive after the test.
  loop->removeAllObjects();
  // Each assignment drops the outer wrapper while the inner array is still held by deep, so each
  // release frees one level. The loop stops at the innermost array, which holds "bottom".
  while (deep->count() == 1 && nrx_cast<NSArray>(deep->firstObject())) {
    deep = nrx_cast<NSArray>(deep->firstObject());  // release the chain one level at a time
  }
}

namespace {

// Parent owns "value" and "replacement"; Child and Sibling only inherit them. Both owns its own.
class SwizzleParent : public NSObject {
  NRX_OBJECT_WITH_METHODS(SwizzleParent, NSObject)

 public:
  // Registers value as 1 and replacement as 2, plus text, which returns a string and so has a
  // different return type from the other two.
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "value", [](SwizzleParent*) { return std::int64_t{1}; });
    class_registerMethod(cls, "replacement", [](SwizzleParent*) { return std::int64_t{2}; });
    class_registerMethod(cls, "text", [](SwizzleParent*) { return NSSTR("t"); });
  }
};
// Each test swizzles its own class, so no test sees another's swizzle. This class and the next two
// register nothing and only inherit.
class SwizzleChild : public SwizzleParent {
  NRX_OBJECT(SwizzleChild, SwizzleParent)
};
class SwizzleSibling : public SwizzleParent {
  NRX_OBJECT(SwizzleSibling, SwizzleParent)
};
class SwizzleBlockChild : public SwizzleParent {
  NRX_OBJECT(SwizzleBlockChild, SwizzleParent)
};
class SwizzleOwn : public NSObject {
  NRX_OBJECT_WITH_METHODS(SwizzleOwn, NSObject)

 public:
  // Registers its own value and replacement, so an exchange swaps two records that this class
  // itself owns.
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "value", [](SwizzleOwn*) { return std::int64_t{10}; });
    class_registerMethod(cls, "replacement", [](SwizzleOwn*) { return std::int64_t{20}; });
  }
};
class SwizzleDonor : public NSObject {
  NRX_OBJECT_WITH_METHODS(SwizzleDonor, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "donated", [](NSObject*) { return std::int64_t{30}; });
  }
};
class SwizzleTarget : public NSObject {
  NRX_OBJECT_WITH_METHODS(SwizzleTarget, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "value", [](NSObject*) { return std::int64_t{40}; });
  }
};

template <class T>
std::int64_t send(const char* selector) {
  // Makes a fresh instance for each call, so the result reflects the class's current methods. It
  // dispatches by selector name and expects a 64-bit integer.
  return objc_msgSend<std::int64_t>(std::make_shared<T>(), selector);
}

// The factory of a wrapper that adds one to what the previous implementation returns.
IMP plusOne(IMP previous, Class, SEL selector) {
  // Captures the previous implementation and adds one to its result. A second swizzle wraps the
  // first wrapper, so the values stack as 1, 2, 3.
  return imp_implementationWithBlock([previous, selector](NSObject* self) {
    return imp_call<std::int64_t>(previous, self, selector) + 1;
  });
}

}  // namespace

TEST(Swizzle, OwnMethodsExchangeAndASecondCallRestores) {
  NRXSwizzleMethod(SwizzleOwn::class_(), sel_registerName("value"),
                   sel_registerName("replacement"));
  EXPECT_EQ(send<SwizzleOwn>("value"), 20);
  EXPECT_EQ(send<SwizzleOwn>("replacement"), 10);
  NRXSwizzleMethod(SwizzleOwn::class_(), sel_registerName("value"),
                   sel_registerName("replacement"));
  EXPECT_EQ(send<SwizzleOwn>("value"), 10);
  EXPECT_EQ(send<SwizzleOwn>("replacement"), 20);
}

TEST(Swizzle, InheritedMethodLeavesTheParentAndSiblingsAlone) {
  // The child only inherits value, so the swizzle gives the child its own records. The parent and
  // sibling still answer 1 and 2.
  NRXSwizzleMethod(SwizzleChild::class_(), sel_registerName("value"),
                   sel_registerName("replacement"));
  EXPECT_EQ(send<SwizzleChild>("value"), 2);
  EXPECT_EQ(send<SwizzleChild>("replacement"), 1);
  EXPECT_EQ(send<SwizzleParent>("value"), 1);
  EXPECT_EQ(send<SwizzleParent>("replacement"), 2);
  EXPECT_EQ(send<SwizzleSibling>("value"), 1);
}

TEST(Swizzle, ToOtherClass) {
  // The donor's implementation moves onto the target's value, and the target's old code moves onto
  // the donor. The target gains no donated selector.
  NRXSwizzleMethodToOtherClass(SwizzleTarget::class_(), sel_registerName("value"),
                               SwizzleDonor::class_(), sel_registerName("donated"));
  EXPECT_EQ(send<SwizzleTarget>("value"), 30);
  // The target had its own record: the donor's method now runs the target's old code.
  EXPECT_EQ(send<SwizzleDonor>("donated"), 40);
  EXPECT_FALSE(class_getMethodImplementation(SwizzleTarget::class_(), sel_registerName("donated")));
}

TEST(Swizzle, BlockWrapsThePreviousImplementation) {
  // The wrapper adds one to the inherited 1, giving 2.
  NRXSwizzleMethodBlock(SwizzleBlockChild::class_(), sel_registerName("value"), plusOne);
  EXPECT_EQ(send<SwizzleBlockChild>("value"), 2);
  EXPECT_EQ(send<SwizzleParent>("value"), 1) << "the parent keeps its code";
  NRXSwizzleMethodBlock(SwizzleBlockChild::class_(), sel_registerName("value"), plusOne);
  EXPECT_EQ(send<SwizzleBlockChild>("value"), 3) << "a second swizzle stacks";
}

TEST(Swizzle, MissingMethodsAndMismatchedTypesChangeNothing) {
  const SEL missing = sel_registerName("noSuchMethod");
  NRXSwizzleMethod(SwizzleSibling::class_(), missing, sel_registerName("value"));
  NRXSwizzleMethod(SwizzleSibling::class_(), sel_registerName("value"), missing);
  int factoryCalls = 0;
  // The factory is never called when the selector is missing.
  NRXSwizzleMethodBlock(SwizzleSibling::class_(), missing, [&](IMP, Class, SEL) -> IMP {
    ++factoryCalls;
    return nullptr;
  });
  EXPECT_EQ(factoryCalls, 0);
  // "text" returns a string: it cannot trade places with an integer method.
  NRXSwizzleMethod(SwizzleSibling::class_(), sel_registerName("value"), sel_registerName("text"));
  NRXSwizzleMethodBlock(SwizzleSibling::class_(), sel_registerName("text"), plusOne);
  EXPECT_EQ(send<SwizzleSibling>("value"), 1);
  EXPECT_EQ(objc_msgSend<Ref<NSString>>(std::make_shared<SwizzleSibling>(), "text")->utf8(), "t");
  // None of the failed swizzles added a record for the missing selector.
  EXPECT_FALSE(class_getMethodImplementation(SwizzleSibling::class_(), missing));
}

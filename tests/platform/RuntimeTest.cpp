// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/Runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace nrx::platform;

namespace {

// The selectors registered here are what objc_msgSend finds for Animal and, through the superclass
// chain, for Dog.
class Animal : public NSObject {
  NRX_OBJECT_WITH_METHODS(Animal, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "speak", &Animal::speak);
    // The member as a template argument (one indirect call), const and not.
    class_registerMethod<&Animal::legs>(cls, "legs");
    // The selector has two colons for its two arguments, an NSString and a long.
    class_registerMethod<&Animal::greet>(cls, "greet:times:");
  }
  Ref<NSString> speak() { return NSSTR("..."); }
  std::int64_t legs() const { return 4; }
  Ref<NSString> greet(const Ref<NSString>& who, long times) {
    // %@ formats the object argument, and the test further down expects an absent object to print
    // as "(null)".
    return NSString::stringWithFormat("%@ x%ld", who, times);
  }
};

// Dog registers bark under the selector "speak", so sending "speak" to a Dog finds Dog's entry
// before Animal's.
class Dog : public Animal {
  NRX_OBJECT_WITH_METHODS(Dog, Animal)

 public:
  static void registerMethods(Class cls) { class_registerMethod(cls, "speak", &Dog::bark); }
  Ref<NSString> bark() { return NSSTR("woof"); }
};

// Registers no methods, so every selector sent to it is unknown.
class Plain : public NSObject {
  NRX_OBJECT(Plain, NSObject)
};

// Takes every message it does not understand and records its selector and first argument.
class Catcher : public NSObject {
  NRX_OBJECT(Catcher, NSObject)

 public:
  void forwardInvocation(NSInvocation& invocation) override {
    seen = sel_getName(invocation.selector());
    if (invocation.argumentCount() > 0) {
      // The pointer form of any_cast returns null on a type mismatch, so only the branch matching
      // the argument's canonical type records it.
      if (auto* n = std::any_cast<std::int64_t>(&invocation.argument(0))) firstArgument = *n;
      if (auto* o = std::any_cast<Ref<NSObject>>(&invocation.argument(0))) firstObject = *o;
    }
    arguments = invocation.argumentCount();
    // Asks for the index one past the last argument; the test expects an empty any there rather
    // than an exception.
    pastTheEnd = invocation.argument(arguments).has_value();
    // The target's result becomes the result of the original send; target must be set before any
    // message reaches the Catcher.
    invocation.invokeWithTarget(target);
  }
  std::string seen;
  std::int64_t firstArgument = 0;
  Ref<NSObject> firstObject;
  std::size_t arguments = 0;
  bool pastTheEnd = false;
  Ref<NSObject> target;
};

}  // namespace

TEST(Runtime, ClassRecordsKnowNamesAndSuperclasses) {
  auto dog = std::make_shared<Dog>();
  EXPECT_STREQ(class_getName(dog->getClass()), "Dog");
  EXPECT_EQ(class_getSuperclass(Dog::class_()), Animal::class_());
  EXPECT_EQ(class_getSuperclass(Animal::class_()), NSObject::class_());
  EXPECT_EQ(objc_getClass("Dog"), Dog::class_());
  EXPECT_TRUE(dog->isKindOfClass(Animal::class_()));
  EXPECT_TRUE(dog->isKindOfClass(NSObject::class_()));
  EXPECT_FALSE(dog->isMemberOfClass(Animal::class_()));
  EXPECT_TRUE(dog->isMemberOfClass(Dog::class_()));
  // Selectors are interned by name, so two strings with the same contents give the same SEL.
  EXPECT_EQ(sel_registerName("speak"), sel_registerName(std::string("spe") + "ak"));
}

TEST(Runtime, SendFindsOwnMethodThenSuperclass) {
  auto dog = std::make_shared<Dog>();
  auto animal = std::make_shared<Animal>();
  // The first lookup finds Dog's own "speak", the second Animal's.
  EXPECT_EQ(objc_msgSend<Ref<NSString>>(dog, "speak")->utf8(), "woof");
  EXPECT_EQ(objc_msgSend<Ref<NSString>>(animal, "speak")->utf8(), "...");
  // Inherited through the superclass's table.
  EXPECT_EQ(objc_msgSend<std::int64_t>(dog, "legs"), 4);
  EXPECT_TRUE(dog->respondsToSelector("legs"));
  EXPECT_FALSE(std::make_shared<Plain>()->respondsToSelector("legs"));
  // 3L is passed as long to match the registered parameter type exactly.
  auto text = objc_msgSend<Ref<NSString>>(dog, "greet:times:", NSSTR("hi"), 3L);
  EXPECT_EQ(text->utf8(), "hi x3");
  // The encoding reads: object result, object receiver, selector, object argument, and q for the
  // long, as the test expects.
  EXPECT_STREQ(method_getTypeEncoding(
                   class_getInstanceMethod(Dog::class_(), sel_registerName("greet:times:"))),
               "@@:@q");
}

TEST(Runtime, AbsentReceiverAnswersZero) {
  Ref<Dog> none;
  // Sending to an empty Ref raises nothing and returns the zero value of the result type: 0 for an
  // integer, null for an object.
  EXPECT_EQ(objc_msgSend<std::int64_t>(none, "legs"), 0);
  EXPECT_EQ(objc_msgSend<Ref<NSString>>(none, "speak"), nullptr);
}

TEST(Runtime, UnknownSelectorRaisesInvalidArgumentNamingIt) {
  auto plain = std::make_shared<Plain>();
  try {
    // Plain has no "fly:", so the send raises instead of returning.
    objc_msgSend(plain, "fly:", 2L);
    FAIL() << "expected NSException";
  } catch (const NSException& e) {
    EXPECT_EQ(e.name()->utf8(), "NSInvalidArgumentException");
    // The reason names the class and selector in the form -[Class selector] and ends with the
    // receiver's address, so the test looks only for the prefix up to "0x".
    EXPECT_NE(e.reason()->utf8().find("-[Plain fly:]: unrecognized selector sent to instance 0x"),
              std::string_view::npos)
        << e.reason()->utf8();
  }
}

TEST(Runtime, MismatchedArgumentTypesAreRefusedNotCalled) {
  auto animal = std::make_shared<Animal>();
  // greet:times: takes a long; an int is another encoding.
  EXPECT_THROW(objc_msgSend<Ref<NSString>>(animal, "greet:times:", NSSTR("hi"), 3), NSException);
  // Wrong result type as well.
  EXPECT_THROW(objc_msgSend<double>(animal, "legs"), NSException);
  // Objects of another class travel as objects and arrive absent in the typed parameter.
  auto text = objc_msgSend<Ref<NSString>>(animal, "greet:times:", std::make_shared<Plain>(), 1L);
  // The Plain object is not an NSString, so it arrives as null and formats as "(null)".
  EXPECT_EQ(text->utf8(), "(null) x1");
}

TEST(Runtime, ForwardingHookReceivesTheCallAndCanResend) {
  auto catcher = std::make_shared<Catcher>();
  catcher->target = std::make_shared<Dog>();
  // Catcher has no "legs", so the send goes to forwardInvocation, which resends to the Dog and
  // passes back 4.
  EXPECT_EQ(objc_msgSend<std::int64_t>(catcher, "legs"), 4);
  EXPECT_EQ(catcher->seen, "legs");
  const Ref<NSString> yo = NSSTR("yo");
  auto greeting = objc_msgSend<Ref<NSString>>(catcher, "greet:times:", yo, 2L);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->utf8(), "yo x2");
  // The hook sees each argument in its canonical type: an object as Ref<NSObject>.
  EXPECT_EQ(catcher->arguments, 2u);
  // The NSString argument is seen as Ref<NSObject> and is the same object that was passed in.
  EXPECT_EQ(catcher->firstObject, yo);
  EXPECT_FALSE(catcher->pastTheEnd);
  // A target that does not take the selector raises from the resend.
  catcher->target = std::make_shared<Plain>();
  // Plain does not answer "sit:", so the resend inside forwardInvocation raises. The argument is
  // passed as std::int64_t, the canonical integer type the hook checks for.
  EXPECT_THROW(objc_msgSend(catcher, "sit:", std::int64_t{7}), NSException);
  // firstArgument was recorded before the resend raised.
  EXPECT_EQ(catcher->firstArgument, 7);
}

namespace {
class Swizzled : public NSObject {
  NRX_OBJECT_WITH_METHODS(Swizzled, NSObject)

 public:
  static void registerMethods(Class cls) {
    // Each implementation is a lambda whose first parameter is the receiver.
    class_registerMethod(cls, "original", [](Swizzled*) { return std::int64_t{1}; });
    class_registerMethod(cls, "replacement", [](Swizzled*) { return std::int64_t{2}; });
  }
};
// Has no methods of its own, so it inherits Swizzled's table until methods are added to it.
class SwizzledChild : public Swizzled {
  NRX_OBJECT(SwizzledChild, Swizzled)
};
}  // namespace

TEST(Runtime, TableOperations) {
  Class cls = Swizzled::class_();
  SEL original = sel_registerName("original");
  SEL replacement = sel_registerName("replacement");
  // The receiver is a child instance, so every result below goes through inherited lookup.
  auto object = std::make_shared<SwizzledChild>();

  Method m1 = class_getInstanceMethod(cls, original);
  Method m2 = class_getInstanceMethod(cls, replacement);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(method_getName(m1), original);
  IMP imp1 = method_getImplementation(m1);
  // The exchange swaps the implementations of the two methods, and the child instance sees the
  // swap through inheritance.
  method_exchangeImplementations(m1, m2);
  EXPECT_EQ(objc_msgSend<std::int64_t>(object, original), 2);
  EXPECT_EQ(objc_msgSend<std::int64_t>(object, replacement), 1);
  // A second exchange undoes the first and restores imp1.
  method_exchangeImplementations(m1, m2);
  EXPECT_EQ(method_getImplementation(m1), imp1);

  // class_addMethod does not replace a method of the class itself, but overrides a superclass's.
  IMP seven = imp_implementationWithBlock([](NSObject*) { return std::int64_t{7}; });
  // Swizzled already has its own "original", so class_addMethod refuses and leaves it unchanged.
  EXPECT_FALSE(class_addMethod(cls, original, seven));
  // SwizzledChild has no "original" of its own, so the add succeeds and overrides the inherited
  // one for the child only.
  EXPECT_TRUE(class_addMethod(SwizzledChild::class_(), original, seven));
  EXPECT_EQ(objc_msgSend<std::int64_t>(object, original), 7);
  EXPECT_EQ(instanceMethodForSelector(SwizzledChild::class_(), original), seven);
  // The superclass still answers with imp1.
  EXPECT_EQ(instanceMethodForSelector(cls, original), imp1);
  // A declared encoding that differs from the implementation's is refused.
  EXPECT_FALSE(class_addMethod(cls, sel_registerName("other"), seven, "v@:"));

  IMP eight = imp_implementationWithBlock([](NSObject*) { return std::int64_t{8}; });
  // class_replaceMethod returns the implementation it displaced, seven.
  EXPECT_EQ(class_replaceMethod(SwizzledChild::class_(), original, eight), seven);
  // method_setImplementation also returns the previous implementation, here eight, and puts seven
  // back.
  EXPECT_EQ(
      method_setImplementation(class_getInstanceMethod(SwizzledChild::class_(), original), seven),
      eight);
  // imp_call calls an implementation directly, bypassing method lookup.
  EXPECT_EQ(imp_call<std::int64_t>(eight, object.get(), original), 8);
}

TEST(Runtime, ImplementationOfOneClassRefusesAnotherReceiver) {
  IMP speak = class_getMethodImplementation(Dog::class_(), sel_registerName("speak"));
  auto plain = std::make_shared<Plain>();
  // The implementation registered for Dog checks its receiver's class, and a Plain receiver is
  // refused with NSException.
  EXPECT_THROW(imp_call<Ref<NSString>>(speak, plain.get(), sel_registerName("speak")), NSException);
}

TEST(Runtime, SendsAndSwizzlesFromManyThreads) {
  Class cls = Swizzled::class_();
  Method m1 = class_getInstanceMethod(cls, sel_registerName("original"));
  Method m2 = class_getInstanceMethod(cls, sel_registerName("replacement"));
  auto object = std::make_shared<Swizzled>();
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> threads;
  // Three threads each send "original" 2000 times while also adding methods.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::int64_t v = objc_msgSend<std::int64_t>(object, "original");
        // While the implementations are being swapped, every send must see one of the two whole
        // implementations, 1 or 2, never anything else.
        if (v != 1 && v != 2) ++bad;
        // i % 50 repeats names, so each thread has 50 distinct selectors, 150 in all, and each
        // repeat is an add of an existing method.
        class_addMethod(cls,
                        sel_registerName("dyn" + std::to_string(t) + "_" + std::to_string(i % 50)),
                        imp_implementationWithBlock([](NSObject*) {}));
      }
    });
  }
  // Swaps without pause until the senders finish, so sends and exchanges overlap throughout.
  std::thread swapper([&] {
    while (!stop) method_exchangeImplementations(m1, m2);
  });
  for (auto& t : threads) t.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(bad, 0);
  // Leave the table as it was for other tests.
  if (objc_msgSend<std::int64_t>(object, "original") != 1) method_exchangeImplementations(m1, m2);
}

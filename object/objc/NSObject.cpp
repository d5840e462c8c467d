// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/Runtime.h>

#include <functional>

using namespace nrx::platform;

Ref<NSObject> NSObject::make() {
  // std::make_shared puts the object on the heap, never in a document arena.
  return std::make_shared<NSObject>();
}

Class NSObject::class_() {
  // Registered once per process as a root class (no superclass); later calls return the same
  // record.
  static const Class cls = registerClass("NSObject", nullptr, nullptr);
  return cls;
}

Class NSObject::getClass() const {
  return class_();
}

// Goes through the virtual getClass, so subclasses that override it report their own name.
std::string_view NSObject::className() const {
  return class_getName(getClass());
}

Ref<NSString> NSObject::description() const {
  // Produces the form "<ClassName: address>".
  return NSString::stringWithFormat("<%s: %p>", class_getName(getClass()),
                                    static_cast<const void*>(this));
}

std::size_t NSObject::hash() const {
  // The hash comes from the address, so it agrees with identity comparison.
  return std::hash<const void*>{}(this);
}

bool NSObject::isKindOfClass(Class cls) const {
  // True when cls is the object's class or any class on its superclass chain.
  return class_isSubclassOf(getClass(), cls);
}

bool NSObject::isMemberOfClass(Class cls) const {
  // Only an exact class match counts; superclasses do not.
  return getClass() == cls;
}

bool NSObject::respondsToSelector(SEL sel) const {
  return class_respondsToSelector(getClass(), sel);
}

bool NSObject::respondsToSelector(std::string_view selectorName) const {
  // sel_registerName adds the name to the selector registry when it is not there yet.
  return respondsToSelector(sel_registerName(selectorName));
}

void NSObject::forwardInvocation(NSInvocation& invocation) {
  // By default nothing is forwarded; the selector is reported as unrecognized.
  doesNotRecognizeSelector(invocation.selector());
}

void NSObject::doesNotRecognizeSelector(SEL sel) const {
  NSException::raise(NSInvalidArgumentException,
                     "-[%s %s]: unrecognized selector sent to instance %p", className(),
                     sel_getName(sel), static_cast<const void*>(this));
}

Ref<NSObject> NSObject::copy() const {
  // The base class has no copy of its own; it raises in the unrecognized copyWithZone: message
  // form.
  NSException::raise(NSInvalidArgumentException,
                     "-[%s copyWithZone:]: unrecognized selector sent to instance %p", className(),
                     static_cast<const void*>(this));
}

Ref<NSObject> NSObject::mutableCopy() const {
  NSException::raise(NSInvalidArgumentException,
                     "-[%s mutableCopyWithZone:]: unrecognized selector sent to instance %p",
                     className(), static_cast<const void*>(this));
}

const std::any& NSInvocation::argument(std::size_t index) const {
  // A static empty value gives out-of-range indexes a stable reference to return.
  static const std::any none;
  return index < argumentCount_ ? arguments_[index] : none;
}

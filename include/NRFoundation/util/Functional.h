// SPDX-License-Identifier: MIT
// Array mapping and method swizzling.
//
// `nrx_compactMap` maps the elements of an array and leaves out absent results; `nrx_flatMap` does
// the same and flattens arrays among the results at every depth. The transform is called once per
// top-level element, in order; the temporaries of one call are gone before the next element.
//
// The swizzling functions exchange or replace the implementations of instance methods in the
// runtime's method tables (see Runtime.h), so that a host can put its own code in front of a method
// and still call the previous implementation. They use only the runtime's public operations
// (class_getInstanceMethod, class_addMethod, class_replaceMethod, method_exchangeImplementations,
// method_setImplementation, instanceMethodForSelector). When a class only inherits the method, the
// class gains its own record and the ancestor and its other subclasses keep the old behaviour. A
// selector that names no method on the class or its ancestors makes the function do nothing, as
// does an implementation whose types differ from the method's.
//
// Thread safety: the mapping functions may be called from any thread; the array must not change
// while it is walked. Each runtime operation is safe on its own, but a swizzle is a sequence of
// them and is not atomic: apply swizzles once, early, before other threads use the class.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/Runtime.h>

#include <functional>

/// Maps one element to a value or absent.
using NRXArrayTransform = std::function<nrx::Ref<NSObject>(const nrx::Ref<NSObject>& element)>;

/// A new immutable array of the transform's results, in order, without the absent ones (the null
/// marker is a value and stays). Absent for an absent array or an empty transform.
NRX_EXPORT nrx::Ref<NSArray> nrx_compactMap(const nrx::Ref<NSArray>& array,
                                            const NRXArrayTransform& transform);
/// As nrx_compactMap, except that a result that is an array contributes its items, flattened at
/// every depth (nested items are not passed to the transform). An array that contains itself adds
/// nothing where it recurs.
NRX_EXPORT nrx::Ref<NSArray> nrx_flatMap(const nrx::Ref<NSArray>& array,
                                         const NRXArrayTransform& transform);

/// Afterwards `originalSelector` on instances of `cls` runs the code that was `swizzledSelector`'s,
/// and `swizzledSelector` runs the code that was `originalSelector`'s; both are looked up on `cls`.
NRX_EXTERN_C void NRXSwizzleMethod(Class cls, SEL originalSelector, SEL swizzledSelector);
/// As NRXSwizzleMethod with the replacement looked up on `otherClass`. When `cls` has its own
/// `originalSelector` the two records exchange implementations, so `otherClass`'s
/// `swizzledSelector` then runs `cls`'s previous code.
NRX_EXTERN_C void NRXSwizzleMethodToOtherClass(Class cls, SEL originalSelector, Class otherClass,
                                               SEL swizzledSelector);

/// Makes the new implementation of a method from the previous one (what instances of the class ran
/// until now), the class and the selector. Make it with imp_implementationWithBlock and call the
/// previous implementation with imp_call.
using NRXSwizzleImpFactory =
    std::function<nrx::platform::IMP(nrx::platform::IMP previous, Class cls, SEL selector)>;
/// Replaces `selector` on `cls` with what `factory` makes; the factory is called once. A second
/// call stacks a second wrapper.
NRX_EXPORT void NRXSwizzleMethodBlock(Class cls, SEL selector, const NRXSwizzleImpFactory& factory);

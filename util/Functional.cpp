// SPDX-License-Identifier: MIT
#include <NRFoundation/util/Functional.h>

#include "object/Make.h"

#include <unordered_set>
#include <utility>
#include <vector>

using namespace nrx::platform;

namespace {

// Appends the items of `array` to `out`, flattening nested arrays without recursion. The arrays on
// the current path are remembered so that an array that contains itself ends instead of looping.
void appendFlattened(const NSArray& array, std::vector<Ref<NSObject>>& out) {
  struct Frame {
    const NSArray* array;
    std::size_t next;
  };
  std::vector<Frame> path{{&array, 0}};
  std::unordered_set<const NSArray*> onPath{&array};
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.array->count()) {
      onPath.erase(frame.array);
      path.pop_back();
      continue;
    }
    Ref<NSObject> item = frame.array->objectAtIndex(frame.next++);
    if (const auto* inner = dynamic_cast<const NSArray*>(item.get())) {
      if (onPath.insert(inner).second) path.push_back({inner, 0});
      continue;
    }
    out.push_back(std::move(item));
  }
}

template <class Visit>
Ref<NSArray> mapArray(const Ref<NSArray>& array, const NRXArrayTransform& transform, Visit visit) {
  if (!array || !transform) return nullptr;
  std::vector<Ref<NSObject>> out;
  out.reserve(array->count());
  for (const Ref<NSObject>& element : *array) {
    Ref<NSObject> result = transform(element);
    if (result) visit(std::move(result), out);
  }
  return nrx::make<NSArray>(std::move(out));
}

}  // namespace

Ref<NSArray> nrx_compactMap(const Ref<NSArray>& array, const NRXArrayTransform& transform) {
  return mapArray(array, transform, [](Ref<NSObject> result, std::vector<Ref<NSObject>>& out) {
    out.push_back(std::move(result));
  });
}

Ref<NSArray> nrx_flatMap(const Ref<NSArray>& array, const NRXArrayTransform& transform) {
  return mapArray(array, transform, [](Ref<NSObject> result, std::vector<Ref<NSObject>>& out) {
    if (const auto* inner = dynamic_cast<const NSArray*>(result.get())) {
      appendFlattened(*inner, out);
    } else {
      out.push_back(std::move(result));
    }
  });
}

void NRXSwizzleMethod(Class cls, SEL originalSelector, SEL swizzledSelector) {
  NRXSwizzleMethodToOtherClass(cls, originalSelector, cls, swizzledSelector);
}

void NRXSwizzleMethodToOtherClass(Class cls, SEL originalSelector, Class otherClass,
                                  SEL swizzledSelector) {
  if (cls == nullptr || otherClass == nullptr) return;
  Method original = class_getInstanceMethod(cls, originalSelector);
  Method swizzled = class_getInstanceMethod(otherClass, swizzledSelector);
  if (original == nullptr || swizzled == nullptr) return;
  // Two implementations whose types differ could never be called through each other's selector.
  if (method_getTypeEncoding(original) != method_getTypeEncoding(swizzled)) return;
  if (class_addMethod(cls, originalSelector, method_getImplementation(swizzled),
                      method_getTypeEncoding(swizzled))) {
    // `cls` only inherited the original: its new own record runs the replacement, and its own
    // record of the replacement selector runs the inherited code. The ancestor is untouched.
    class_replaceMethod(cls, swizzledSelector, method_getImplementation(original),
                        method_getTypeEncoding(original));
  } else {
    method_exchangeImplementations(original, swizzled);
  }
}

void NRXSwizzleMethodBlock(Class cls, SEL selector, const NRXSwizzleImpFactory& factory) {
  if (cls == nullptr || !factory) return;
  Method method = class_getInstanceMethod(cls, selector);
  if (method == nullptr) return;
  IMP previous = instanceMethodForSelector(cls, selector);
  IMP replacement = factory(previous, cls, selector);
  if (replacement == nullptr || replacement->types != method_getTypeEncoding(method)) return;
  if (!class_addMethod(cls, selector, replacement, method_getTypeEncoding(method))) {
    method_setImplementation(method, replacement);
  }
}

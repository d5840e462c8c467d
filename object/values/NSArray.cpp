// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/Runtime.h>

#include "object/Make.h"
#include "object/ValueKind.h"
#include "object/ValueMemory.h"
#include "object/values/Describe.h"

#include <algorithm>
#include <utility>

using nrx::platform::values::appendArrayDescription;
using nrx::platform::values::raiseMutatedWhileEnumerated;

namespace {

// Reports an out-of-range index as a range exception whose upper bound is count − 1, so callers
// that accept index == count (insertion) pass count + 1. For an empty array the message drops the
// bounds: removeLastObject passing 0 and 0 yields "index 0 beyond bounds for empty array".
[[noreturn]] void raiseIndex(const NSObject* array, const char* operation, std::size_t index,
                             std::size_t count) {
  if (count == 0) {
    NSException::raise(NSRangeException, "*** -[%s %s]: index %zu beyond bounds for empty array",
                       array->className(), operation, index);
  }
  NSException::raise(NSRangeException, "*** -[%s %s]: index %zu beyond bounds [0 .. %zu]",
                     array->className(), operation, index, count - 1);
}

void checkRange(const NSObject* array, const char* operation, NSRange range, std::size_t count) {
  // Testing location first keeps count − location from wrapping, and comparing length against that
  // remainder avoids the overflow location + length could hit; with count 5, {3, 3} fails since 3
  // > 2 and the message shows [0 .. 4], while an empty array prints 0 as the bound.
  if (range.location > count || range.length > count - range.location) {
    NSException::raise(NSRangeException,
                       "*** -[%s %s]: range {%zu, %zu} extends beyond bounds [0 .. %zu]",
                       array->className(), operation, range.location, range.length,
                       count == 0 ? std::size_t{0} : count - 1);
  }
}

template <class Vector>
void stableSort(Vector& objects, const NSArray::Comparator& comparator) {
  // Without a comparator the order is left as it is.
  if (!comparator) return;
  std::stable_sort(objects.begin(), objects.end(),
                   [&](const Ref<NSObject>& a, const Ref<NSObject>& b) {
                     // Only an ascending result counts as "less", so under the stable sort
                     // elements compared as same keep their original relative order.
                     return comparator(a, b) == NSOrderedAscending;
                   });
}

}  // namespace

// ---- NSArray ------------------------------------------------------------------------------------

NSArray::NSArray(nrx::Passkey key)
    : NSObject(key, nrx::detail::ValueKind::kArray), objects_(nrx::detail::valueResource()) {}

// The elements are moved into storage drawn from the value memory resource and then each is
// checked, so a null element raises NSInvalidArgumentException naming initWithObjects:count:.
NSArray::NSArray(nrx::Passkey key, std::vector<Ref<NSObject>> objects)
    : NSObject(key, nrx::detail::ValueKind::kArray),
      objects_(std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end()),
               nrx::detail::valueResource()) {
  for (const Ref<NSObject>& object : objects_)
    requirePresent(object.get(), "initWithObjects:count:");
}

// The storage is taken with whatever allocator it already carries; the same null check follows.
NSArray::NSArray(nrx::Passkey key, Storage objects)
    : NSObject(key, nrx::detail::ValueKind::kArray), objects_(std::move(objects)) {
  for (const Ref<NSObject>& object : objects_)
    requirePresent(object.get(), "initWithObjects:count:");
}

void NSArray::raiseIndexBeyondEnd(const char* operation, std::size_t index) const {
  raiseIndex(this, operation, index, objects_.size());
}

void NSArray::requirePresent(const NSObject* object, const char* operation) const {
  if (object == nullptr) {
    NSException::raise(NSInvalidArgumentException, "*** -[%s %s]: object cannot be nil",
                       className(), operation);
  }
}

Ref<NSArray> NSArray::array() {
  return nrx::make<NSArray>();
}

Ref<NSArray> NSArray::arrayWithObject(const Ref<NSObject>& object) {
  return nrx::make<NSArray>(std::vector<Ref<NSObject>>{object});
}

Ref<NSArray> NSArray::arrayWithObjects(std::initializer_list<Ref<NSObject>> objects) {
  return nrx::make<NSArray>(std::vector<Ref<NSObject>>(objects));
}

Ref<NSArray> NSArray::arrayWithVector(std::vector<Ref<NSObject>> objects) {
  return nrx::make<NSArray>(std::move(objects));
}

Ref<NSArray> NSArray::arrayWithArray(const Ref<NSArray>& other) {
  // A null source gives a new empty array rather than null.
  if (!other) return array();
  // The new storage, from the value memory resource, holds the same element objects as the source.
  return nrx::make<NSArray>(NSArray::Storage(other->objects_.begin(), other->objects_.end(),
                                             nrx::detail::valueResource()));
}

Ref<NSObject> NSArray::objectAtIndex(std::size_t index) const {
  // An index equal to the count is already out of range.
  if (index >= objects_.size()) raiseIndex(this, "objectAtIndex:", index, objects_.size());
  return objects_[index];
}

Ref<NSObject> NSArray::firstObject() const {
  // An empty array gives null instead of raising.
  return objects_.empty() ? nullptr : objects_.front();
}

Ref<NSObject> NSArray::lastObject() const {
  return objects_.empty() ? nullptr : objects_.back();
}

std::size_t NSArray::indexOfObject(const NSObject* object) const {
  // A null argument matches nothing; otherwise a linear scan returns the first element that the
  // argument's isEqual accepts.
  if (object == nullptr) return NSNotFound;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if (object->isEqual(objects_[i].get())) return i;
  }
  return NSNotFound;
}

std::size_t NSArray::indexOfObjectIdenticalTo(const NSObject* object) const {
  // Compares addresses only, so an equal but distinct object is not found.
  if (object == nullptr) return NSNotFound;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if (objects_[i].get() == object) return i;
  }
  return NSNotFound;
}

Ref<NSArray> NSArray::arrayByAddingObject(const Ref<NSObject>& object) const {
  // A null object raises before any copying.
  requirePresent(object.get(), "arrayByAddingObject:");
  std::vector<Ref<NSObject>> objects(objects_.begin(), objects_.end());
  objects.push_back(object);
  return nrx::make<NSArray>(std::move(objects));
}

Ref<NSArray> NSArray::arrayByAddingObjectsFromArray(const Ref<NSArray>& other) const {
  std::vector<Ref<NSObject>> objects(objects_.begin(), objects_.end());
  // A null array adds nothing, yet a new array is still returned.
  if (other) objects.insert(objects.end(), other->objects_.begin(), other->objects_.end());
  return nrx::make<NSArray>(std::move(objects));
}

Ref<NSArray> NSArray::subarrayWithRange(NSRange range) const {
  // After the check location + length ≤ count, so both iterator offsets below stay inside the
  // storage.
  checkRange(this, "subarrayWithRange:", range, objects_.size());
  auto first = objects_.begin() + static_cast<std::ptrdiff_t>(range.location);
  return nrx::make<NSArray>(
      std::vector<Ref<NSObject>>(first, first + static_cast<std::ptrdiff_t>(range.length)));
}

Ref<NSArray> NSArray::sortedArrayUsingComparator(const Comparator& comparator) const {
  std::vector<Ref<NSObject>> objects(objects_.begin(), objects_.end());
  stableSort(objects, comparator);
  return nrx::make<NSArray>(std::move(objects));
}

Ref<NSString> NSArray::componentsJoinedByString(NSStringArg separator) const {
  std::string out;
  bool first = true;
  // The separator goes before every element but the first; an element whose description is null
  // adds no text but still gets its separator, so [a, b, c] joined by "," gives "a,b,c".
  for (const Ref<NSObject>& object : *this) {
    if (!first) out += separator.utf8();
    first = false;
    Ref<NSString> text = object->description();
    if (text) out += text->utf8();
  }
  return NSString::make(out);
}

void NSArray::enumerateObjectsUsingBlock(
    const std::function<void(const Ref<NSObject>& object, std::size_t index, bool& stop)>& block)
    const {
  // A null block makes the call do nothing.
  if (!block) return;
  bool stop = false;
  std::size_t index = 0;
  // A block that changes the array and then stops ends the enumeration without an exception; one
  // that goes on raises at the next step.
  for (auto it = begin(); it != end(); ++it, ++index) {
    Ref<NSObject> object = *it;  // held, so the block may drop the array's own reference to it
    block(object, index, stop);
    // The stop flag is read only after the block returns, so the current element is always
    // finished before the loop ends.
    if (stop) break;
  }
}

bool NSArray::isEqualToArray(const Ref<NSArray>& other) const {
  return isEqual(other);
}

bool NSArray::isEqualToObject(const NSObject& other) const {
  const auto* array = nrx::detail::asValue<NSArray>(&other, nrx::detail::ValueKind::kArray);
  // Only values of the array kind can be equal, and a count mismatch ends the test before any
  // element is compared.
  if (array == nullptr || array->objects_.size() != objects_.size()) return false;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    // Elements are compared pairwise in order with this array's element's isEqual, so the same
    // objects in another order are unequal.
    if (!objects_[i]->isEqual(array->objects_[i].get())) return false;
  }
  return true;
}

Ref<NSString> NSArray::description() const {
  std::string out;
  // Starts at level 0, so entries are indented 4 blanks and the closing bracket not at all.
  appendArrayDescription(out, *this, 0);
  return NSString::make(out);
}

Ref<NSObject> NSArray::copy() const {
  // An immutable array copies as itself, returning another reference to the same object.
  return ref();
}

Ref<NSObject> NSArray::mutableCopy() const {
  // The mutable copy gets fresh storage holding the same elements, so changes to it never reach
  // this array.
  return nrx::make<NSMutableArray>(
      Storage(objects_.begin(), objects_.end(), nrx::detail::valueResource()));
}

// ---- NSArray::const_iterator --------------------------------------------------------------------

void NSArray::const_iterator::fail() const {
  // A mutation count that differs from the iterator's snapshot means the array changed during
  // iteration, and that is reported first; otherwise the iterator was simply dereferenced past the
  // end.
  if (array_ != nullptr && array_->mutations_ != mutations_) raiseMutatedWhileEnumerated(array_);
  NSException::raise(NSRangeException, "*** dereferencing an array iterator beyond the end");
}

// ---- NSMutableArray -----------------------------------------------------------------------------

Ref<NSMutableArray> NSMutableArray::array() {
  return nrx::make<NSMutableArray>();
}

Ref<NSMutableArray> NSMutableArray::arrayWithCapacity(std::size_t capacity) {
  auto array = nrx::make<NSMutableArray>();
  // The capacity is a hint; an absurd one must not throw std::length_error or exhaust memory.
  array->objects_.reserve(std::min<std::size_t>(capacity, 1 << 16));
  return array;
}

Ref<NSMutableArray> NSMutableArray::arrayWithObjects(std::initializer_list<Ref<NSObject>> objects) {
  return nrx::make<NSMutableArray>(std::vector<Ref<NSObject>>(objects));
}

Ref<NSMutableArray> NSMutableArray::arrayWithVector(std::vector<Ref<NSObject>> objects) {
  return nrx::make<NSMutableArray>(std::move(objects));
}

Ref<NSMutableArray> NSMutableArray::arrayWithArray(const Ref<NSArray>& other) {
  if (!other) return array();
  const auto elements = other->elements();
  return nrx::make<NSMutableArray>(
      NSArray::Storage(elements.begin(), elements.end(), nrx::detail::valueResource()));
}

void NSMutableArray::addObject(const Ref<NSObject>& object) {
  requirePresent(object.get(), "addObject:");
  objects_.push_back(object);
  // Each change bumps the mutation counter that live iterators compare against.
  ++mutations_;
}

void NSMutableArray::addObject(Ref<NSObject>&& object) {
  requirePresent(object.get(), "addObject:");
  objects_.push_back(std::move(object));
  ++mutations_;
}

void NSMutableArray::addObjectsFromArray(const Ref<NSArray>& other) {
  if (!other) return;
  // Appending the array to itself: the count is fixed beforehand so the loop copies the original
  // elements once, turning [a, b] into [a, b, a, b], and the reserve means no push_back
  // reallocates the storage being read.
  if (other.get() == this) {
    objects_.reserve(objects_.size() * 2);
    std::size_t n = objects_.size();
    for (std::size_t i = 0; i < n; ++i) objects_.push_back(objects_[i]);
  } else {
    objects_.insert(objects_.end(), other->begin(), other->end());
  }
  // The counter is bumped even when the other array is empty.
  ++mutations_;
}

void NSMutableArray::insertObject(const Ref<NSObject>& object, std::size_t index) {
  requirePresent(object.get(), "insertObject:atIndex:");
  // Index equal to the count is valid and appends; count + 1 is passed so the message bound reads
  // [0 .. count].
  if (index > objects_.size())
    raiseIndex(this, "insertObject:atIndex:", index, objects_.size() + 1);
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), object);
  ++mutations_;
}

void NSMutableArray::removeObjectAtIndex(std::size_t index) {
  if (index >= objects_.size()) raiseIndex(this, "removeObjectAtIndex:", index, objects_.size());
  // The element may be the last reference to an object whose destructor touches this array: take it
  // out of the vector before it is released.
  Ref<NSObject> removed = std::move(objects_[index]);
  objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
  ++mutations_;
}

void NSMutableArray::removeLastObject() {
  // Reported as index 0 of an empty array.
  if (objects_.empty()) raiseIndex(this, "removeLastObject", 0, 0);
  // As in removeObjectAtIndex, the last element is moved out so it is released only after pop_back
  // has shortened the array.
  Ref<NSObject> removed = std::move(objects_.back());
  objects_.pop_back();
  ++mutations_;
}

void NSMutableArray::removeObject(const NSObject* object) {
  if (object == nullptr) return;
  std::vector<Ref<NSObject>> removed;
  // stable_partition keeps the unequal elements at the front in their order and gathers the equal
  // ones at the tail; removing a from [a, b, a, c] leaves [b, c].
  auto keep = std::stable_partition(
      objects_.begin(), objects_.end(),
      [object](const Ref<NSObject>& item) { return !object->isEqual(item.get()); });
  // When nothing matched, the array and its mutation counter stay untouched.
  if (keep == objects_.end()) return;
  // The matches move into `removed`, which releases them when the method returns, after the array
  // has already shrunk.
  removed.assign(std::make_move_iterator(keep), std::make_move_iterator(objects_.end()));
  objects_.erase(keep, objects_.end());
  ++mutations_;
}

void NSMutableArray::removeObjectIdenticalTo(const NSObject* object) {
  if (object == nullptr) return;
  std::vector<Ref<NSObject>> removed;
  // Works as removeObject does, but drops only the very same object, not equal ones.
  auto keep =
      std::stable_partition(objects_.begin(), objects_.end(),
                            [object](const Ref<NSObject>& item) { return item.get() != object; });
  if (keep == objects_.end()) return;
  removed.assign(std::make_move_iterator(keep), std::make_move_iterator(objects_.end()));
  objects_.erase(keep, objects_.end());
  ++mutations_;
}

void NSMutableArray::removeObjectsInRange(NSRange range) {
  checkRange(this, "removeObjectsInRange:", range, objects_.size());
  auto first = objects_.begin() + static_cast<std::ptrdiff_t>(range.location);
  auto last = first + static_cast<std::ptrdiff_t>(range.length);
  // The removed elements are held until the method ends, so their release sees the array already
  // shortened; an empty range still counts as a mutation.
  std::vector<Ref<NSObject>> removed(std::make_move_iterator(first), std::make_move_iterator(last));
  objects_.erase(first, last);
  ++mutations_;
}

void NSMutableArray::removeAllObjects() {
  // Moved out first: the elements are released once the array is already empty.
  Storage removed(std::move(objects_));
  // A moved-from vector is in a valid but unspecified state, so it is cleared explicitly.
  objects_.clear();
  ++mutations_;
}

void NSMutableArray::replaceObjectAtIndex(std::size_t index, const Ref<NSObject>& object) {
  requirePresent(object.get(), "replaceObjectAtIndex:withObject:");
  if (index >= objects_.size())
    raiseIndex(this, "replaceObjectAtIndex:withObject:", index, objects_.size());
  // The old element lives in `removed` until the method returns, after the new one is in place.
  Ref<NSObject> removed = std::exchange(objects_[index], object);
  ++mutations_;
}

void NSMutableArray::exchangeObjectAtIndex(std::size_t index, std::size_t otherIndex) {
  if (index >= objects_.size())
    raiseIndex(this, "exchangeObjectAtIndex:withObjectAtIndex:", index, objects_.size());
  // Both indices are checked before anything moves; equal indices are allowed and change nothing
  // but the counter.
  if (otherIndex >= objects_.size()) {
    raiseIndex(this, "exchangeObjectAtIndex:withObjectAtIndex:", otherIndex, objects_.size());
  }
  std::swap(objects_[index], objects_[otherIndex]);
  ++mutations_;
}

void NSMutableArray::setArray(const Ref<NSArray>& other) {
  // The replacement uses the array's own allocator and is filled before the swap, so setArray with
  // this same array keeps its contents and a null array empties it; the old elements are released
  // with `replacement` after the swap.
  Storage replacement(objects_.get_allocator());
  if (other) replacement.assign(other->elements().begin(), other->elements().end());
  replacement.swap(objects_);
  ++mutations_;
}

void NSMutableArray::sortUsingComparator(const Comparator& comparator) {
  // Sorting a copy keeps the array whole if the comparator throws or changes it.
  Storage sorted(objects_, objects_.get_allocator());
  std::uint64_t before = mutations_;
  stableSort(sorted, comparator);
  // If the comparator modified the array, the sorted copy is discarded and the mutation is
  // reported.
  if (mutations_ != before) raiseMutatedWhileEnumerated(this);
  objects_.swap(sorted);
  // Bumped so that iterators taken before sorting fail on their next step.
  ++mutations_;
}

Ref<NSObject> NSMutableArray::copy() const {
  // Copying a mutable array snapshots its elements into a new immutable array; later changes to
  // this one are not seen by the copy.
  return nrx::make<NSArray>(
      Storage(objects_.begin(), objects_.end(), nrx::detail::valueResource()));
}

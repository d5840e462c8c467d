// SPDX-License-Identifier: MIT
// Ordered collections of the object model: the immutable NSArray and NSMutableArray.
//
// An array holds present objects in order; absent is never an element (the null marker NSNull
// stands for a missing one). As on the platform, handing absent to an operation that stores it
// raises NSException named NSInvalidArgumentException, and an index beyond the end raises
// NSRangeException; reading operations answer absent, false or NSNotFound for absent arguments.
// Elements are compared with isEqual.
//
// Arrays support range-for (`for (const Ref<NSObject>& item : *array)`). Changing a mutable array
// while it is being enumerated raises NSGenericException ("... was mutated while being
// enumerated.") at the next step of the enumeration instead of touching freed memory.
//
// The description is the platform's listing: `"(\n    1,\n    2\n)"`, nested collections indented
// by four blanks per level, and text that is not purely ASCII letters and digits written in double
// quotes with the platform's escapes (`\"`, `\\`, `\n`, `\t`, `\r` and `\Uxxxx` for everything
// outside printable ASCII).
//
// Thread safety: an NSArray is immutable and safe to share between threads; an NSMutableArray may
// be read from several threads at once only while nobody changes it, and must otherwise be used by
// one thread at a time.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory_resource>
#include <span>
#include <vector>

/// An immutable ordered collection of objects.
class NRX_EXPORT NSArray : public NSObject {
  NRX_OBJECT(NSArray, NSObject)

 public:
  /// Compares two elements for sorting.
  using Comparator =
      std::function<NSComparisonResult(const nrx::Ref<NSObject>&, const nrx::Ref<NSObject>&)>;

  /// An empty array.
  static nrx::Ref<NSArray> array();
  /// One element; absent raises NSInvalidArgumentException.
  static nrx::Ref<NSArray> arrayWithObject(const nrx::Ref<NSObject>& object);
  /// The elements in order; an absent element raises NSInvalidArgumentException, as an array
  /// literal does on the platform.
  static nrx::Ref<NSArray> arrayWithObjects(std::initializer_list<nrx::Ref<NSObject>> objects);
  /// The elements boxed with NSOBJ: `NSArray::arrayWithObjects("a", 1, NSNull::null())`.
  template <class... A>
  requires(sizeof...(A) > 0) static nrx::Ref<NSArray> arrayWithObjects(const A&... objects) {
    return arrayWithVector({NSOBJ(objects)...});
  }
  /// The elements of `objects`; an absent element raises NSInvalidArgumentException.
  static nrx::Ref<NSArray> arrayWithVector(std::vector<nrx::Ref<NSObject>> objects);
  /// The elements of `other` (none when absent).
  static nrx::Ref<NSArray> arrayWithArray(const nrx::Ref<NSArray>& other);

  /// The number of elements.
  std::size_t count() const { return objects_.size(); }
  /// The element at `index`; raises NSRangeException beyond the end.
  nrx::Ref<NSObject> objectAtIndex(std::size_t index) const;
  /// The element at `index`, borrowed: valid while the array holds it; raises NSRangeException
  /// beyond the end.
  const nrx::Ref<NSObject>& borrowObjectAtIndex(std::size_t index) const {
    if (index >= objects_.size()) raiseIndexBeyondEnd("objectAtIndex:", index);
    return objects_[index];
  }
  /// The elements in order, borrowed: valid until the array changes or dies.
  std::span<const nrx::Ref<NSObject>> elements() const {
    return {objects_.data(), objects_.size()};
  }
  /// objectAtIndex.
  nrx::Ref<NSObject> operator[](std::size_t index) const { return objectAtIndex(index); }
  /// The first or last element; absent when the array is empty.
  ///@{
  nrx::Ref<NSObject> firstObject() const;
  nrx::Ref<NSObject> lastObject() const;
  ///@}

  /// Whether an element isEqual to `object`.
  ///@{
  bool containsObject(const NSObject* object) const { return indexOfObject(object) != NSNotFound; }
  template <class T>
  bool containsObject(const nrx::Ref<T>& object) const {
    return containsObject(static_cast<const NSObject*>(object.get()));
  }
  ///@}
  /// The lowest index whose element isEqual to `object`; NSNotFound when none or absent.
  ///@{
  std::size_t indexOfObject(const NSObject* object) const;
  template <class T>
  std::size_t indexOfObject(const nrx::Ref<T>& object) const {
    return indexOfObject(static_cast<const NSObject*>(object.get()));
  }
  ///@}
  /// The lowest index holding this very object; NSNotFound when none.
  ///@{
  std::size_t indexOfObjectIdenticalTo(const NSObject* object) const;
  template <class T>
  std::size_t indexOfObjectIdenticalTo(const nrx::Ref<T>& object) const {
    return indexOfObjectIdenticalTo(static_cast<const NSObject*>(object.get()));
  }
  ///@}

  /// A new array with `object` appended; absent raises NSInvalidArgumentException.
  nrx::Ref<NSArray> arrayByAddingObject(const nrx::Ref<NSObject>& object) const;
  /// A new array with the elements of `other` appended (none when absent).
  nrx::Ref<NSArray> arrayByAddingObjectsFromArray(const nrx::Ref<NSArray>& other) const;
  /// The elements in `range`; raises NSRangeException when it reaches beyond the end.
  nrx::Ref<NSArray> subarrayWithRange(NSRange range) const;
  /// The elements sorted (stably) by `comparator`.
  nrx::Ref<NSArray> sortedArrayUsingComparator(const Comparator& comparator) const;
  /// The descriptions of the elements joined by `separator` (nothing between when absent).
  nrx::Ref<NSString> componentsJoinedByString(nrx::NSStringArg separator) const;
  /// Calls `block` with each element and its index until it sets its `stop` argument. Changing the
  /// array from inside the block raises NSGenericException.
  void enumerateObjectsUsingBlock(
      const std::function<void(const nrx::Ref<NSObject>& object, std::size_t index, bool& stop)>&
          block) const;

  /// Whether `other` holds equal elements in the same order.
  bool isEqualToArray(const nrx::Ref<NSArray>& other) const;
  /// A copy of the elements.
  std::vector<nrx::Ref<NSObject>> objects() const { return {objects_.begin(), objects_.end()}; }

  /// Iteration in order; see the top of this header for changes during an enumeration.
  class NRX_EXPORT const_iterator {
   public:
    /// The standard iterator traits: a single-pass iterator over the elements.
    ///@{
    using iterator_category = std::input_iterator_tag;
    using value_type = nrx::Ref<NSObject>;
    using difference_type = std::ptrdiff_t;
    using pointer = const nrx::Ref<NSObject>*;
    using reference = const nrx::Ref<NSObject>&;
    ///@}

    /// An iterator of no array, equal only to another such iterator.
    const_iterator() = default;
    /// The current element. Raises NSGenericException when the array changed since the iterator
    /// was made, NSRangeException at the end.
    reference operator*() const {
      // While the count of changes is the one seen at the start, the storage is the one seen then.
      if (array_ == nullptr || array_->mutations_ != mutations_ || index_ >= size_) fail();
      return data_[index_];
    }
    /// The current element, as `*it` checks it.
    pointer operator->() const { return &**this; }
    /// Moves to the next element; raises NSGenericException when the array changed.
    const_iterator& operator++() {
      if (array_ != nullptr && array_->mutations_ != mutations_) fail();
      ++index_;
      return *this;
    }
    /// Moves to the next element and returns the iterator as it was before.
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    /// Whether both are at the same position of the same array; raises NSGenericException when the
    /// array changed, which ends a range-for at the change.
    bool operator==(const const_iterator& other) const {
      if (array_ != nullptr && array_->mutations_ != mutations_) fail();
      return array_ == other.array_ && index_ == other.index_;
    }

   private:
    friend class NSArray;
    const_iterator(const NSArray* array, std::size_t index)
        : array_(array),
          data_(array->objects_.data()),
          index_(index),
          size_(array->objects_.size()),
          mutations_(array->mutations_) {}
    [[noreturn]] void fail() const;
    const NSArray* array_ = nullptr;
    const nrx::Ref<NSObject>* data_ = nullptr;
    std::size_t index_ = 0;
    std::size_t size_ = 0;
    std::uint64_t mutations_ = 0;
  };
  /// Iteration over the elements in order (range-for).
  ///@{
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, objects_.size()); }
  ///@}

  nrx::Ref<NSString> description() const override;
  /// The number of elements, as on the platform: equal arrays hash alike.
  std::size_t hash() const override { return objects_.size(); }
  bool isCopyable() const override { return true; }
  /// An immutable array returns itself; a mutable one a new immutable array with the same elements.
  nrx::Ref<NSObject> copy() const override;
  /// A new NSMutableArray with the same elements.
  nrx::Ref<NSObject> mutableCopy() const override;

  /// The storage of the elements, from the memory of the document the array belongs to.
  using Storage = std::pmr::vector<nrx::Ref<NSObject>>;

  /// Only the library holds the key (see Passkey.h); use the factories.
  explicit NSArray(nrx::Passkey);
  /// The elements of `objects`; an absent element raises NSInvalidArgumentException.
  NSArray(nrx::Passkey, std::vector<nrx::Ref<NSObject>> objects);
  /// The elements of `objects`, kept in that very storage; an absent element raises
  /// NSInvalidArgumentException.
  NSArray(nrx::Passkey, Storage objects);

 protected:
  /// Raises NSRangeException for `index` read by `operation` beyond the end.
  [[noreturn]] void raiseIndexBeyondEnd(const char* operation, std::size_t index) const;
  bool isEqualToObject(const NSObject& other) const override;
  /// Raises NSInvalidArgumentException naming `operation` when `object` is absent.
  void requirePresent(const NSObject* object, const char* operation) const;

  Storage objects_;
  /// Counts changes, so that an enumeration notices one made under it.
  std::uint64_t mutations_ = 0;
};

/// An array that can change. See the top of this header for its rules.
class NRX_EXPORT NSMutableArray : public NSArray {
  NRX_OBJECT(NSMutableArray, NSArray)

 public:
  /// A new, empty mutable array.
  static nrx::Ref<NSMutableArray> array();
  /// An empty array with room for `capacity` elements.
  static nrx::Ref<NSMutableArray> arrayWithCapacity(std::size_t capacity);
  /// A new mutable array of the elements in order; an absent element raises
  /// NSInvalidArgumentException.
  static nrx::Ref<NSMutableArray> arrayWithObjects(
      std::initializer_list<nrx::Ref<NSObject>> objects);
  /// A new mutable array of the elements boxed with NSOBJ; an absent one raises
  /// NSInvalidArgumentException.
  template <class... A>
  requires(sizeof...(A) > 0) static nrx::Ref<NSMutableArray> arrayWithObjects(const A&... objects) {
    return arrayWithVector({NSOBJ(objects)...});
  }
  /// A new mutable array of the elements of `objects`; an absent element raises
  /// NSInvalidArgumentException.
  static nrx::Ref<NSMutableArray> arrayWithVector(std::vector<nrx::Ref<NSObject>> objects);
  /// A new mutable array of the elements of `other` (empty when absent).
  static nrx::Ref<NSMutableArray> arrayWithArray(const nrx::Ref<NSArray>& other);

  /// Appends `object`; absent raises NSInvalidArgumentException.
  void addObject(const nrx::Ref<NSObject>& object);
  /// Appends `object`, taking over the reference; absent raises NSInvalidArgumentException.
  void addObject(nrx::Ref<NSObject>&& object);
  /// Appends the elements of `other` (nothing when absent).
  void addObjectsFromArray(const nrx::Ref<NSArray>& other);
  /// Inserts `object` before `index` (`index` may equal count); raises NSRangeException beyond that
  /// and NSInvalidArgumentException for absent.
  void insertObject(const nrx::Ref<NSObject>& object, std::size_t index);
  /// Raises NSRangeException when `index` is beyond the end.
  void removeObjectAtIndex(std::size_t index);
  /// Raises NSRangeException when the array is empty, as the platform does.
  void removeLastObject();
  /// Removes every element isEqual to `object`.
  void removeObject(const NSObject* object);
  /// Removes every element isEqual to `object` (nothing for absent).
  template <class T>
  void removeObject(const nrx::Ref<T>& object) {
    removeObject(static_cast<const NSObject*>(object.get()));
  }
  /// Removes every occurrence of this very object.
  void removeObjectIdenticalTo(const NSObject* object);
  /// Removes every occurrence of this very object (nothing for absent).
  template <class T>
  void removeObjectIdenticalTo(const nrx::Ref<T>& object) {
    removeObjectIdenticalTo(static_cast<const NSObject*>(object.get()));
  }
  /// Raises NSRangeException when `range` reaches beyond the end.
  void removeObjectsInRange(NSRange range);
  /// Removes every element; they are released once the array is already empty.
  void removeAllObjects();
  /// Raises NSRangeException beyond the end and NSInvalidArgumentException for absent.
  void replaceObjectAtIndex(std::size_t index, const nrx::Ref<NSObject>& object);
  /// Raises NSRangeException when either index is beyond the end.
  void exchangeObjectAtIndex(std::size_t index, std::size_t otherIndex);
  /// Replaces the elements with those of `other` (none when absent).
  void setArray(const nrx::Ref<NSArray>& other);
  /// Sorts (stably) in place.
  void sortUsingComparator(const Comparator& comparator);

  /// The keyed constructors of NSArray; use the factories.
  using NSArray::NSArray;
  nrx::Ref<NSObject> copy() const override;
};

// SPDX-License-Identifier: MIT
// Containers: an intrusive doubly linked list and a weight-bounded least-recently-used cache.
//
// `NRXLinkedList` links the caller's own nodes: the links live in the nodes, reached through the
// interface `NRXNode`, and the list allocates nothing; adding and removing are constant-time link
// changes. A node holds its successor strongly and its predecessor and its list (its `delegate`,
// reached through `NRXNodeDelegate`) weakly, so the chain from the head keeps every node alive and
// no cycle of strong references forms: a list and its nodes are freed as soon as their last holder
// lets go. Releasing a long chain never recurses node by node, so lists of any length can be
// dropped.
//
// `NRXCacheStrategy` is the abstract cache: a weight budget (`capacity`), an optional second tier
// (`subCacheStrategy`) that receives every entry this one lets go, and an optional callable
// (`objectRemovedBlock`) told of each such entry. `NRXCacheLRUStrategy` keeps its entries in a
// recency list, most recently pushed at the head, finds them through a hash index from key to
// entry, and evicts from the tail when a push would exceed the budget. Only pushes make an entry
// recent; reading does not. Its entries live in one array linked by position (no allocation per
// entry); `NRXCacheNode` is the entry as an object, for code that builds its own lists of entries.
//
// Misuse is reported through the weak contract checks of <NRFoundation/Contracts.h> and answered
// with a documented fallback (usually: nothing changes).
//
// Thread safety: none of these types takes a lock. A list and its nodes, or a cache with its
// sub-strategies and callable, must be used by one thread at a time; callables run synchronously on
// the calling thread.
#pragma once

#include <NRFoundation/Contracts.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class NRXNodeDelegate;

/// What a list node provides. A node class derives from NSObject (or a subclass of it) and
/// implements this interface; it must hold its successor strongly and its predecessor and delegate
/// weakly, as `NRXCacheNode` does.
class NRX_EXPORT NRXNode {
 public:
  virtual ~NRXNode();

  /// The successor, towards the tail; absent at the tail and while the node is in no list.
  virtual nrx::Ref<NRXNode> nextNode() const = 0;
  /// Sets the successor (held strongly).
  virtual void setNextNode(nrx::Ref<NRXNode> node) = 0;
  /// The predecessor, towards the head (held weakly).
  virtual nrx::Ref<NRXNode> prevNode() const = 0;
  /// Sets the predecessor (held weakly).
  virtual void setPrevNode(const nrx::Ref<NRXNode>& node) = 0;
  /// The list holding the node (held weakly); absent while the node is in no list. The setter takes
  /// a weak reference, which is what the node keeps (a Ref converts; `{}` clears it).
  virtual nrx::Ref<NRXNodeDelegate> delegate() const = 0;
  /// Sets the list holding the node (held weakly).
  virtual void setDelegate(nrx::WeakRef<NRXNodeDelegate> delegate) = 0;

  /// Optional: the node's weight, used by the cache; the list never reads it. 0 unless overridden.
  virtual std::uint64_t nodeSize() const { return 0; }
  /// Sets the node's weight; ignored unless overridden.
  virtual void setNodeSize(std::uint64_t /*size*/) {}

 protected:
  NRXNode() = default;
  /// Copying and assigning are for implementations only; the interface has no state of its own.
  ///@{
  NRXNode(const NRXNode&) = default;
  NRXNode& operator=(const NRXNode&) = default;
  ///@}
};

/// Decides, for each node it is called with, whether the node is removed.
using NRXNodeFilter = std::function<bool(const nrx::Ref<NRXNode>& node)>;
/// Called for each node of a walk; setting `stop` ends the walk.
using NRXNodeEnumerator = std::function<void(const nrx::Ref<NRXNode>& node, bool& stop)>;

/// What a node's list provides, so that code holding only a node can take it out of its list.
class NRX_EXPORT NRXNodeDelegate {
 public:
  virtual ~NRXNodeDelegate();
  /// Unlinks `node` and clears its links and delegate.
  virtual void removeNode(const nrx::Ref<NRXNode>& node) = 0;
  /// Removes, from `node` towards the tail, every node that `block` accepts (all when it is empty).
  virtual void removeAllNodesFromNode(nrx::Ref<NRXNode> node, const NRXNodeFilter& block) = 0;

 protected:
  NRXNodeDelegate() = default;
};

/// An intrusive doubly linked list of the caller's nodes. Make it with `make()`: the list hands
/// itself to its nodes as their (weak) delegate, so it must live in a Ref.
///
/// Invariants: head and tail are both absent (and size is 0) or both present; the head has no
/// predecessor and the tail no successor; following `nextNode` from the head reaches the tail after
/// size - 1 steps and `prevNode` mirrors `nextNode`; every linked node's delegate is the list; a
/// node in no list has no successor, no predecessor and no delegate.
class NRX_EXPORT NRXLinkedList : public NSObject, public NRXNodeDelegate {
  NRX_OBJECT(NRXLinkedList, NSObject)

 public:
  /// A new, empty list.
  static nrx::Ref<NRXLinkedList> make();
  /// Drops the list's hold on its chain. Nodes held elsewhere keep their links (their delegate
  /// reads absent from now on); nodes nobody else holds are freed, iteratively.
  ~NRXLinkedList() override;
  /// Only the library holds the key (see Passkey.h); use `make()`.
  explicit NRXLinkedList(nrx::Passkey) {}

  /// True when there is no head. When assertions are on, an absent head with a tail or a non-zero
  /// size is reported as a weak failure.
  bool isEmpty() const;
  /// The first node; absent when the list is empty.
  nrx::Ref<NRXNode> head() const { return head_; }
  /// The last node; absent when the list is empty.
  nrx::Ref<NRXNode> tail() const { return tail_; }
  /// The number of nodes.
  std::uint64_t size() const { return size_; }

  /// True when `node` is present and has neither successor nor predecessor (it is "free"). The only
  /// node of a one-node list is free by this test.
  bool validateNode(const nrx::Ref<NRXNode>& node) const;

  /// Links a free node in front of the head. Refused, with a weak failure, for an absent node, a
  /// node with a neighbour, or a node that is already in a list.
  void addToHeadWithNode(nrx::Ref<NRXNode> node);
  /// Links a free node after the tail; refused like `addToHeadWithNode`.
  void addToTailWithNode(nrx::Ref<NRXNode> node);
  /// Links `node` right after `afterNode`. Refused, with a weak failure, when either is absent,
  /// when `node` is not free or already in a list, or when `afterNode` is not in this list.
  void addNode(nrx::Ref<NRXNode> node, const nrx::Ref<NRXNode>& afterNode);
  /// Unlinks `node` and clears its predecessor, successor and delegate. A node in no list only has
  /// its links cleared; a node of another list is refused with a weak failure and left alone.
  void removeNode(const nrx::Ref<NRXNode>& node) override;
  /// Unlinks every node (clearing its links and delegate) and empties the list.
  void removeAllNodes();
  /// Removes `node` and every node after it.
  void removeAllNodesFromNode(nrx::Ref<NRXNode> node);
  /// Removes, from `node` towards the tail, every node that `block` accepts (all when it is empty).
  /// The walk always runs to the end of the chain as it was before each removal.
  void removeAllNodesFromNode(nrx::Ref<NRXNode> node, const NRXNodeFilter& block) override;
  /// Calls `block` for each node from the head towards the tail until it sets its stop flag. The
  /// next node is read after the call, so a block that removes its node ends the walk there.
  void enumerateListUsingBlock(const NRXNodeEnumerator& block) const;

  /// "<NRXLinkedList: 0x...; <node>; <node>; >": each node's own description in list order.
  nrx::Ref<NSString> description() const override;

 protected:
  /// For subclasses; lists are made by `make()`, which puts them in a Ref.
  NRXLinkedList() = default;
  /// Private step: links `node` after the present tail; size and delegate are left to the caller.
  void _addTail(const nrx::Ref<NRXNode>& node);
  /// Private step: size - 1, never below 0.
  void _decreaseSize();

 private:
  // Whether `node` is linked in a list other than this one (its delegate is another live list).
  bool isInOtherList(const NRXNode& node) const;
  // The list as its nodes' delegate, made once: handing it out then costs no reference-count lock.
  const nrx::WeakRef<NRXNodeDelegate>& weakSelf();

  nrx::Ref<NRXNode> head_;
  nrx::Ref<NRXNode> tail_;
  std::uint64_t size_ = 0;
  nrx::WeakRef<NRXNodeDelegate> weakSelf_;
  bool hasWeakSelf_ = false;
};

/// Told of each entry that a cache strategy removes (evicts or pops): its value and its key.
using NRXCacheObjectRemovedBlock =
    std::function<void(const nrx::Ref<NSObject>& value, const nrx::Ref<NSObject>& key)>;

/// The abstract cache strategy: a weight budget, an optional second tier and an optional removal
/// callable. Every cache operation of this base class reports the weak failure "[NRX] This method
/// must be implemented in a subclass." and does nothing else.
class NRX_EXPORT NRXCacheStrategy : public NSObject {
  NRX_OBJECT(NRXCacheStrategy, NSObject)

 public:
  ~NRXCacheStrategy() override;
  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXCacheStrategy(nrx::Passkey, std::uint64_t capacity) : NRXCacheStrategy(capacity) {}

  /// A strategy with the budget `capacity`, no sub-strategy and no callable.
  static nrx::Ref<NRXCacheStrategy> initWithCapacity(std::uint64_t capacity);
  /// Always an instance of the base class itself.
  static nrx::Ref<NRXCacheStrategy> strategyWithCapacity(std::uint64_t capacity);

  /// The weight budget, fixed at creation.
  std::uint64_t capacity() const { return capacity_; }

  /// The second tier: it receives (through the two-argument push, that is with weight 1) every
  /// entry that this strategy evicts or pops.
  nrx::Ref<NRXCacheStrategy> subCacheStrategy() const { return subCacheStrategy_; }
  /// Replaces the second tier. A strategy that would lead back to this one (directly or through its
  /// own tiers) is refused with a weak failure, since every removal would then push forever.
  void setSubCacheStrategy(nrx::Ref<NRXCacheStrategy> strategy);

  /// A copy of the removal callable, or an empty function.
  NRXCacheObjectRemovedBlock objectRemovedBlock() const;
  /// Replaces the removal callable with a copy of `block`; an empty function removes it.
  void setObjectRemovedBlock(NRXCacheObjectRemovedBlock block);

  /// Pushes `object` under `key` with weight 1.
  virtual void pushObject(nrx::Ref<NSObject> object, nrx::Ref<NSObject> key);
  /// Pushes `object` under `key` with weight `size`.
  virtual void pushObject(nrx::Ref<NSObject> object, nrx::Ref<NSObject> key, std::uint64_t size);
  /// Removes the entry of `key` and gives its value; absent when there is none.
  virtual nrx::Ref<NSObject> popObjectForKey(const nrx::Ref<NSObject>& key);
  /// The value stored under `key`, or absent.
  virtual nrx::Ref<NSObject> objectForKey(const nrx::Ref<NSObject>& key);
  /// Removes every entry, without reporting them.
  virtual void removeAllObjects();
  /// The total weight of the entries.
  virtual std::uint64_t size() const;

 protected:
  /// For subclasses. Strategies are made by the factories (a subclass's own factory included),
  /// which put them in a Ref: a strategy hands out references to itself to its tiers.
  explicit NRXCacheStrategy(std::uint64_t capacity) : capacity_(capacity) {}
  /// Calls the removal callable, if any, with `value` and `key`. The callable may replace itself.
  void notifyObjectRemoved(const nrx::Ref<NSObject>& value, const nrx::Ref<NSObject>& key) const;

 private:
  const std::uint64_t capacity_;
  nrx::Ref<NRXCacheStrategy> subCacheStrategy_;
  std::shared_ptr<const NRXCacheObjectRemovedBlock> objectRemovedBlock_;
};

/// An entry of a cache: a list node carrying the value, the key and the entry's weight.
class NRX_EXPORT NRXCacheNode : public NSObject, public NRXNode {
  NRX_OBJECT(NRXCacheNode, NSObject)

 public:
  /// An entry for `value` under `key` weighing `size`, in no list yet; the cache makes its own.
  NRXCacheNode(nrx::Ref<NSObject> value, nrx::Ref<NSObject> key, std::uint64_t size)
      : nodeSize_(size), value_(std::move(value)), key_(std::move(key)) {}
  /// Releases the chain after this node iteratively, so that dropping a long chain cannot exhaust
  /// the stack.
  ~NRXCacheNode() override;

  /// A node with `value`, `key` and weight `size`; no links, no delegate.
  static nrx::Ref<NRXCacheNode> initWithValue(nrx::Ref<NSObject> value, nrx::Ref<NSObject> key,
                                              std::uint64_t size);
  /// initWithValue.
  static nrx::Ref<NRXCacheNode> nodeWithValue(nrx::Ref<NSObject> value, nrx::Ref<NSObject> key,
                                              std::uint64_t size);

  nrx::Ref<NRXNode> nextNode() const override { return nextNode_; }
  void setNextNode(nrx::Ref<NRXNode> node) override { nextNode_ = std::move(node); }
  nrx::Ref<NRXNode> prevNode() const override { return prevNode_.lock(); }
  void setPrevNode(const nrx::Ref<NRXNode>& node) override { prevNode_ = node; }
  nrx::Ref<NRXNodeDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(nrx::WeakRef<NRXNodeDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  std::uint64_t nodeSize() const override { return nodeSize_; }
  void setNodeSize(std::uint64_t size) override { nodeSize_ = size; }

  /// The cached value.
  const nrx::Ref<NSObject>& value() const { return value_; }
  /// Replaces the cached value.
  void setValue(nrx::Ref<NSObject> value) { value_ = std::move(value); }
  /// The entry's key.
  const nrx::Ref<NSObject>& key() const { return key_; }
  /// Replaces the entry's key.
  void setKey(nrx::Ref<NSObject> key) { key_ = std::move(key); }

  /// "<NRXCacheNode: 0x...; value = <value>; key = <key>; nodeSize = <weight>>".
  nrx::Ref<NSString> description() const override;

 private:
  nrx::Ref<NRXNode> nextNode_;
  nrx::WeakRef<NRXNode> prevNode_;
  nrx::WeakRef<NRXNodeDelegate> delegate_;
  std::uint64_t nodeSize_;
  nrx::Ref<NSObject> value_;
  nrx::Ref<NSObject> key_;
};

/// The least-recently-pushed-first cache. Entries live from their push until they are evicted,
/// popped or cleared. Keys compare with `isEqual` and `hash`; the cache keeps its own copy of each
/// key (an immutable key is its own copy), and that copy is the key its removal reports. The map is
/// created with room for 4096 entries.
class NRX_EXPORT NRXCacheLRUStrategy : public NRXCacheStrategy {
  NRX_OBJECT(NRXCacheLRUStrategy, NRXCacheStrategy)

 public:
  ~NRXCacheLRUStrategy() override;
  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXCacheLRUStrategy(nrx::Passkey, std::uint64_t capacity) : NRXCacheLRUStrategy(capacity) {}

  /// An LRU strategy with the weight budget `capacity`, no sub-strategy and no callable.
  ///@{
  static nrx::Ref<NRXCacheLRUStrategy> initWithCapacity(std::uint64_t capacity);
  static nrx::Ref<NRXCacheLRUStrategy> strategyWithCapacity(std::uint64_t capacity);
  ///@}

  /// Pushes with weight 1.
  void pushObject(nrx::Ref<NSObject> object, nrx::Ref<NSObject> key) override;
  /// Pushes `object` under `key` as the most recent entry. A new key first evicts entries from the
  /// tail while the total plus `size` would exceed the capacity; an entry heavier than the whole
  /// capacity evicts everything and is still stored. An existing key gets the new value and becomes
  /// the most recent, keeping its weight (a different `size` is reported as a weak failure). An
  /// absent object or key, or a weight of 0, is refused with a weak failure.
  void pushObject(nrx::Ref<NSObject> object, nrx::Ref<NSObject> key, std::uint64_t size) override;
  /// Removes the entry of `key` like an eviction (it goes to the sub-strategy and the callable) and
  /// gives its value; absent, with nothing changed, when there is none.
  nrx::Ref<NSObject> popObjectForKey(const nrx::Ref<NSObject>& key) override;
  /// The value of `key`, or absent. It neither moves the entry nor asks the sub-strategy.
  nrx::Ref<NSObject> objectForKey(const nrx::Ref<NSObject>& key) override;
  /// Empties this strategy and then its sub-strategy; nothing is pushed on or reported.
  void removeAllObjects() override;
  /// The total weight of the entries.
  std::uint64_t size() const override { return size_; }

 protected:
  /// For subclasses; strategies are made by the factories, which put them in a Ref.
  explicit NRXCacheLRUStrategy(std::uint64_t capacity);
  /// Private step: adds an entry with `node`'s value, key and weight at the head and adds its
  /// weight (an entry of an equal key leaves, unreported). The cache keeps the three, not the node
  /// object. An absent node, key or value is refused with a weak failure.
  void _addNode(nrx::Ref<NRXCacheNode> node);
  /// Private step: removes the entry of `node`'s key like an eviction: unmaps and unlinks it,
  /// pushes it into the sub-strategy, reports it to the callable and subtracts its weight. An
  /// absent node is a weak failure; a key that has no entry changes nothing.
  void _removeNode(nrx::Ref<NRXCacheNode> node);

 private:
  // The entries, their recency list and the index from key to entry, defined in the source file.
  struct Table;

  // Adds an entry at the head, replacing (unreported) an entry of an equal key.
  void addEntry(nrx::Ref<NSObject> key, nrx::Ref<NSObject> value, std::uint64_t size,
                std::size_t hash);
  // Removes the entry at `position` and reports it (sub-strategy, callable), then subtracts its
  // weight.
  void evict(std::uint32_t position);

  const std::unique_ptr<Table> table_;
  std::uint64_t size_ = 0;
};

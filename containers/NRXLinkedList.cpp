// SPDX-License-Identifier: MIT
// The intrusive doubly linked list. All link changes go through the NRXNode interface; the list
// only keeps the head, the tail and the count.
#include <NRFoundation/Containers.h>

#include "containers/NodeChain.h"
#include "object/Make.h"

#include <utility>

NRXNode::~NRXNode() = default;
NRXNodeDelegate::~NRXNodeDelegate() = default;

namespace nrx::containers {

void releaseChain(Ref<NRXNode> first) {
  Ref<NRXNode> node = std::move(first);
  // use_count() is exact here: the list and its nodes are used by one thread at a time.
  while (node && node.use_count() == 1) {
    Ref<NRXNode> next = node->nextNode();
    node->setNextNode(nullptr);
    node = std::move(next);  // frees the previous node, whose successor link is already cut
  }
}

}  // namespace nrx::containers

Ref<NRXLinkedList> NRXLinkedList::make() {
  return nrx::make<NRXLinkedList>();
}

NRXLinkedList::~NRXLinkedList() {
  tail_.reset();
  nrx::containers::releaseChain(std::move(head_));
}

const WeakRef<NRXNodeDelegate>& NRXLinkedList::weakSelf() {
  if (!hasWeakSelf_) {
    weakSelf_ = ref<NRXLinkedList>();
    hasWeakSelf_ = true;
  }
  return weakSelf_;
}

bool NRXLinkedList::isInOtherList(const NRXNode& node) const {
  Ref<NRXNodeDelegate> delegate = node.delegate();
  return delegate && delegate.get() != static_cast<const NRXNodeDelegate*>(this);
}

bool NRXLinkedList::isEmpty() const {
  if (head_) return false;
  NRX_WEAK_ASSERT(!tail_ && size_ == 0);
  return true;
}

bool NRXLinkedList::validateNode(const Ref<NRXNode>& node) const {
  return node && !node->nextNode() && !node->prevNode();
}

void NRXLinkedList::addToHeadWithNode(Ref<NRXNode> node) {
  if (!NRX_WEAK_CHECK(node)) return;
  const bool free = validateNode(node);
  if (!NRX_WEAK_CHECK(free, "[NRX] `[self validateNode:node]` is false.")) return;
  // The only node of a one-node list passes the free test; linking it a second time would make it
  // its own successor.
  const bool unlisted = !node->delegate();
  if (!NRX_WEAK_CHECK(unlisted, "[NRX] `!node->delegate()` is false.")) return;

  if (head_) {
    head_->setPrevNode(node);
    node->setNextNode(std::move(head_));
  } else {
    tail_ = node;
  }
  head_ = std::move(node);
  head_->setDelegate(weakSelf());
  ++size_;
}

void NRXLinkedList::addToTailWithNode(Ref<NRXNode> node) {
  if (!NRX_WEAK_CHECK(node)) return;
  const bool free = validateNode(node);
  if (!NRX_WEAK_CHECK(free, "[NRX] `[self validateNode:node]` is false.")) return;
  const bool unlisted = !node->delegate();
  if (!NRX_WEAK_CHECK(unlisted, "[NRX] `!node->delegate()` is false.")) return;

  if (tail_) {
    _addTail(node);
  } else {
    head_ = node;
    tail_ = node;
  }
  node->setDelegate(weakSelf());
  ++size_;
}

void NRXLinkedList::_addTail(const Ref<NRXNode>& node) {
  if (!NRX_WEAK_CHECK(tail_ && node, "[NRX] `_tail && node` is false.")) return;
  tail_->setNextNode(node);
  node->setPrevNode(tail_);
  node->setNextNode(nullptr);
  tail_ = node;
}

void NRXLinkedList::addNode(Ref<NRXNode> node, const Ref<NRXNode>& afterNode) {
  if (!NRX_WEAK_CHECK(afterNode && node)) return;
  // Linking a node that is still linked, or after a node of another list, would corrupt both
  // chains.
  const bool free = validateNode(node) && !node->delegate();
  if (!NRX_WEAK_CHECK(free, "[NRX] `[self validateNode:node]` is false.")) return;
  const bool afterNodeInThisList =
      afterNode->delegate().get() == static_cast<const NRXNodeDelegate*>(this);
  if (!NRX_WEAK_CHECK(afterNodeInThisList)) return;

  if (afterNode == tail_) {
    _addTail(node);
  } else {
    Ref<NRXNode> successor = afterNode->nextNode();
    afterNode->setNextNode(node);
    node->setPrevNode(afterNode);
    if (successor) successor->setPrevNode(node);
    node->setNextNode(std::move(successor));
  }
  node->setDelegate(weakSelf());
  ++size_;
}

void NRXLinkedList::removeNode(const Ref<NRXNode>& node) {
  if (!NRX_WEAK_CHECK(node)) return;
  if (node == head_) {
    if (Ref<NRXNode> successor = head_->nextNode()) {
      successor->setPrevNode(nullptr);
      head_ = std::move(successor);
    } else {
      head_.reset();
      tail_.reset();
    }
    _decreaseSize();
  } else if (node == tail_) {
    Ref<NRXNode> predecessor = node->prevNode();
    if (predecessor) predecessor->setNextNode(nullptr);
    tail_ = std::move(predecessor);
    _decreaseSize();
  } else {
    // Unlinking a node of another list through this one would cut that list's chain. (The head and
    // the tail are this list's own, so only other nodes need the question.)
    const bool notInAnotherList = !isInOtherList(*node);
    if (!NRX_WEAK_CHECK(notInAnotherList)) return;
    Ref<NRXNode> successor = node->nextNode();
    Ref<NRXNode> predecessor = node->prevNode();
    if (successor && predecessor) {
      successor->setPrevNode(predecessor);
      predecessor->setNextNode(std::move(successor));
      _decreaseSize();
    }
  }
  node->setPrevNode(nullptr);
  node->setNextNode(nullptr);
  node->setDelegate({});
}

void NRXLinkedList::removeAllNodes() {
  Ref<NRXNode> node = head_;
  while (node) {
    Ref<NRXNode> successor = node->nextNode();
    node->setNextNode(nullptr);
    node->setPrevNode(nullptr);
    node->setDelegate({});
    node = std::move(successor);
  }
  tail_.reset();
  head_.reset();
  size_ = 0;
}

void NRXLinkedList::removeAllNodesFromNode(Ref<NRXNode> node) {
  removeAllNodesFromNode(std::move(node), NRXNodeFilter{});
}

void NRXLinkedList::removeAllNodesFromNode(Ref<NRXNode> node, const NRXNodeFilter& block) {
  if (!NRX_WEAK_CHECK(node) || !head_) return;
  Ref<NRXNode> current = std::move(node);
  while (current) {
    Ref<NRXNode> successor = current->nextNode();
    if (!block || block(current)) removeNode(current);
    current = std::move(successor);
  }
}

void NRXLinkedList::enumerateListUsingBlock(const NRXNodeEnumerator& block) const {
  if (!block) return;
  bool stop = false;
  Ref<NRXNode> node = head_;
  while (node) {
    block(node, stop);
    if (stop) break;
    node = node->nextNode();
  }
}

void NRXLinkedList::_decreaseSize() {
  if (size_ > 0) --size_;
}

Ref<NSString> NRXLinkedList::description() const {
  Ref<NSMutableString> text = NSMutableString::stringWithString(
      NSString::stringWithFormat("<%@: %p;", NSSTR(className()),
                                 static_cast<const void*>(static_cast<const NSObject*>(this))));
  enumerateListUsingBlock([&text](const Ref<NRXNode>& node, bool&) {
    // A node that is not an object of the object model prints as "(null)".
    text->appendFormat(" %@;", dynamic_cast<const NSObject*>(node.get()));
  });
  text->appendString(" >");
  return text;
}

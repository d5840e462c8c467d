// SPDX-License-Identifier: MIT
// The intrusive list: its invariants after every operation, the refused operations and their
// reports, walking and cutting, the description, and the ownership of nodes.
#include <NRFoundation/Containers.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/Reports.h"

namespace {

using Nodes = std::vector<Ref<NRXCacheNode>>;

// Value and key are both the given name and the weight is 1, so a node's value text reads back as
// its name when the cut filter below collects what it was offered.
Ref<NRXCacheNode> node(const char* name) {
  return NRXCacheNode::nodeWithValue(NSSTR(name), NSSTR(name), 1);
}

// Names run n0, n1, … in order, so nodes[i] has value "n" followed by i; the expected list of
// offered values in the cutting test depends on this order.
Nodes makeNodes(int count) {
  Nodes nodes;
  for (int i = 0; i < count; ++i) nodes.push_back(node(("n" + std::to_string(i)).c_str()));
  return nodes;
}

/// Checks every invariant of `list` and that it holds exactly `expected`, head first.
::testing::AssertionResult holds(const Ref<NRXLinkedList>& list, const Nodes& expected) {
  // The list is taken through its NRXNodeDelegate base so that the pointer compared against each
  // node's delegate below refers to the same part of the object.
  const NRXNodeDelegate* self = list.get();
  // Size is checked first so that the walk below can index `expected` at every step without
  // running past either end.
  if (list->size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << list->size() << ", expected " << expected.size();
  }
  // An empty list must report empty and have neither end set; a stale head or tail left behind by
  // a removal would show up here.
  if (expected.empty()) {
    if (list->head() || list->tail() || !list->isEmpty()) {
      return ::testing::AssertionFailure() << "empty list with a head or a tail";
    }
    return ::testing::AssertionSuccess();
  }
  if (list->isEmpty()) return ::testing::AssertionFailure() << "isEmpty with nodes";
  // The head's predecessor is checked on its own because the walk below starts from the head and
  // never looks at anything before it.
  if (list->head()->prevNode()) return ::testing::AssertionFailure() << "head has a predecessor";
  if (list->tail() != expected.back()) return ::testing::AssertionFailure() << "wrong tail";
  Ref<NRXNode> previous;
  Ref<NRXNode> current = list->head();
  for (std::size_t i = 0; i < expected.size(); ++i, current = current->nextNode()) {
    if (current != expected[i]) return ::testing::AssertionFailure() << "wrong node at " << i;
    // The backward links must mirror the forward ones. For example, in {a, b} the check requires
    // b's predecessor to be a.
    if (current->prevNode() != previous)
      return ::testing::AssertionFailure() << "bad prev at " << i;
    // Every listed node must name this list as its delegate; removal and insertion use that link
    // to tell whether a node belongs to this list or another one.
    if (current->delegate().get() != self)
      return ::testing::AssertionFailure() << "bad delegate at " << i;
    previous = current;
  }
  if (current) return ::testing::AssertionFailure() << "tail has a successor";
  return ::testing::AssertionSuccess();
}

// A node that has left a list keeps no successor, no predecessor and no delegate, so it can be
// added to a list again; the add methods check this.
bool isFreeAndUnlisted(const Ref<NRXNode>& n) {
  return !n->nextNode() && !n->prevNode() && !n->delegate();
}

/// A host's own node: any object of the object model that implements NRXNode.
class PlainNode : public NSObject, public NRXNode {
  // Registers PlainNode with the object model, so the list's description can print it with its
  // class name and address.
  NRX_OBJECT(PlainNode, NSObject)

 public:
  // The successor is held strongly and the predecessor and delegate weakly, like the cache nodes
  // in the ownership tests below, so a chain forms no reference cycle with its list or with
  // itself.
  Ref<NRXNode> nextNode() const override { return next_; }
  void setNextNode(Ref<NRXNode> node) override { next_ = std::move(node); }
  // `lock` yields null once the predecessor has been freed, so a node that outlives its neighbours
  // reads as having no predecessor.
  Ref<NRXNode> prevNode() const override { return prev_.lock(); }
  void setPrevNode(const Ref<NRXNode>& node) override { prev_ = node; }
  Ref<NRXNodeDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(WeakRef<NRXNodeDelegate> delegate) override { delegate_ = std::move(delegate); }

 private:
  Ref<NRXNode> next_;
  WeakRef<NRXNode> prev_;
  WeakRef<NRXNodeDelegate> delegate_;
};

// Each test gets its own fresh list. The ReportsTest base turns assertions on and records every
// weak failure for takeReports.
class LinkedListTest : public nrx::test::ReportsTest {
 protected:
  Ref<NRXLinkedList> list_ = NRXLinkedList::make();
};

TEST_F(LinkedListTest, NewListIsEmptyWithoutReports) {
  EXPECT_TRUE(list_->isEmpty());
  EXPECT_TRUE(holds(list_, {}));
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(LinkedListTest, OneNodeFromEitherEndIsHeadAndTail) {
  // A single node added at either end must be both head and tail, with no links in either
  // direction.
  for (bool atHead : {true, false}) {
    auto list = NRXLinkedList::make();
    auto a = node("a");
    atHead ? list->addToHeadWithNode(a) : list->addToTailWithNode(a);
    EXPECT_TRUE(holds(list, {a}));
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(LinkedListTest, InvariantsHoldAfterEveryOperation) {
  Nodes n = makeNodes(6);
  list_->addToTailWithNode(n[1]);
  EXPECT_TRUE(holds(list_, {n[1]}));
  list_->addToHeadWithNode(n[0]);
  EXPECT_TRUE(holds(list_, {n[0], n[1]}));
  list_->addToTailWithNode(n[3]);
  EXPECT_TRUE(holds(list_, {n[0], n[1], n[3]}));
  // addNode inserts its first argument directly after its second.
  list_->addNode(n[2], n[1]);  // in the middle
  EXPECT_TRUE(holds(list_, {n[0], n[1], n[2], n[3]}));
  // Inserting after the current tail must also move the list's tail; holds compares the tail with
  // the last expected node.
  list_->addNode(n[4], n[3]);  // after the tail: new tail
  EXPECT_TRUE(holds(list_, {n[0], n[1], n[2], n[3], n[4]}));
  list_->addNode(n[5], n[0]);  // after the head
  EXPECT_TRUE(holds(list_, {n[0], n[5], n[1], n[2], n[3], n[4]}));

  list_->removeNode(n[2]);  // middle
  EXPECT_TRUE(holds(list_, {n[0], n[5], n[1], n[3], n[4]}));
  list_->removeNode(n[0]);  // head
  EXPECT_TRUE(holds(list_, {n[5], n[1], n[3], n[4]}));
  list_->removeNode(n[4]);  // tail
  EXPECT_TRUE(holds(list_, {n[5], n[1], n[3]}));
  // Each removed node must come out with every link cleared, whether it was removed from the
  // middle, the head or the tail.
  for (auto& removed : {n[0], n[2], n[4]}) EXPECT_TRUE(isFreeAndUnlisted(removed));

  // removeAllNodes must clear the links of every node it drops, not only reset the list's head and
  // tail.
  list_->removeAllNodes();
  EXPECT_TRUE(holds(list_, {}));
  for (auto& each : n) EXPECT_TRUE(isFreeAndUnlisted(each));
  EXPECT_TRUE(takeReports().empty());

  // Removed nodes can be linked again.
  list_->addToHeadWithNode(n[3]);
  list_->addToHeadWithNode(n[4]);
  EXPECT_TRUE(holds(list_, {n[4], n[3]}));
}

TEST_F(LinkedListTest, HostNodesAndCacheNodesMix) {
  // PlainNode has no factory, so it is made directly; the list takes any NRXNode object.
  auto plain = std::make_shared<PlainNode>();
  auto cached = node("cached");
  list_->addToTailWithNode(plain);
  list_->addToHeadWithNode(cached);
  auto second = std::make_shared<PlainNode>();
  // The host node is inserted after a cache node, so the walk below crosses both kinds of node in
  // both directions.
  list_->addNode(second, cached);
  ::testing::AssertionResult linked = ::testing::AssertionSuccess();
  Ref<NRXNode> walk = list_->head();
  for (const Ref<NRXNode>& expected : std::vector<Ref<NRXNode>>{cached, second, plain}) {
    if (walk != expected) linked = ::testing::AssertionFailure() << "wrong order";
    if (walk->delegate().get() != list_.get()) linked = ::testing::AssertionFailure() << "delegate";
    walk = walk->nextNode();
  }
  EXPECT_TRUE(linked);
  EXPECT_EQ(plain->nodeSize(), 0u);  // the optional weight defaults to 0
  // The list's description includes each node's own description; for PlainNode that is its class
  // name followed by its address.
  EXPECT_NE(list_->description()->utf8().find("<PlainNode: 0x"), std::string_view::npos);
  list_->removeNode(second);
  // Removing the middle node must relink its neighbours: plain's predecessor becomes the cache
  // node.
  EXPECT_EQ(plain->prevNode(), cached);
  EXPECT_EQ(list_->size(), 2u);
}

TEST_F(LinkedListTest, MisuseIsRefusedAndReported) {
  Nodes n = makeNodes(3);
  list_->addToTailWithNode(n[0]);
  list_->addToTailWithNode(n[1]);
  auto other = NRXLinkedList::make();
  auto lone = node("lone");
  other->addToHeadWithNode(lone);
  // `stray` belongs to no list but has a successor, so it fails validateNode even though its
  // delegate is empty.
  auto stray = node("stray");  // in no list, but with a neighbour
  stray->setNextNode(node("next"));

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string report;
  };
  // Each case pairs one refused call with the single report it must produce. The text in backticks
  // is the condition that failed.
  const Case cases[] = {
      {"absent at head", [&] { list_->addToHeadWithNode(nullptr); }, "[NRX] `node` is false."},
      {"absent at tail", [&] { list_->addToTailWithNode(nullptr); }, "[NRX] `node` is false."},
      {"linked node at head", [&] { list_->addToHeadWithNode(n[1]); },
       "[NRX] `[self validateNode:node]` is false."},
      {"node with neighbour at tail", [&] { list_->addToTailWithNode(stray); },
       "[NRX] `[self validateNode:node]` is false."},
      {"only node of a list", [&] { list_->addToHeadWithNode(lone); },
       "[NRX] `!node->delegate()` is false."},
      {"own only node again", [&] { other->addToTailWithNode(lone); },
       "[NRX] `!node->delegate()` is false."},
      {"insert absent", [&] { list_->addNode(nullptr, n[0]); },
       "[NRX] `afterNode && node` is false."},
      {"insert after absent", [&] { list_->addNode(n[2], nullptr); },
       "[NRX] `afterNode && node` is false."},
      {"insert linked node", [&] { list_->addNode(n[0], n[1]); },
       "[NRX] `[self validateNode:node]` is false."},
      {"insert after foreign node", [&] { list_->addNode(n[2], lone); },
       "[NRX] `afterNodeInThisList` is false."},
      {"remove absent", [&] { list_->removeNode(nullptr); }, "[NRX] `node` is false."},
      {"remove node of another list", [&] { list_->removeNode(lone); },
       "[NRX] `notInAnotherList` is false."},
      {"cut from absent", [&] { list_->removeAllNodesFromNode(nullptr); },
       "[NRX] `node` is false."},
  };
  // Every case must report exactly once and leave both lists exactly as they were, so a refused
  // call may not partly link or unlink anything.
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(takeReports(), std::vector<std::string>{c.report}) << c.what;
    EXPECT_TRUE(holds(list_, {n[0], n[1]})) << c.what;
    EXPECT_TRUE(holds(other, {lone})) << c.what;
  }
  // Every attempt to insert n[2] was refused, so it must still have no links.
  EXPECT_TRUE(isFreeAndUnlisted(n[2]));
  // The refused add must not clear the stray node's own successor either.
  EXPECT_TRUE(stray->nextNode());
}

TEST_F(LinkedListTest, PrivateTailStepReportsMissingTail) {
  // The using-declaration makes the list's `_addTail` callable from outside, so that step can be
  // run alone.
  struct Exposed : NRXLinkedList {
    using NRXLinkedList::_addTail;
  };
  // Exposed's implicit constructor can call a list constructor that outside code cannot reach, so
  // make_shared works here.
  auto list = std::make_shared<Exposed>();
  auto a = node("a");
  // An empty list has a null `_tail`, so the `_tail && node` check fails and the node is left
  // untouched.
  list->_addTail(a);  // an empty list has no tail to link after
  EXPECT_EQ(takeReports(), std::vector<std::string>{"[NRX] `_tail && node` is false."});
  EXPECT_TRUE(isFreeAndUnlisted(a));
  EXPECT_TRUE(list->isEmpty());
}

TEST_F(LinkedListTest, RemovingOutsideTheListOnlyClearsTheNode) {
  auto a = node("a");
  list_->addToHeadWithNode(a);
  list_->removeNode(a);
  EXPECT_TRUE(holds(list_, {}));
  // Removing a node that is already free is not reported; it only clears the node again.
  list_->removeNode(a);  // again: nothing changes, size stays 0
  EXPECT_TRUE(holds(list_, {}));

  // A node in no list, linked by hand to others: its own links are cleared, the list is untouched.
  Nodes n = makeNodes(2);
  list_->addToHeadWithNode(n[0]);
  auto loose = node("loose");
  auto after = node("after");
  loose->setNextNode(after);
  after->setPrevNode(loose);
  // `loose` has no delegate, so only its own links are cleared; the list's head, tail and size
  // stay as they were.
  list_->removeNode(loose);
  EXPECT_TRUE(isFreeAndUnlisted(loose));
  EXPECT_TRUE(holds(list_, {n[0]}));
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(LinkedListTest, CuttingFromANode) {
  Nodes n = makeNodes(5);
  for (auto& each : n) list_->addToTailWithNode(each);
  // Cutting from n[2] drops n[2] through n[4] and makes n[1] the new tail.
  list_->removeAllNodesFromNode(n[2]);
  EXPECT_TRUE(holds(list_, {n[0], n[1]}));
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(isFreeAndUnlisted(n[i]));
  list_->removeAllNodesFromNode(n[0]);
  EXPECT_TRUE(holds(list_, {}));

  // With a filter: every node from the start node on is offered, only accepted ones go.
  for (auto& each : n) list_->addToTailWithNode(each);
  std::vector<std::string> offered;
  // The filter is called once for each node from n[1] to the tail. Returning true removes that
  // node, so the nodes it rejects stay in their order.
  list_->removeAllNodesFromNode(n[1], [&](const Ref<NRXNode>& each) {
    auto value = std::static_pointer_cast<NRXCacheNode>(each)->value();
    offered.emplace_back(value->description()->utf8());
    return each == n[1] || each == n[3];
  });
  EXPECT_EQ(offered, (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
  // With n[1] and n[3] removed, the list is {n0, n2, n4}, and the kept nodes are relinked around
  // the gaps.
  EXPECT_TRUE(holds(list_, {n[0], n[2], n[4]}));

  auto empty = NRXLinkedList::make();
  int calls = 0;
  // The start node is not in this empty list, so nothing is offered to the filter, and no report
  // is made either.
  empty->removeAllNodesFromNode(node("x"), [&](const Ref<NRXNode>&) { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(LinkedListTest, Walking) {
  int calls = 0;
  // Walking an empty list never calls the block.
  list_->enumerateListUsingBlock([&](const Ref<NRXNode>&, bool&) { ++calls; });
  EXPECT_EQ(calls, 0);

  Nodes n = makeNodes(3);
  for (auto& each : n) list_->addToTailWithNode(each);
  Nodes seen;
  list_->enumerateListUsingBlock([&](const Ref<NRXNode>& each, bool&) {
    seen.push_back(std::static_pointer_cast<NRXCacheNode>(each));
  });
  EXPECT_EQ(seen, n);

  calls = 0;
  // Setting `stop` ends the walk after the block returns, so only the head is visited.
  list_->enumerateListUsingBlock([&](const Ref<NRXNode>&, bool& stop) {
    ++calls;
    stop = true;
  });
  EXPECT_EQ(calls, 1);

  // Removing the node being visited clears its successor, which ends the walk there.
  calls = 0;
  // Removing n[1] inside the block clears its successor. The walk reads the next node from the
  // visited node after the block, so it stops after n[1] and never reaches n[2]: two calls in
  // total.
  list_->enumerateListUsingBlock([&](const Ref<NRXNode>& each, bool&) {
    ++calls;
    if (each == n[1]) each->delegate()->removeNode(each);
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(holds(list_, {n[0], n[2]}));
}

TEST_F(LinkedListTest, DescriptionListsNodesHeadFirst) {
  // The address is printed with the same `%p` formatting the description uses, so the two texts
  // match exactly.
  auto address = [](const void* p) {
    return std::string(NSString::stringWithFormat("%p", p)->utf8());
  };
  // The address is taken through NSObject because with several bases a different base pointer
  // could print a different address.
  const std::string prefix =
      "<NRXLinkedList: " + address(static_cast<NSObject*>(list_.get())) + ";";
  // An empty list prints only its prefix followed by " >".
  EXPECT_EQ(list_->description()->utf8(), prefix + " >");

  auto a = NRXCacheNode::nodeWithValue(NSSTR("va"), NSSTR("ka"), 2);
  auto b = NRXCacheNode::nodeWithValue(NSSTR("vb"), NSSTR("kb"), 1);
  list_->addToTailWithNode(a);
  list_->addToTailWithNode(b);
  const std::string aText = "<NRXCacheNode: " + address(static_cast<NSObject*>(a.get())) +
                            "; value = va; key = ka; nodeSize = 2>";
  EXPECT_EQ(a->description()->utf8(), aText);
  // Each node's description is followed by "; ", head first, and the text closes with ">".
  EXPECT_EQ(list_->description()->utf8(),
            prefix + " " + aText + "; " + std::string(b->description()->utf8()) + "; >");
}

TEST_F(LinkedListTest, NodesAndListsAreFreedByTheirLastHolder) {
  WeakRef<NRXCacheNode> first;
  WeakRef<NRXCacheNode> last;
  WeakRef<NRXLinkedList> weakList;
  Ref<NRXCacheNode> kept = node("kept");
  {
    auto list = NRXLinkedList::make();
    weakList = list;
    Nodes n = makeNodes(3);
    first = n[0];
    last = n[2];
    for (auto& each : n) list->addToTailWithNode(each);
    // `kept` goes after n[0], so the chain is n0, kept, n1, n2, and only `kept` is also held by
    // the test.
    list->addNode(kept, n[0]);
  }
  // The list held the chain; with it gone, every node nobody else holds is freed.
  EXPECT_TRUE(weakList.expired());
  // n[0] was held only through the list's head, so it goes with the list.
  EXPECT_TRUE(first.expired());
  // A node held elsewhere outlives the list; its predecessor and delegate, held weakly, read
  // absent.
  EXPECT_FALSE(kept->prevNode());
  EXPECT_FALSE(kept->delegate());
  ASSERT_TRUE(kept->nextNode());  // its successor link stays, keeping the rest of the chain alive
  // The chain after `kept` is n1 then n2, and n2's predecessor still reads n1.
  EXPECT_EQ(kept->nextNode()->nextNode()->prevNode(), kept->nextNode());
  // n[2] stays alive through the strong successor links from `kept` to n1 and from n1 to n2.
  EXPECT_FALSE(last.expired());
  kept.reset();
  // Dropping the last outside holder frees the rest of the chain.
  EXPECT_TRUE(last.expired());
}

TEST_F(LinkedListTest, LongChainsAreFreedWithoutRecursion) {
  // Long enough that freeing the chain node by node through nested destructors would overflow the
  // stack; small enough to stay cheap under AddressSanitizer.
  constexpr int kNodes = 200'000;
  WeakRef<NRXCacheNode> tail;
  {
    auto list = NRXLinkedList::make();
    for (int i = 0; i < kNodes; ++i) {
      // Value and key may be null; only the chain's length matters here.
      auto n = NRXCacheNode::nodeWithValue(nullptr, nullptr, 1);
      list->addToTailWithNode(n);
      if (i == kNodes - 1) tail = n;
    }
    EXPECT_EQ(list->size(), static_cast<std::uint64_t>(kNodes));
  }
  EXPECT_TRUE(tail.expired());
  // A chain dropped through its first node, without any list.
  Ref<NRXCacheNode> head = NRXCacheNode::nodeWithValue(nullptr, nullptr, 1);
  Ref<NRXCacheNode> current = head;
  for (int i = 1; i < kNodes; ++i) {
    auto next = NRXCacheNode::nodeWithValue(nullptr, nullptr, 1);
    current->setNextNode(next);
    next->setPrevNode(current);
    current = next;
  }
  tail = current;
  // `current` is released first so that only `head` still holds the chain; dropping `head` must
  // then free all 200,000 nodes.
  current.reset();
  head.reset();
  EXPECT_TRUE(tail.expired());
}

}  // namespace

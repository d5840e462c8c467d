// SPDX-License-Identifier: MIT
// The cache entry: a list node with value, key and weight.
#include <NRFoundation/Containers.h>

#include "containers/NodeChain.h"

#include <utility>

// A cache node holding a value, a key and a weight; both factories build it with std::make_shared,
// and the destructor passes the successor link to releaseChain, which frees a run of otherwise
// unshared successors one by one instead of through nested destructors.
NRXCacheNode::~NRXCacheNode() {
  nrx::containers::releaseChain(std::move(nextNode_));
}

Ref<NRXCacheNode> NRXCacheNode::initWithValue(Ref<NSObject> value, Ref<NSObject> key,
                                              std::uint64_t size) {
  return std::make_shared<NRXCacheNode>(std::move(value), std::move(key), size);
}

Ref<NRXCacheNode> NRXCacheNode::nodeWithValue(Ref<NSObject> value, Ref<NSObject> key,
                                              std::uint64_t size) {
  return std::make_shared<NRXCacheNode>(std::move(value), std::move(key), size);
}

// The address printed is the NSObject base pointer, which need not equal this.
Ref<NSString> NRXCacheNode::description() const {
  return NSString::stringWithFormat(
      "<%@: %p; value = %@; key = %@; nodeSize = %llu>", NSSTR(className()),
      static_cast<const void*>(static_cast<const NSObject*>(this)), value_, key_, nodeSize_);
}

// SPDX-License-Identifier: MIT
// Releasing a chain of nodes without recursion.
//
// A node holds its successor strongly, so dropping the last reference to the first node of a long
// chain would destroy the chain one nested destructor call per node and could exhaust the stack.
// The owners of a chain (the list, and each node's own destructor) hand it to releaseChain instead.
#pragma once

#include <NRFoundation/Containers.h>

namespace nrx::containers {

/// Releases `first` and, one after the other, each following node that nobody else holds, cutting
/// its successor link just before it is freed. The walk stops at the first node that is still held
/// elsewhere; that node and the rest of the chain keep their links.
void releaseChain(Ref<NRXNode> first);

}  // namespace nrx::containers

// A writer of binary property lists ("bplist00") for the node trees of libplist.
//
// libplist's own writer compares every node with every other in a fixed-size table to share equal
// values, which grows quadratically with the hundreds of thousands of small nodes of a large keyed
// archive. This writer shares only dictionary keys (which repeat in every object of an archive) and
// writes each node once, in one pass.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <vector>

namespace nrx::util {

/// The binary property list of `root` (dictionaries, arrays, strings, integers, reals, booleans,
/// data and UIDs). Throws std::invalid_argument for a node of another type.
std::vector<std::uint8_t> writeBinaryPlist(plist_t root);

}  // namespace nrx::util

// SPDX-License-Identifier: MIT
// Where the storage of values comes from. Library code that allocates storage for a value (the
// elements of an array, the table of a dictionary, the bytes of a long string) takes it from
// `valueResource()` and keeps that resource beside the storage to give it back. Today the
// resource is always the heap; a document reader will open an arena here so that a whole parsed
// document takes its memory from a few large blocks. Not installed.
#pragma once

#include <memory_resource>

namespace nrx::detail {

/// The resource for the storage of values made now on this thread.
inline std::pmr::memory_resource* valueResource() noexcept {
  return std::pmr::new_delete_resource();
}

}  // namespace nrx::detail

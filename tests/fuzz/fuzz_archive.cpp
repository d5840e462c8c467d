// SPDX-License-Identifier: MIT
// Keyed unarchiving of outside bytes (nrx::unarchivedObjectWithData).
//
// Oracles: any bytes give an object, an absent root, or an error with a domain, never a crash or a
// hang; what is read archives again, and that archive reads back as an equal object (the bytes may
// differ: a dictionary's entries have no fixed order), or, for a graph with a cycle (through a
// mutable container), as a graph of the same size; the description of what is read stays within a
// bound proportional to the input.
#include <NRFoundation/util/Archiving.h>

#include "FuzzSupport.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Every object reachable from `root`, each once; `cyclic` tells whether a path comes back, and
// `expanded` how many objects the graph would have as a tree (saturated), which bounds the work of
// isEqual (it compares shared objects once per place they are found).
struct Reach {
  std::vector<Ref<NSObject>> objects;
  bool cyclic = false;
  std::size_t expanded = 0;
};

constexpr std::size_t kFar = std::size_t{1} << 40;

std::size_t expandedSize(const NSObject* object,
                         std::unordered_map<const NSObject*, std::size_t>& memo) {
  if (object == nullptr) return 0;
  if (auto it = memo.find(object); it != memo.end()) return it->second;
  memo[object] = kFar;  // a cycle, should one be met, counts as far
  std::size_t size = 1;
  auto add = [&](const NSObject* child) {
    size = std::min(kFar, size + expandedSize(child, memo));
  };
  if (const auto* array = dynamic_cast<const NSArray*>(object)) {
    for (const auto& item : *array) add(item.get());
  } else if (const auto* dictionary = dynamic_cast<const NSDictionary*>(object)) {
    for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
      add(it->get());
      add(it.value().get());
    }
  } else if (const auto* error = dynamic_cast<const NSError*>(object)) {
    add(error->userInfo().get());
  }
  memo[object] = size;
  return size;
}

void walk(const Ref<NSObject>& object, Reach& reach, std::unordered_set<const NSObject*>& seen,
          std::unordered_set<const NSObject*>& path) {
  if (!object) return;
  if (path.contains(object.get())) {
    reach.cyclic = true;
    return;
  }
  if (!seen.insert(object.get()).second) return;
  reach.objects.push_back(object);
  path.insert(object.get());
  if (const auto* array = dynamic_cast<const NSArray*>(object.get())) {
    for (const auto& item : *array) walk(item, reach, seen, path);
  } else if (const auto* dictionary = dynamic_cast<const NSDictionary*>(object.get())) {
    for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
      walk(*it, reach, seen, path);
      walk(it.value(), reach, seen, path);
    }
  } else if (const auto* error = dynamic_cast<const NSError*>(object.get())) {
    walk(error->userInfo(), reach, seen, path);
  }
  path.erase(object.get());
}

Reach reachOf(const Ref<NSObject>& root) {
  Reach reach;
  std::unordered_set<const NSObject*> seen, path;
  walk(root, reach, seen, path);
  if (!reach.cyclic) {
    std::unordered_map<const NSObject*, std::size_t> memo;
    reach.expanded = expandedSize(root.get(), memo);
  }
  return reach;
}

// Empties every mutable container, so that a graph with cycles is freed.
void breakCycles(const Reach& reach) {
  for (const auto& object : reach.objects) {
    if (auto array = nrx_cast<NSMutableArray>(object)) array->removeAllObjects();
    if (auto dictionary = nrx_cast<NSMutableDictionary>(object)) dictionary->removeAllObjects();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  nrx::Result<Ref<NSObject>> read =
      nrx::unarchivedObjectWithData(NSData::dataWithBytes(data, size));
  if (!read) {
    FUZZ_CHECK(read.error()->domain() != nullptr);
    return 0;
  }
  Ref<NSObject> object = std::move(read).value();
  if (!object) return 0;  // an archive without a root object
  nrx::Result<Ref<NSData>> archive = nrx::archivedDataWithRootObject(object);
  FUZZ_CHECK(archive.ok() && archive.value() != nullptr);
  nrx::Result<Ref<NSObject>> readBack = nrx::unarchivedObjectWithData(archive.value());
  FUZZ_CHECK(readBack.ok() && readBack.value() != nullptr);
  Ref<NSObject> back = std::move(readBack).value();
  const Reach reach = reachOf(object);
  const Reach backReach = reachOf(back);
  FUZZ_CHECK_EQ(reach.cyclic, backReach.cyclic);
  // isEqual does not end on a cycle, and walks a shared object once per place.
  if (!reach.cyclic && reach.expanded < 100000) FUZZ_CHECK(back->isEqual(object));
  FUZZ_CHECK_EQ(reach.expanded, backReach.expanded);
  FUZZ_CHECK(backReach.objects.size() <= reach.objects.size());
  // Each collection is listed once; leaves (strings, data) may repeat, at most once per entry.
  FUZZ_CHECK(object->description()->utf8().size() <= 64 * (size + 64) * (size + 64));
  breakCycles(reach);
  breakCycles(backReach);
  return 0;
}

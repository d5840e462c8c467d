// SPDX-License-Identifier: MIT
// `nrx tour`: the cache strategies.
#include <NRFoundation/Containers.h>

#include <cstdio>
#include <string>

#include "tours.h"

namespace {

// A null object is shown as "(absent)", so that popped or missing values still print.
std::string text(const Ref<NSObject>& object) {
  return object ? std::string(object->description()->utf8()) : "(absent)";
}

// Prints the tier's used weight against its capacity, then each of the first `count` keys that the
// tier returns a value for; keys it does not hold are left out.
void show(const char* name, const Ref<NRXCacheStrategy>& cache, const char* const* keys,
          int count) {
  std::printf("  %s (weight %llu of %llu):", name, static_cast<unsigned long long>(cache->size()),
              static_cast<unsigned long long>(cache->capacity()));
  for (int i = 0; i < count; ++i) {
    if (Ref<NSObject> value = cache->objectForKey(NSSTR(keys[i]))) {
      std::printf(" %s=%s", keys[i], text(value).c_str());
    }
  }
  std::printf("\n");
}

}  // namespace

void tourCache() {
  std::printf("\nCache strategies\n----------------\n");
  std::printf(
      "A memory tier of weight 4 hands what it evicts to a disk tier that keeps 3 entries.\n");
  // The memory tier's capacity is 4 and the disk tier's is 3; the two removal blocks print what
  // each tier removes.
  auto memory = NRXCacheLRUStrategy::strategyWithCapacity(4);
  auto disk = NRXCacheLRUStrategy::strategyWithCapacity(3);
  memory->setSubCacheStrategy(disk);
  memory->setObjectRemovedBlock([](const Ref<NSObject>& value, const Ref<NSObject>& key) {
    std::printf("  memory lets go of %s=%s\n", text(key).c_str(), text(value).c_str());
  });
  disk->setObjectRemovedBlock([](const Ref<NSObject>& value, const Ref<NSObject>& key) {
    std::printf("  disk drops %s=%s\n", text(key).c_str(), text(value).c_str());
  });

  static const char* const kKeys[] = {"avatar", "banner", "cover", "icon", "logo", "thumb"};
  std::printf(
      "push avatar, banner (weight 1 each) and cover (weight 2): the budget is exactly full\n");
  memory->pushObject(NSSTR("A1"), NSSTR("avatar"));
  memory->pushObject(NSSTR("B1"), NSSTR("banner"));
  // The third argument is the entry's weight; the two pushes before it give none. As the line
  // printed above says, 1 + 1 + 2 fills the capacity of 4 exactly.
  memory->pushObject(NSSTR("C1"), NSSTR("cover"), 2);
  show("memory", memory, kKeys, 6);

  std::printf(
      "push avatar again (now the most recent), then icon: banner, the oldest push, goes\n");
  // Pushing an existing key replaces its value; icon's weight of 1 then goes over the budget of 4,
  // which by the printed line removes banner.
  memory->pushObject(NSSTR("A2"), NSSTR("avatar"));
  memory->pushObject(NSSTR("I1"), NSSTR("icon"));
  show("memory", memory, kKeys, 6);
  show("disk", disk, kKeys, 6);

  std::printf(
      "reading cover does not make it recent: pushing logo evicts it, thumb (weight 2) avatar\n");
  // The returned value is ignored: the read itself is what the step shows.
  memory->objectForKey(NSSTR("cover"));
  memory->pushObject(NSSTR("L1"), NSSTR("logo"));
  memory->pushObject(NSSTR("T1"), NSSTR("thumb"), 2);
  show("memory", memory, kKeys, 6);
  show("disk", disk, kKeys, 6);

  std::printf("pop logo: it moves to the disk tier like an eviction\n");
  // popObjectForKey returns the value it removes; text prints "(absent)" if there is none.
  std::printf("  popped %s\n", text(memory->popObjectForKey(NSSTR("logo"))).c_str());
  show("memory", memory, kKeys, 6);
  show("disk", disk, kKeys, 6);

  std::printf("removeAllObjects empties both tiers without reporting anything\n");
  memory->removeAllObjects();
  show("memory", memory, kKeys, 6);
  show("disk", disk, kKeys, 6);
}

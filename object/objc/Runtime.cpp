// SPDX-License-Identifier: MIT
// Class records, selectors and method tables.
//
// Invariants:
// - Selectors, class records, method records and implementations are never freed: every pointer the
//   runtime hands out stays valid for the life of the process. They are reachable from the
//   registries below, so leak checkers do not report them.
// - A class's method table is an immutable map published through an atomic pointer. Writers (adding
//   a method to a class) hold the runtime mutex (`runtimeMutex()`), build a new map, publish it with
//   release order and keep the old one in the class record's `tables`, where it stays readable by
//   senders that loaded it before the swap. Readers never lock.
// - A method record's implementation is an atomic pointer; setting and exchanging implementations
//   hold the runtime mutex so that an exchange is atomic with respect to every other writer.
// - Each class caches what a lookup through its chain found (the method, or that there is none).
//   Every method-table change advances `gTableEpoch` under the runtime mutex; a cache answers only
//   while it carries the current epoch, and is refilled (cleared first when stale) under the same
//   mutex, so a fill never records what a concurrent table change has just made wrong. The cache
//   holds method records, not implementations: setting or exchanging an implementation changes
//   the record a cached send reads, so it needs no invalidation.
#include "object/NeverDestroyed.h"
#include "object/objc/RuntimeInternal.h"

#include <NRFoundation/object/NSException.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

namespace nrx::platform {

namespace {

std::mutex& runtimeMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Registries {
  std::mutex selectorMutex;
  std::unordered_map<std::string_view, std::unique_ptr<SelectorRecord>> selectors;
  std::mutex classMutex;
  std::map<std::string, std::unique_ptr<ClassRecord>, std::less<>> classes;
  std::mutex typesMutex;
  std::unordered_set<std::string> types;
  std::vector<std::unique_ptr<ImpRecord>> implementations;  // guarded by runtimeMutex()
};

// Advanced under runtimeMutex() by every method-table change; see the invariants.
std::atomic<std::uint64_t> gTableEpoch{1};

Registries& registries() {
  // Never destroyed: class records and selectors are used by static objects until the very end.
  static nrx::NeverDestroyed<Registries> r;
  return r.get();
}

}  // namespace

ImpRecord::~ImpRecord() = default;

SEL sel_registerName(std::string_view name) {
  Registries& r = registries();
  std::lock_guard lock(r.selectorMutex);
  auto it = r.selectors.find(name);
  if (it != r.selectors.end()) return it->second.get();
  auto record = std::make_unique<SelectorRecord>();
  record->name = std::string(name);
  SEL sel = record.get();
  r.selectors.emplace(record->name, std::move(record));
  return sel;
}

const char* sel_getName(SEL sel) {
  return sel ? sel->name.c_str() : "<null selector>";
}

Class registerClass(std::string_view name, Class superclass, void (*initializer)(Class)) {
  Registries& r = registries();
  Class cls;
  {
    std::lock_guard lock(r.classMutex);
    auto it = r.classes.find(name);
    if (it != r.classes.end()) {
      cls = it->second.get();
    } else {
      auto record = std::make_unique<ClassRecord>();
      record->name = std::string(name);
      record->superclass = superclass;
      cls = record.get();
      r.classes.emplace(record->name, std::move(record));
    }
  }
  // The initializer fills the method table once; callers arriving meanwhile wait for it, so nobody
  // sees a half-registered class.
  std::call_once(cls->initialized, [&] {
    if (initializer != nullptr) initializer(cls);
  });
  return cls;
}

Class objc_getClass(std::string_view name) {
  Registries& r = registries();
  std::lock_guard lock(r.classMutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second.get();
}

const char* class_getName(Class cls) {
  return cls ? cls->name.c_str() : "nil";
}
Class class_getSuperclass(Class cls) {
  return cls ? cls->superclass : nullptr;
}

bool class_isSubclassOf(Class cls, Class ancestor) {
  for (Class c = cls; c != nullptr; c = c->superclass) {
    if (c == ancestor) return true;
  }
  return false;
}

Method ClassRecord::ownMethod(SEL sel) const {
  const MethodTable* table = methods.load(std::memory_order_acquire);
  auto it = table->find(sel);
  return it == table->end() ? nullptr : it->second;
}

namespace {

Method walkChain(Class cls, SEL sel) {
  for (Class c = cls; c != nullptr; c = c->superclass) {
    if (Method m = c->ownMethod(sel)) return m;
  }
  return nullptr;
}

// The lock-free read of a class's cache: true, with the cached answer in `method`, on a hit.
[[gnu::always_inline]] inline bool readCache(const MethodCache& cache, SEL sel, Method& method) {
  const MethodCache::Slot& slot = cache.slots[MethodCache::slotOf(sel)];
  const std::uint32_t before = cache.sequence.load(std::memory_order_acquire);
  const SEL cached = slot.sel.load(std::memory_order_relaxed);
  method = slot.method.load(std::memory_order_relaxed);
  const std::uint64_t epoch = cache.epoch.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint32_t after = cache.sequence.load(std::memory_order_relaxed);
  return before == after && (before & 1u) == 0 && cached == sel &&
         epoch == gTableEpoch.load(std::memory_order_relaxed);
}

// The slow path: walk the chain and record the answer. Holds runtimeMutex(), which every table
// change also holds, so the answer and the epoch stored with it belong together.
[[gnu::noinline]] Method fillCache(Class cls, SEL sel) {
  std::lock_guard lock(runtimeMutex());
  MethodCache& cache = cls->cache;
  const Method method = walkChain(cls, sel);
  const std::uint64_t epoch = gTableEpoch.load(std::memory_order_relaxed);
  const std::uint32_t sequence = cache.sequence.load(std::memory_order_relaxed);
  cache.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (cache.epoch.load(std::memory_order_relaxed) != epoch) {
    for (MethodCache::Slot& slot : cache.slots) slot.sel.store(nullptr, std::memory_order_relaxed);
    cache.epoch.store(epoch, std::memory_order_relaxed);
  }
  MethodCache::Slot& slot = cache.slots[MethodCache::slotOf(sel)];
  slot.sel.store(sel, std::memory_order_relaxed);
  slot.method.store(method, std::memory_order_relaxed);
  cache.sequence.store(sequence + 2, std::memory_order_release);
  return method;
}

// Called with runtimeMutex() held after any change to a method table.
void tablesChangedLocked() {
  gTableEpoch.fetch_add(1, std::memory_order_release);
}

}  // namespace

Method class_getInstanceMethod(Class cls, SEL sel) {
  if (sel == nullptr || cls == nullptr) return nullptr;
  Method method;
  if (readCache(cls->cache, sel, method)) return method;
  return fillCache(cls, sel);
}

IMP class_getMethodImplementation(Class cls, SEL sel) {
  if (sel == nullptr || cls == nullptr) return nullptr;
  Method m;
  if (!readCache(cls->cache, sel, m)) m = fillCache(cls, sel);
  return m ? m->imp.load(std::memory_order_acquire) : nullptr;
}

IMP instanceMethodForSelector(Class cls, SEL sel) {
  return class_getMethodImplementation(cls, sel);
}

bool class_respondsToSelector(Class cls, SEL sel) {
  return class_getInstanceMethod(cls, sel) != nullptr;
}

namespace {

bool typesAccepted(IMP imp, const char* types) {
  return types == nullptr || std::string_view(types) == imp->types;
}

// Adds a method record to `cls`'s own table. Holds runtimeMutex().
Method addOwnMethodLocked(Class cls, SEL sel, IMP imp) {
  auto method = std::make_unique<MethodRecord>();
  method->name = sel;
  method->imp.store(imp, std::memory_order_relaxed);
  Method m = method.get();
  cls->ownedMethods.push_back(std::move(method));
  const MethodTable* old = cls->methods.load(std::memory_order_relaxed);
  auto fresh = std::make_unique<MethodTable>(*old);
  (*fresh)[sel] = m;
  cls->methods.store(fresh.get(), std::memory_order_release);
  cls->tables.push_back(std::move(fresh));
  tablesChangedLocked();
  return m;
}

}  // namespace

bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (cls == nullptr || sel == nullptr || imp == nullptr || !typesAccepted(imp, types))
    return false;
  std::lock_guard lock(runtimeMutex());
  if (cls->ownMethod(sel) != nullptr) return false;
  addOwnMethodLocked(cls, sel, imp);
  return true;
}

IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (cls == nullptr || sel == nullptr || imp == nullptr || !typesAccepted(imp, types))
    return nullptr;
  std::lock_guard lock(runtimeMutex());
  if (Method m = cls->ownMethod(sel)) return m->imp.exchange(imp, std::memory_order_acq_rel);
  addOwnMethodLocked(cls, sel, imp);
  return nullptr;
}

SEL method_getName(Method m) {
  return m ? m->name : nullptr;
}
IMP method_getImplementation(Method m) {
  return m ? m->imp.load(std::memory_order_acquire) : nullptr;
}
const char* method_getTypeEncoding(Method m) {
  IMP imp = method_getImplementation(m);
  return imp ? imp->types : nullptr;
}

IMP method_setImplementation(Method m, IMP imp) {
  if (m == nullptr || imp == nullptr) return nullptr;
  std::lock_guard lock(runtimeMutex());
  return m->imp.exchange(imp, std::memory_order_acq_rel);
}

void method_exchangeImplementations(Method m1, Method m2) {
  if (m1 == nullptr || m2 == nullptr || m1 == m2) return;
  std::lock_guard lock(runtimeMutex());
  IMP first = m1->imp.load(std::memory_order_relaxed);
  IMP second = m2->imp.load(std::memory_order_relaxed);
  m1->imp.store(second, std::memory_order_release);
  m2->imp.store(first, std::memory_order_release);
}

namespace detail {

const CastRecord* internCastRecord(const std::type_info& dynamicType, const std::type_info& target,
                                   std::ptrdiff_t offset, bool isA) {
  struct Key {
    const std::type_info* dynamicType;
    const std::type_info* target;
    bool operator<(const Key& other) const {
      return std::tie(dynamicType, target) < std::tie(other.dynamicType, other.target);
    }
  };
  static std::mutex mutex;
  static nrx::NeverDestroyed<std::map<Key, CastRecord>>
      records;  // lives for the process, like classes
  std::lock_guard lock(mutex);
  auto [it, inserted] =
      records.get().try_emplace(Key{&dynamicType, &target}, CastRecord{&dynamicType, offset, isA});
  return &it->second;
}

}  // namespace detail

const char* internTypeEncoding(std::string_view types) {
  Registries& r = registries();
  std::lock_guard lock(r.typesMutex);
  return r.types.emplace(types).first->c_str();
}

IMP retainImplementation(std::unique_ptr<ImpRecord> imp) {
  IMP raw = imp.get();
  std::lock_guard lock(runtimeMutex());
  registries().implementations.push_back(std::move(imp));
  return raw;
}

void throwTypeMismatch(const NSObject* receiver, SEL sel, const char* methodTypes,
                       const char* callTypes) {
  NSException::raise(NSInvalidArgumentException,
                     "-[%s %s]: call with type encoding \"%s\" refused; the method takes \"%s\"",
                     receiver ? receiver->className() : std::string_view("nil"), sel_getName(sel),
                     callTypes, methodTypes);
}

void throwWrongReceiver(const NSObject* receiver, SEL sel) {
  NSException::raise(NSInvalidArgumentException,
                     "-[%s %s]: implementation called on an instance of another class (%p)",
                     receiver ? receiver->className() : std::string_view("nil"), sel_getName(sel),
                     static_cast<const void*>(receiver));
}

}  // namespace nrx::platform

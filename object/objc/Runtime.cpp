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
// - A send binding (dynamic type, selector) holds the implementation a send runs. Bindings are
//   made under the runtime mutex, published in an open-addressed table read without a lock
//   (`gBindings`; it only grows, old tables stay readable), and listed per selector. Every change
//   that can alter what a selector resolves to recomputes that selector's bindings under the same
//   mutex before it returns (`rebindLocked`), so a binding never holds an implementation that a
//   completed change replaced.
// - Cast records (dynamic type, target type) live in a fixed open-addressed table filled by
//   compare-and-swap: a cast miss never takes a lock.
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

// A generation of the lock-free table of send bindings: capacity a power of two, at most half
// full, so a probe always ends on an empty slot.
struct BindingTable {
  explicit BindingTable(std::size_t capacity)
      : mask(capacity - 1), slots(new std::atomic<const detail::SendBinding*>[capacity]()) {}
  const std::size_t mask;
  const std::unique_ptr<std::atomic<const detail::SendBinding*>[]> slots;
};

struct Registries {
  std::mutex selectorMutex;
  std::unordered_map<std::string_view, std::unique_ptr<SelectorRecord>> selectors;
  std::mutex classMutex;
  std::map<std::string, std::unique_ptr<ClassRecord>, std::less<>> classes;
  std::mutex typesMutex;
  std::unordered_set<std::string> types;
  std::vector<std::unique_ptr<ImpRecord>> implementations;  // guarded by runtimeMutex()
  // Guarded by runtimeMutex(): every send binding, the bindings of each selector, and every binding
  // table generation (the current one last).
  std::vector<std::unique_ptr<detail::SendBinding>> bindings;
  std::unordered_map<SEL, std::vector<detail::SendBinding*>> bindingsBySelector;
  std::vector<std::unique_ptr<BindingTable>> bindingTables;
};

// The current binding table; see the invariants.
std::atomic<const BindingTable*> gBindings{nullptr};

// The placeholder every selector's recent bindings start with: its null type matches no receiver.
const detail::SendBinding kUnbound{};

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
  auto record = std::make_unique<SelectorRecord>(std::string(name));
  for (auto& recent : record->sends) recent.store(&kUnbound, std::memory_order_relaxed);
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

std::size_t bindingSlot(const std::type_info* type, SEL sel) {
  const auto mixed = reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ull ^
                     reinterpret_cast<std::uintptr_t>(sel) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

const detail::SendBinding* findBinding(const BindingTable* table, const std::type_info* type,
                                       SEL sel) {
  if (table == nullptr) return nullptr;
  for (std::size_t i = bindingSlot(type, sel) & table->mask;; i = (i + 1) & table->mask) {
    const detail::SendBinding* binding = table->slots[i].load(std::memory_order_acquire);
    if (binding == nullptr) return nullptr;
    if (binding->type == type && binding->sel == sel) return binding;
  }
}

void placeBinding(const BindingTable& table, const detail::SendBinding* binding) {
  std::size_t i = bindingSlot(binding->type, binding->sel) & table.mask;
  while (table.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table.mask;
  table.slots[i].store(binding, std::memory_order_release);
}

IMP resolveLocked(Class cls, SEL sel) {
  const Method method = walkChain(cls, sel);
  return method ? method->imp.load(std::memory_order_relaxed) : nullptr;
}

// Makes and publishes the binding of (type, sel) for receivers of class `cls`. Holds
// runtimeMutex().
const detail::SendBinding* makeBindingLocked(const std::type_info* type, Class cls, SEL sel) {
  Registries& r = registries();
  auto made = std::make_unique<detail::SendBinding>();
  made->type = type;
  made->cls = cls;
  made->sel = sel;
  made->imp.store(resolveLocked(cls, sel), std::memory_order_relaxed);
  detail::SendBinding* binding = made.get();
  r.bindings.push_back(std::move(made));
  r.bindingsBySelector[sel].push_back(binding);

  const BindingTable* current = gBindings.load(std::memory_order_relaxed);
  const std::size_t count = r.bindings.size();
  if (current == nullptr || count * 2 > current->mask + 1) {
    // A larger generation holding every binding, published whole; readers of the old one still
    // find every binding it had.
    std::size_t capacity = current == nullptr ? 64 : (current->mask + 1) * 2;
    auto grown = std::make_unique<BindingTable>(capacity);
    for (const auto& each : r.bindings) placeBinding(*grown, each.get());
    gBindings.store(grown.get(), std::memory_order_release);
    r.bindingTables.push_back(std::move(grown));
  } else {
    placeBinding(*current, binding);
  }
  return binding;
}

// Recomputes what every binding of `sel` runs. Holds runtimeMutex(); called after any change that
// can alter what `sel` resolves to.
void rebindLocked(SEL sel) {
  Registries& r = registries();
  auto it = r.bindingsBySelector.find(sel);
  if (it == r.bindingsBySelector.end()) return;
  for (detail::SendBinding* binding : it->second)
    binding->imp.store(resolveLocked(binding->cls, sel), std::memory_order_release);
}

}  // namespace

namespace detail {

const SendBinding* bindSend(const NSObject* receiver, SEL sel) {
  const std::type_info* type = &typeid(*receiver);
  const SendBinding* binding = findBinding(gBindings.load(std::memory_order_acquire), type, sel);
  if (binding == nullptr) {
    // The class record first, outside the mutex: making it runs the class's registration, which
    // adds methods under the same mutex.
    const Class cls = receiver->getClass();
    std::lock_guard lock(runtimeMutex());
    binding = findBinding(gBindings.load(std::memory_order_relaxed), type, sel);
    if (binding == nullptr) binding = makeBindingLocked(type, cls, sel);
  }
  // Most recent first. Two threads may interleave here; each slot always holds some valid binding,
  // and a lost update only costs a later miss.
  const SendBinding* first = sel->sends[0].load(std::memory_order_acquire);
  if (first != binding) {
    sel->sends[1].store(first, std::memory_order_release);
    sel->sends[0].store(binding, std::memory_order_release);
  }
  return binding;
}

}  // namespace detail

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
  rebindLocked(sel);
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
  if (Method m = cls->ownMethod(sel)) {
    IMP previous = m->imp.exchange(imp, std::memory_order_acq_rel);
    rebindLocked(sel);
    return previous;
  }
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
  IMP previous = m->imp.exchange(imp, std::memory_order_acq_rel);
  rebindLocked(m->name);
  return previous;
}

void method_exchangeImplementations(Method m1, Method m2) {
  if (m1 == nullptr || m2 == nullptr || m1 == m2) return;
  std::lock_guard lock(runtimeMutex());
  IMP first = m1->imp.load(std::memory_order_relaxed);
  IMP second = m2->imp.load(std::memory_order_relaxed);
  m1->imp.store(second, std::memory_order_release);
  m2->imp.store(first, std::memory_order_release);
  rebindLocked(m1->name);
  if (m2->name != m1->name) rebindLocked(m2->name);
}

namespace detail {

namespace {

// Fixed capacity: one slot per (dynamic type, target) pair ever cast, far more than the classes of
// a process. When it is full, casts stay correct and are only no longer remembered.
constexpr std::size_t kCastSlots = 4096;
std::atomic<const CastRecord*> gCastRecords[kCastSlots];

std::size_t castSlot(const std::type_info& dynamicType, const std::type_info& target) {
  const auto mixed = reinterpret_cast<std::uintptr_t>(&dynamicType) * 0x9E3779B97F4A7C15ull ^
                     reinterpret_cast<std::uintptr_t>(&target) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(mixed ^ (mixed >> 31)) % kCastSlots;
}

}  // namespace

const CastRecord* findCastRecord(const std::type_info& dynamicType,
                                 const std::type_info& target) noexcept {
  std::size_t i = castSlot(dynamicType, target);
  for (std::size_t probes = 0; probes < kCastSlots; ++probes, i = (i + 1) % kCastSlots) {
    const CastRecord* record = gCastRecords[i].load(std::memory_order_acquire);
    if (record == nullptr) return nullptr;
    if (record->type == &dynamicType && record->target == &target) return record;
  }
  return nullptr;
}

const CastRecord* internCastRecord(const std::type_info& dynamicType, const std::type_info& target,
                                   std::ptrdiff_t offset, bool isA) {
  // Records are never freed: reachable from the table, they live for the process like classes.
  auto made = std::make_unique<CastRecord>(CastRecord{&dynamicType, &target, offset, isA});
  std::size_t i = castSlot(dynamicType, target);
  for (std::size_t probes = 0; probes < kCastSlots; ++probes, i = (i + 1) % kCastSlots) {
    const CastRecord* expected = nullptr;
    if (gCastRecords[i].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                                std::memory_order_acquire))
      return made.release();
    if (expected->type == &dynamicType && expected->target == &target) return expected;
  }
  return nullptr;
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

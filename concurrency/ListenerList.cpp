// SPDX-License-Identifier: MIT
// The listener list.
//
// Invariants:
// - `set_` is touched only under `lock_`; `lock_` is held for one set operation or one copy of the
//   shared member array, never across a call out of the list: hash and isEqual of the listener
//   being added or removed run outside it, against the members of the same hash copied out under
//   it; the set's `version` tells whether the set changed meanwhile (an addition then starts over).
//   That lets listeners re-enter the list (add, remove, fan out) from inside a call without
//   deadlock, and keeps slow listeners from blocking registration or other fan-outs.
// - The set is an array of members (a weak reference and the hash the listener had when it was
//   added) with an open-addressing index over it, so adding and removing look at the members of
//   one hash only and allocate nothing per member: amortised constant time.
// - `shared` is the array of weak references that fan-outs share: it is made from the set when a
//   fan-out finds none (the set changed since the last one, or a fan-out met a dead member), and
//   fan-outs copy only the pointer to it under the lock. A fan-out that met a dead member sweeps
//   the dead out while making the next array; additions sweep whenever the set has doubled since
//   the last sweep, so dead members cost amortised constant time and their number stays bounded.
// - A fan-out locks each weak reference outside the mutex into an array that holds the listeners
//   strongly until the fan-out ends, so a listener that dies while a fan-out runs stays alive until
//   the fan-out has passed it; the set itself never keeps a listener alive.
// - Each member's `Hold` tells which fan-outs hold its listener. A fan-out that locks a listener
//   records its hold and then compares the listener's owners (use_count) with the fan-outs holding
//   it: when only fan-outs do, its owners have let go, and it is left out; else fan-outs
//   overlapping without end would keep re-locking a released listener forever. A fan-out that
//   begins while none runs (`running` was 0) is the one uncounted fan-out: it marks its holds
//   (`soloHeld`, a plain store) instead of counting them, so a fan-out that overlaps nothing costs
//   two atomic read-modify-writes per listener (lock and release), as a hand-written weak list
//   does. Every other fan-out counts its holds in `word`. Only one uncounted fan-out runs at a
//   time, since `running` drops to 0 only after it has let go of everything. A fan-out records
//   its hold after locking and takes it off before letting go, so at any instant every recorded
//   hold is also an owner; the count is read between two reads of its generation (bumped by every
//   count change), and when they differ the listener counts as live: the test can only err towards
//   calling a released listener once more, never towards skipping a live one.
// - No listener is ever destroyed under `lock_`, because its destructor may call back into the list
//   (on whichever thread lets go last): strong references taken under the lock (to compare a
//   newcomer with members of the same hash) go into `keepAlive`, released after the lock.
// - The proxy path (`forwardInvocation`) decides who takes a message and checks their types on one
//   snapshot before calling anybody, then delivers to those takers in turn.
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSString.h>

#include "object/Make.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <typeinfo>
#include <utility>

using namespace nrx::platform;

namespace {

constexpr std::size_t kFirstSweep = 64;

SEL respondsToSelectorSelector() {
  static const SEL sel = sel_registerName("respondsToSelector:");
  return sel;
}

// Whether `listener` takes `sel`. A listener that is itself a proxy (a class with its own
// "respondsToSelector:" method, such as another listener list) is asked by message, so nested lists
// answer for their own listeners; any other object answers from its method table.
bool listenerResponds(NSObject* listener, SEL sel) {
  SEL query = respondsToSelectorSelector();
  if (IMP imp = detail::sendTarget(listener, query)) {
    return imp_call<bool>(imp, listener, query, sel);
  }
  return listener->respondsToSelector(sel);
}

bool sameObject(const WeakRef<NSObject>& member, const Ref<NSObject>& object) {
  return !member.owner_before(object) && !object.owner_before(member);
}

}  // namespace

namespace {

constexpr std::uint64_t kCountIn = (std::uint64_t{1} << 32) + 1;  // count up, generation up
constexpr std::uint64_t kCountMask = 0xFFFFFFFFu;

}  // namespace

// The member array that fan-outs share until the set changes, and the entry buffer that the last
// fan-out over it left behind for the next one.
struct NEventListenerList::Shared {
  struct Member {
    WeakRef<NSObject> object;
    std::shared_ptr<Hold> hold;
  };
  std::vector<Member> members;
  mutable std::atomic<std::vector<FanOut::Entry>*> spare{nullptr};
  // The list's running fan-outs (shared by every array of the list).
  std::shared_ptr<std::atomic<std::uint32_t>> running;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() { delete spare.load(std::memory_order_relaxed); }
};

NEventListenerList::FanOut::FanOut(FanOut&& other) noexcept
    : source_(std::move(other.source_)),
      entries_(std::exchange(other.entries_, nullptr)),
      solo_(other.solo_) {}

NEventListenerList::FanOut::~FanOut() {
  if (entries_ == nullptr) return;
  for (Entry& entry : *entries_) {
    if (!entry.listener) continue;  // handed over and let go already
    letGo(*entry.hold, solo_);
    entry.listener.reset();  // may destroy the listener: no lock is held here
  }
  entries_->clear();
  std::vector<Entry>* expected = nullptr;
  if (!source_->spare.compare_exchange_strong(expected, entries_)) delete entries_;
  // Last, once every hold is let go: the next fan-out may be the uncounted one.
  source_->running->fetch_sub(1, std::memory_order_acq_rel);
}

struct NEventListenerList::Set {
  struct Member {
    WeakRef<NSObject> object;
    std::size_t hash;
    std::shared_ptr<Hold> hold;
  };
  // The members, in no order (removal moves the last one into the gap), and an open-addressing
  // index over them: each slot holds a member's position + 1, 0 when empty, kTombstone when
  // emptied by a removal. The index has at least twice as many slots as members and tombstones.
  static constexpr std::uint32_t kTombstone = ~std::uint32_t{0};
  std::vector<Member> members;
  std::vector<std::uint32_t> slots;
  std::size_t used = 0;       // members + tombstones
  std::uint64_t version = 0;  // bumped by every addition and removal

  // The array fan-outs share; null when it must be made again from `members`.
  std::shared_ptr<const Shared> shared;
  // Set by a fan-out that met a dead member, so the next one makes a fresh array (and sweeps).
  std::atomic<bool> sawDead{false};
  std::size_t sweepAt = kFirstSweep;
  std::shared_ptr<std::atomic<std::uint32_t>> running =
      std::make_shared<std::atomic<std::uint32_t>>(0);

  // Drops the shared array (the caller releases it after the lock).
  std::shared_ptr<const Shared> changed() { return std::move(shared); }

  std::size_t mask() const { return slots.size() - 1; }
  static std::size_t spread(std::size_t hash) {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 7);
  }

  // The slot of the member at `position`.
  std::size_t slotOf(std::size_t position) const {
    for (std::size_t i = spread(members[position].hash) & mask();; i = (i + 1) & mask()) {
      if (slots[i] == position + 1) return i;
    }
  }

  void rebuildIndex(std::size_t minimum) {
    std::size_t size = 16;
    while (size < 2 * minimum) size *= 2;
    slots.assign(size, 0);
    for (std::size_t p = 0; p < members.size(); ++p) {
      std::size_t i = spread(members[p].hash) & mask();
      while (slots[i] != 0) i = (i + 1) & mask();
      slots[i] = static_cast<std::uint32_t>(p + 1);
    }
    used = members.size();
  }

  // The position of the member that is `object` itself, or npos. Calls nothing outside the list.
  std::size_t findSame(const Ref<NSObject>& object, std::size_t hash) const {
    if (slots.empty()) return npos;
    for (std::size_t i = spread(hash) & mask(); slots[i] != 0; i = (i + 1) & mask()) {
      if (slots[i] == kTombstone) continue;
      const Member& member = members[slots[i] - 1];
      if (member.hash == hash && sameObject(member.object, object)) return slots[i] - 1;
    }
    return npos;
  }

  // The live members added with `hash`, held strongly, to be compared outside the lock (and
  // released outside it).
  std::vector<Ref<NSObject>> sameHash(std::size_t hash) const {
    std::vector<Ref<NSObject>> found;
    if (slots.empty()) return found;
    for (std::size_t i = spread(hash) & mask(); slots[i] != 0; i = (i + 1) & mask()) {
      if (slots[i] == kTombstone) continue;
      const Member& member = members[slots[i] - 1];
      if (member.hash != hash) continue;
      if (Ref<NSObject> other = member.object.lock()) found.push_back(std::move(other));
    }
    return found;
  }

  void add(const Ref<NSObject>& object, std::size_t hash) {
    if (2 * (used + 1) > slots.size()) {
      // The index is full: a pass over every member anyway, so sweep out the dead ones first.
      // It comes once per doubling, which keeps dead members bounded at amortised constant cost.
      if (members.size() >= sweepAt) {
        sweep();
      } else {
        rebuildIndex(members.size() + 1);
      }
    }
    members.push_back(Member{object, hash, std::make_shared<Hold>()});
    ++version;
    std::size_t i = spread(hash) & mask();
    while (slots[i] != 0 && slots[i] != kTombstone) i = (i + 1) & mask();
    if (slots[i] == 0) ++used;
    slots[i] = static_cast<std::uint32_t>(members.size());
  }

  void removeAt(std::size_t position) {
    slots[slotOf(position)] = kTombstone;
    const std::size_t last = members.size() - 1;
    if (position != last) {
      slots[slotOf(last)] = static_cast<std::uint32_t>(position + 1);
      members[position] = std::move(members[last]);
    }
    members.pop_back();
    ++version;
  }

  void clear() {
    ++version;
    members.clear();
    slots.clear();
    used = 0;
    sweepAt = kFirstSweep;
  }

  void sweep() {
    std::erase_if(members, [](const Member& m) { return m.object.expired(); });
    rebuildIndex(members.size() + 1);
    sweepAt = std::max(kFirstSweep, 2 * members.size());
  }

  static constexpr std::size_t npos = ~std::size_t{0};
};

NEventListenerList::NEventListenerList(bool silentWhenEmpty)
    : silentWhenEmpty_(silentWhenEmpty), set_(std::make_unique<Set>()) {}

NEventListenerList::~NEventListenerList() = default;

Ref<NEventListenerList> NEventListenerList::init() {
  return initWithSilentMode(true);
}

Ref<NEventListenerList> NEventListenerList::initWithSilentMode(bool silentWhenEmpty) {
  return initWithSilentMode(silentWhenEmpty, nullptr);
}

Ref<NEventListenerList> NEventListenerList::initWithSilentMode(bool silentWhenEmpty,
                                                               const Ref<NSObject>& listeners) {
  Ref<NEventListenerList> list = nrx::make<NEventListenerList>(silentWhenEmpty);
  if (auto array = nrx_cast<NSArray>(listeners)) {
    for (const Ref<NSObject>& listener : *array) list->addListener(listener);
  }
  return list;
}

Ref<NEventListenerList> NEventListenerList::initWithDelegates(const Ref<NSObject>& delegates) {
  return initWithSilentMode(false, delegates);
}

void NEventListenerList::addListener(const Ref<NSObject>& listener) {
  if (listener == nullptr) return;
  const std::size_t hash = listener->hash();
  for (;;) {
    // Released after the guards, never under the lock: see the invariants.
    std::vector<Ref<NSObject>> candidates;
    std::shared_ptr<const Shared> stale;
    std::uint64_t version = 0;
    {
      std::lock_guard guard(lock_);
      if (set_->findSame(listener, hash) != Set::npos) return;
      candidates = set_->sameHash(hash);
      if (candidates.empty()) {
        set_->add(listener, hash);
        stale = set_->changed();
        return;
      }
      version = set_->version;
    }
    // Members of the same hash: equal ones count as the same listener. isEqual runs unlocked, so
    // it may use the list.
    for (const Ref<NSObject>& other : candidates) {
      if (listener->isEqual(other.get())) return;
    }
    std::lock_guard guard(lock_);
    if (set_->version == version) {
      set_->add(listener, hash);
      stale = set_->changed();
      return;
    }
    // The set changed while the candidates were compared: compare again.
  }
}

void NEventListenerList::removeListener(const Ref<NSObject>& listener) {
  if (listener == nullptr) return;
  const std::size_t hash = listener->hash();
  std::vector<Ref<NSObject>> candidates;
  std::shared_ptr<const Shared> stale;
  {
    std::lock_guard guard(lock_);
    const std::size_t found = set_->findSame(listener, hash);
    if (found != Set::npos) {
      set_->removeAt(found);
      stale = set_->changed();
      return;
    }
    candidates = set_->sameHash(hash);
  }
  Ref<NSObject> equal;
  for (const Ref<NSObject>& other : candidates) {
    if (listener->isEqual(other.get())) {
      equal = other;
      break;
    }
  }
  if (!equal) return;
  std::lock_guard guard(lock_);
  const std::size_t found = set_->findSame(equal, hash);
  if (found == Set::npos) return;  // removed meanwhile
  set_->removeAt(found);
  stale = set_->changed();
}

void NEventListenerList::clear() {
  std::vector<Set::Member> dropped;
  std::shared_ptr<const Shared> stale;
  std::lock_guard guard(lock_);
  dropped.swap(set_->members);
  set_->clear();
  stale = set_->changed();
}

NEventListenerList::FanOut NEventListenerList::liveMembers() const {
  FanOut fanOut;
  std::shared_ptr<const Shared> stale;
  {
    std::lock_guard guard(lock_);
    Set& set = *set_;
    if (set.sawDead.exchange(false, std::memory_order_relaxed)) stale = set.changed();
    if (!set.shared) {
      if (stale) set.sweep();
      auto fresh = std::make_shared<Shared>();
      fresh->running = set.running;
      fresh->members.reserve(set.members.size());
      for (const Set::Member& member : set.members) {
        fresh->members.push_back(Shared::Member{member.object, member.hold});
      }
      set.shared = std::move(fresh);
    }
    fanOut.source_ = set.shared;
  }
  const Shared& source = *fanOut.source_;
  fanOut.entries_ = source.spare.exchange(nullptr);
  if (fanOut.entries_ == nullptr) fanOut.entries_ = new std::vector<FanOut::Entry>();
  const bool solo = source.running->fetch_add(1, std::memory_order_acq_rel) == 0;
  fanOut.solo_ = solo;
  std::vector<FanOut::Entry>& entries = *fanOut.entries_;
  entries.reserve(source.members.size());
  bool sawDead = false;
  for (const Shared::Member& member : source.members) {
    Ref<NSObject> listener = member.object.lock();
    if (!listener) {
      sawDead = true;
      continue;
    }
    Hold& hold = *member.hold;
    // Mark or count this fan-out's hold, then compare the listener's owners with the fan-outs
    // that hold it: the counted ones, the uncounted one if it marked it, and this one.
    // Every hold read here must also be an owner that `owners` sees: a fan-out locks before it
    // records its hold (release), and this one reads the holds (acquire) before the owners.
    std::uint64_t before = 0;
    bool soloBefore = false;
    if (solo) {
      hold.soloHeld.store(true, std::memory_order_release);
      before = hold.word.load(std::memory_order_acquire);
    } else {
      before = hold.word.fetch_add(kCountIn);
      soloBefore = hold.soloHeld.load(std::memory_order_acquire);
    }
    const long owners = listener.use_count();
    // A fan-out lets go of its hold before it lets go of the listener: when the owners read above
    // miss a release, the hold's change before it is visible below.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t now = hold.word.load(std::memory_order_relaxed);
    // The uncounted fan-out's mark counts only when it stood both before and after the owners
    // were read: no new uncounted fan-out can begin while this one runs, so a mark seen twice was
    // held throughout, and a mark that went meanwhile leaves the listener counted as live.
    const bool soloHeld = soloBefore && hold.soloHeld.load(std::memory_order_relaxed);
    const std::uint64_t held = (before & kCountMask) + 1 + (soloHeld ? 1 : 0);
    const std::uint64_t generation = (before >> 32) + (solo ? 0 : 1);
    if ((now >> 32) == (generation & kCountMask) && owners <= static_cast<long>(held)) {
      // Only fan-outs hold it: its owners have let go. It dies when they end. (When the count
      // changed meanwhile it counts as live: the test errs towards calling a released listener
      // once more, never towards skipping a live one.)
      FanOut::letGo(hold, solo);
      listener.reset();  // when that was the last hold, it dies here; the next fan-out sweeps it
      continue;
    }
    entries.push_back(FanOut::Entry{std::move(listener), &hold});
  }
  if (sawDead) set_->sawDead.store(true, std::memory_order_relaxed);
  return fanOut;
}

Ref<NSArray> NEventListenerList::snapshot() const {
  const FanOut fanOut = liveMembers();
  std::vector<Ref<NSObject>> listeners;
  listeners.reserve(fanOut.size());
  for (std::size_t i = 0; i < fanOut.size(); ++i) listeners.push_back(fanOut.at(i));
  return NSArray::arrayWithVector(listeners);
}

void NEventListenerList::invoke(const Callable& fn) const {
  if (!fn) return;
  const FanOut fanOut = liveMembers();
  for (std::size_t i = 0; i < fanOut.size(); ++i) fn(fanOut.at(i));
}

std::uint64_t NEventListenerList::invokeExecutable(const Executable& fn) const {
  if (!fn) return 0;
  std::uint64_t count = 0;
  const FanOut fanOut = liveMembers();
  for (std::size_t i = 0; i < fanOut.size(); ++i) {
    if (fn(fanOut.at(i))) ++count;
  }
  return count;
}

void NEventListenerList::invoke(const Callable& fn, SEL requiredSelector) const {
  if (!fn) return;
  const FanOut fanOut = liveMembers();
  for (std::size_t i = 0; i < fanOut.size(); ++i) {
    if (requiredSelector == nullptr || listenerResponds(fanOut.object(i), requiredSelector))
      fn(fanOut.at(i));
  }
}

void NEventListenerList::invoke(const Callable& fn, std::string_view requiredSelector) const {
  invoke(fn, sel_registerName(requiredSelector));
}

bool NEventListenerList::respondsToSelector(SEL sel) const {
  if (sel == nullptr) return false;
  if (NSObject::respondsToSelector(sel)) return true;
  const FanOut fanOut = liveMembers();
  for (std::size_t i = 0; i < fanOut.size(); ++i) {
    // A list registered as its own listener would ask itself forever; it adds nothing anyway.
    NSObject* listener = fanOut.object(i);
    if (listener != this && listenerResponds(listener, sel)) return true;
  }
  return false;
}

bool NEventListenerList::respondsToSelector(std::string_view selectorName) const {
  return respondsToSelector(sel_registerName(selectorName));
}

void NEventListenerList::lock() {
  lock_.lock();
}

void NEventListenerList::unlock() {
  lock_.unlock();
}

void NEventListenerList::forwardInvocation(NSInvocation& invocation) {
  const SEL sel = invocation.selector();
  FanOut fanOut = liveMembers();
  std::vector<FanOut::Entry>& entries = *fanOut.entries_;

  // Find the takers and refuse a call whose types do not match a taker's method before anybody is
  // called, so that a mistyped call never reaches only part of the list. A taker that answers
  // through its own proxy (a nested list) checks the types itself when the message reaches it.
  // What a listener's class answers comes from the implementations a send to it would run (the
  // selector's bindings, read inline), and listeners of one type answer alike, so the answer for
  // the last type is reused; only a class with a "respondsToSelector:" of its own (a proxy) is
  // asked per object. The takers are gathered at the front of the fan-out's entries (the order is
  // undefined anyway).
  std::size_t takers = 0;
  const std::type_info* lastType = nullptr;
  bool lastTakes = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    NSObject* target = entries[i].listener.get();
    if (target == this) continue;
    const std::type_info* type = &typeid(*target);
    if (type != lastType) {
      lastType = type;
      lastTakes = true;
      if (detail::sendTarget(target, respondsToSelectorSelector()) != nullptr) {
        lastType = nullptr;  // a proxy: ask every object of this type
        lastTakes = listenerResponds(target, sel);
      } else if (IMP imp = detail::sendTarget(target, sel)) {
        if (imp->types != invocation.typeEncoding()) {
          throwTypeMismatch(target, sel, imp->types, invocation.typeEncoding());
        }
      } else {
        lastTakes = false;
      }
    }
    if (lastTakes) {
      if (i != takers) std::swap(entries[i], entries[takers]);
      ++takers;
    }
  }

  if (takers == 0) {
    if (silentWhenEmpty_) return;
    doesNotRecognizeSelector(sel);
  }
  // `fanOut` keeps every taker alive until the loop has passed it.
  for (std::size_t i = 0; i < takers; ++i) invocation.invokeWithTarget(entries[i].listener.get());
}

void NEventListenerList::registerMethods(Class cls) {
  using Self = NEventListenerList;
  // The list's own operations, so that they count for respondsToSelector: and are never forwarded.
  class_registerMethod(cls, "listener", [](Self& self) { return self.listener(); });
  class_registerMethod(cls, "silentWhenEmpty", [](Self& self) { return self.silentWhenEmpty(); });
  class_registerMethod(
      cls, "addListener:", [](Self& self, const Ref<NSObject>& l) { self.addListener(l); });
  class_registerMethod(
      cls, "removeListener:", [](Self& self, const Ref<NSObject>& l) { self.removeListener(l); });
  class_registerMethod(cls, "clear", [](Self& self) { self.clear(); });
  class_registerMethod(cls, "invoke:", [](Self& self, const Callable& fn) { self.invoke(fn); });
  class_registerMethod(cls, "invokeExecutable:", [](Self& self, const Executable& fn) {
    return self.invokeExecutable(fn);
  });
  class_registerMethod(cls, "invoke:requiredSelector:",
                       [](Self& self, const Callable& fn, SEL sel) { self.invoke(fn, sel); });
  class_registerMethod(
      cls, "respondsToSelector:", [](Self& self, SEL sel) { return self.respondsToSelector(sel); });
  class_registerMethod(cls, "lock", [](Self& self) { self.lock(); });
  class_registerMethod(cls, "unlock", [](Self& self) { self.unlock(); });
  class_registerMethod(cls, "description", [](Self& self) { return self.description(); });
  class_registerMethod(
      cls, "addDelegate:", [](Self& self, const Ref<NSObject>& d) { self.addDelegate(d); });
  class_registerMethod(
      cls, "removeDelegate:", [](Self& self, const Ref<NSObject>& d) { self.removeDelegate(d); });
  class_registerMethod(cls, "removeAllDelegates", [](Self& self) { self.removeAllDelegates(); });
  class_registerMethod(cls, "hasDelegateThatRespondsToSelector:", [](Self& self, SEL sel) {
    return self.hasDelegateThatRespondsToSelector(sel);
  });
}

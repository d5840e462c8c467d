// The listener list.
//
// Invariants:
// - `listeners_` (a weak hash table) is touched only under `lock_`; `lock_` is held for one set
//   operation or one copy of the live members, never across a call out of the list. That is what
//   lets listeners re-enter the list (add, remove, fan out) from inside a call without deadlock,
//   and keeps slow listeners from blocking registration or other fan-outs.
// - A snapshot holds its listeners strongly, so a listener that dies while a fan-out runs stays
// alive
//   until the fan-out has passed it; the weak table itself never keeps a listener alive.
// - No listener is ever destroyed under `lock_`, because its destructor may call back into the list
//   (on whichever thread lets go last). The table briefly holds the members it compares against
//   while it adds or removes, and one of those could be a member's last reference if its owner lets
//   go at that moment; so adding and removing first copy the live members into `keepAlive`, which
//   is destroyed only after `lock_` is released. Snapshots are likewise released outside the lock.
// - The proxy path (`forwardInvocation`) decides who takes a message and checks their types on one
//   snapshot before calling anybody, then delivers to those takers in turn.
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSHashTable.h>
#include <NRFoundation/platform/NSString.h>

using namespace nrx::platform;

namespace {

SEL respondsToSelectorSelector() {
  static const SEL sel = sel_registerName("respondsToSelector:");
  return sel;
}

// Whether `listener` takes `sel`. A listener that is itself a proxy (a class with its own
// "respondsToSelector:" method, such as another listener list) is asked by message, so nested lists
// answer for their own listeners; any other object answers from its method table.
bool listenerResponds(NSObject* listener, SEL sel) {
  SEL query = respondsToSelectorSelector();
  if (IMP imp = class_getMethodImplementation(listener->getClass(), query)) {
    return imp_call<bool>(imp, listener, query, sel);
  }
  return listener->respondsToSelector(sel);
}

}  // namespace

NEventListenerList::NEventListenerList(Token, bool silentWhenEmpty)
    : silentWhenEmpty_(silentWhenEmpty), listeners_(NSHashTable::weakObjectsHashTable()) {}

NEventListenerList::~NEventListenerList() = default;

Ref<NEventListenerList> NEventListenerList::init() {
  return initWithSilentMode(true);
}

Ref<NEventListenerList> NEventListenerList::initWithSilentMode(bool silentWhenEmpty) {
  return initWithSilentMode(silentWhenEmpty, nullptr);
}

Ref<NEventListenerList> NEventListenerList::initWithSilentMode(bool silentWhenEmpty,
                                                               const Ref<NSObject>& listeners) {
  auto list = std::make_shared<NEventListenerList>(Token{}, silentWhenEmpty);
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
  std::vector<Ref<NSObject>> keepAlive;  // released after the guard: see the invariants
  std::lock_guard guard(lock_);
  keepAlive = listeners_->objects();
  listeners_->addObject(listener);
}

void NEventListenerList::removeListener(const Ref<NSObject>& listener) {
  if (listener == nullptr) return;
  std::vector<Ref<NSObject>> keepAlive;
  std::lock_guard guard(lock_);
  keepAlive = listeners_->objects();
  listeners_->removeObject(listener);
}

void NEventListenerList::clear() {
  std::lock_guard guard(lock_);
  listeners_->removeAllObjects();
}

Ref<NSArray> NEventListenerList::snapshot() const {
  std::vector<Ref<NSObject>> live;
  {
    std::lock_guard guard(lock_);
    live = listeners_->objects();
  }
  return NSArray::arrayWithVector(std::move(live));
}

void NEventListenerList::invoke(const Callable& fn) const {
  if (!fn) return;
  const Ref<NSArray> listeners = snapshot();
  for (const Ref<NSObject>& listener : *listeners) fn(listener);
}

std::uint64_t NEventListenerList::invokeExecutable(const Executable& fn) const {
  if (!fn) return 0;
  std::uint64_t count = 0;
  const Ref<NSArray> listeners = snapshot();
  for (const Ref<NSObject>& listener : *listeners) {
    if (fn(listener)) ++count;
  }
  return count;
}

void NEventListenerList::invoke(const Callable& fn, SEL requiredSelector) const {
  if (!fn) return;
  const Ref<NSArray> listeners = snapshot();
  for (const Ref<NSObject>& listener : *listeners) {
    if (requiredSelector == nullptr || listenerResponds(listener.get(), requiredSelector))
      fn(listener);
  }
}

void NEventListenerList::invoke(const Callable& fn, std::string_view requiredSelector) const {
  invoke(fn, sel_registerName(requiredSelector));
}

bool NEventListenerList::respondsToSelector(SEL sel) const {
  if (sel == nullptr) return false;
  if (NSObject::respondsToSelector(sel)) return true;
  const Ref<NSArray> listeners = snapshot();
  for (const Ref<NSObject>& listener : *listeners) {
    // A list registered as its own listener would ask itself forever; it adds nothing anyway.
    if (listener.get() != this && listenerResponds(listener.get(), sel)) return true;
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
  const Ref<NSArray> listeners = snapshot();

  // Find the takers and refuse a call whose types do not match a taker's method before anybody is
  // called, so that a mistyped call never reaches only part of the list. A taker that answers
  // through its own proxy (a nested list) checks the types itself when the message reaches it.
  std::vector<NSObject*> takers;
  takers.reserve(listeners->count());
  for (const Ref<NSObject>& listener : *listeners) {
    NSObject* target = listener.get();
    if (target == this || !listenerResponds(target, sel)) continue;
    if (Method method = class_getInstanceMethod(target->getClass(), sel)) {
      const char* methodTypes = method_getTypeEncoding(method);
      if (methodTypes != invocation.typeEncoding()) {
        throwTypeMismatch(target, sel, methodTypes, invocation.typeEncoding());
      }
    }
    takers.push_back(target);
  }

  if (takers.empty()) {
    if (silentWhenEmpty_) return;
    doesNotRecognizeSelector(sel);
  }
  // `listeners` keeps every taker alive until the loop has passed it.
  for (NSObject* target : takers) invocation.invokeWithTarget(target);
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

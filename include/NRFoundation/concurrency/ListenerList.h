// SPDX-License-Identifier: MIT
// NEventListenerList: a multicast listener list that holds its listeners weakly and fans a call out
// to every live one.
//
// A call reaches the listeners in two ways. The typed path comes first: `invoke<Interface>(fn)`
// calls `fn` with each live listener that is an `Interface` (a class of the object model or any
// polymorphic C++ interface a listener class also derives from), checked by the compiler:
//
//   list->invoke<MyObserver>([&](const nrx::Ref<MyObserver>& o) { o->changed(value); });
//
// `invoke`, `invokeExecutable` and `invoke(fn, requiredSelector)` do the same with a callable that
// takes each listener as an NSObject.
//
// The second path is the listener proxy: a message sent to `listener()` that the list does not
// take itself is delivered, with the same arguments, to every listener whose class has a method for
// it:
//
//   nrx::platform::objc_msgSend(list->listener(), "logger:sendMessage:type:", logger, text, type);
//
// A proxy call must pass exactly the argument types the listeners' methods were registered with
// (after the runtime's canonicalisation: any object Ref is an object, integers go by size and
// signedness), so `5` (an int) never reaches a method taking a long, and a call that does not
// match a taker is refused as a whole (NSInvalidArgumentException) before any listener runs.
// Listener interfaces have optional operations, so each listener implements any subset of them; the
// proxy delivers an operation only to listeners that implement it. Silent mode (`silentWhenEmpty`)
// decides what happens to a proxy call that no listener takes: a silent list drops it, any other
// list raises NSException named NSInvalidArgumentException ("unrecognized selector") on the calling
// thread. Listener operations have no result; a proxy call that asks for one gets the last taker's,
// or zero or absent when nobody took it. A list may itself be a listener of another list (it
// answers `respondsToSelector` for its own listeners, so the proxy reaches through it), but lists
// must not hold each other in a cycle.
//
// Every fan-out runs over a snapshot of the members taken under the list's mutex, which holds the
// live ones strongly while the listeners are called one after another on the calling thread with
// the mutex released. The member array is shared by every fan-out until the set next changes, so
// taking a snapshot copies no set, only the references, into a buffer that the next fan-out
// reuses; the typed `invoke` lets go of each listener right after calling it. Hence a listener may add or remove
// listeners, or start another fan-out on the same list, from inside a call; a listener added during
// a fan-out is not called by it, one removed during a fan-out may still be called by it, and a
// listener whose last owner lets go is never called again once a fan-out after that has begun:
// while older fan-outs still hold it, a new one sees that only fan-outs do and leaves it out, so
// it dies when the fan-outs that held it end, however much they overlap. Hash and isEqual of a
// listener being added or removed run without the mutex held, so they may use the list.
// Registering never keeps a listener alive. Listeners are called in no defined order, and each at
// most once per fan-out (the set holds each object once). An exception from a listener or callable
// ends that fan-out and reaches the caller. Adding and removing take amortised constant time:
// members whose listener died are swept out in passes whose cost is spread over the additions.
//
// Lists live in a Ref and are made only by the factories (`init`, `initWithSilentMode`,
// `initWithDelegates`). The compatibility names `addDelegate`, `removeDelegate`,
// `removeAllDelegates` and `hasDelegateThatRespondsToSelector` of two older multicast-delegate
// interfaces are the same operations under other names.
//
// Thread safety: every operation may be called from any thread at any time; the mutex is held only
// to change the set or take a snapshot, never while a listener or callable runs.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/Runtime.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

/// A listener list that holds its listeners weakly and fans calls out to every live one; see the
/// top of this header.
class NRX_EXPORT NEventListenerList : public NSObject {
  NRX_OBJECT_WITH_METHODS(NEventListenerList, NSObject)

 public:
  /// A callable run once per listener.
  using Callable = std::function<void(const nrx::Ref<NSObject>& listener)>;
  /// A callable run once per listener whose true answers `invokeExecutable` counts.
  using Executable = std::function<bool(const nrx::Ref<NSObject>& listener)>;

  ~NEventListenerList() override;
  /// Only the library holds the key (see Passkey.h); use the factories.
  NEventListenerList(nrx::Passkey, bool silentWhenEmpty) : NEventListenerList(silentWhenEmpty) {}

  /// A silent list without listeners.
  static nrx::Ref<NEventListenerList> init();
  /// A list without listeners in the given mode.
  static nrx::Ref<NEventListenerList> initWithSilentMode(bool silentWhenEmpty);
  /// A list in the given mode holding (weakly) every element of `listeners` when it is an NSArray;
  /// any other object, or absent, adds nothing.
  static nrx::Ref<NEventListenerList> initWithSilentMode(bool silentWhenEmpty,
                                                         const nrx::Ref<NSObject>& listeners);
  /// A list that is not silent, holding the elements of `delegates` when it is an NSArray.
  static nrx::Ref<NEventListenerList> initWithDelegates(const nrx::Ref<NSObject>& delegates);

  // ---- The typed path ---------------------------------------------------------------------------

  /// Calls `fn` once with each live listener of a snapshot that is an `Interface`, as a
  /// Ref<Interface>. Answers how many listeners it was called with.
  template <class Interface, class F>
  std::uint64_t invoke(F&& fn) const {
    std::uint64_t calls = 0;
    FanOut fanOut = liveMembers();
    for (std::size_t i = 0; i < fanOut.size(); ++i) {
      if (Interface* typed = nrx::platform::detail::castObject<Interface>(fanOut.object(i))) {
        // The fan-out's reference moves into the typed one (no count change); it is let go right
        // after the call, once the fan-out's hold on it has been counted out.
        const nrx::Ref<Interface> listener(fanOut.take(i), typed);
        const FanOut::Passed passed(fanOut, i);
        fn(listener);
        ++calls;
      }
    }
    return calls;
  }

  /// Calls `fn` once with each live listener of a snapshot. Absent `fn`: nothing.
  void invoke(const Callable& fn) const;
  /// Calls `fn` once with each live listener of a snapshot and answers how many calls returned
  /// true. Absent `fn`: 0.
  std::uint64_t invokeExecutable(const Executable& fn) const;
  /// Calls `fn` with each live listener of a snapshot that responds to `requiredSelector`, or with
  /// every one when the selector is absent (null). Absent `fn`: nothing.
  void invoke(const Callable& fn, SEL requiredSelector) const;
  /// The same by selector name ("logger:sendMessage:type:"), interned on each call.
  void invoke(const Callable& fn, std::string_view requiredSelector) const;

  // ---- The proxy --------------------------------------------------------------------------------

  /// The listener proxy: the list itself. Messages sent to it that the list has no method for are
  /// fanned out to the listeners (see the top of this header for the argument-type rule).
  nrx::Ref<NSObject> listener() const { return ref<NSObject>(); }
  /// Whether a proxy call that no listener takes is dropped (true) or raises (false). Fixed at
  /// creation.
  bool silentWhenEmpty() const { return silentWhenEmpty_; }
  /// Delivers a message the list has no method for to the listeners that take it.
  void forwardInvocation(NSInvocation& invocation) override;

  /// True when the list itself has a method for `sel`, or when a listener of a snapshot responds to
  /// it. Hides NSObject::respondsToSelector (which is not virtual): called through an NSObject
  /// pointer, only the list's own methods count; a message "respondsToSelector:" sent to the list
  /// answers like this function.
  ///@{
  bool respondsToSelector(SEL sel) const;
  bool respondsToSelector(std::string_view selectorName) const;
  ///@}

  // ---- The set ----------------------------------------------------------------------------------

  /// Adds `listener` (held weakly); no change when it is there already or absent. Listeners are
  /// told apart with isEqual and hash, which for most objects is identity.
  void addListener(const nrx::Ref<NSObject>& listener);
  /// Removes `listener`; nothing when it is absent or not there.
  void removeListener(const nrx::Ref<NSObject>& listener);
  /// Removes every listener.
  void clear();

  /// Takes and releases the list's mutex. The mutex is not recursive: between `lock` and `unlock`
  /// the holder must call no other operation of the list.
  ///@{
  void lock();
  void unlock();
  ///@}

  /// The live listeners, held strongly by the returned array (never absent; in no defined order).
  nrx::Ref<NSArray> snapshot() const;

  // ---- Compatibility names ----------------------------------------------------------------------

  /// addListener.
  void addDelegate(const nrx::Ref<NSObject>& delegate) { addListener(delegate); }
  /// removeListener.
  void removeDelegate(const nrx::Ref<NSObject>& delegate) { removeListener(delegate); }
  /// clear.
  void removeAllDelegates() { clear(); }
  /// Same as respondsToSelector: also true for the list's own operations.
  ///@{
  bool hasDelegateThatRespondsToSelector(SEL sel) const { return respondsToSelector(sel); }
  bool hasDelegateThatRespondsToSelector(std::string_view selectorName) const {
    return respondsToSelector(selectorName);
  }
  ///@}

  /// Enters the list's own operations in its class's method table (called by the runtime).
  static void registerMethods(Class cls);

 protected:
  /// For subclasses; lists are made by the factories, which put them in a Ref.
  explicit NEventListenerList(bool silentWhenEmpty);

 private:
  struct Set;
  struct Shared;

  /// The fan-outs holding one member's listener, which a fan-out reads to tell a listener that only
  /// fan-outs still hold (its owners have let go) from a live one.
  struct Hold {
    /// The counted fan-outs holding it (low half) and a generation that each count change bumps
    /// (high half), so one atomic step counts a fan-out in or out.
    std::atomic<std::uint64_t> word{0};
    /// Whether the list's one uncounted fan-out holds it (see FanOut).
    std::atomic<bool> soloHeld{false};
  };

  /// The live listeners a fan-out runs over, each held strongly until the fan-out has passed it.
  /// A fan-out that begins while no other fan-out of the list runs is the list's one uncounted
  /// fan-out: it marks the listeners it holds instead of counting them, which costs no atomic
  /// read-modify-write per listener. A fan-out that overlaps another counts each hold with its
  /// member. Either way a later fan-out tells a listener that only fan-outs still hold from a live
  /// one, and leaves it out instead of holding it once more. The entries live in a buffer reused by
  /// the next fan-out of the same snapshot, so a fan-out allocates nothing once the set has settled.
  class NRX_EXPORT FanOut {
   public:
    /// One listener of the fan-out and the hold it is counted or marked in.
    struct Entry {
      /// The listener, held strongly; absent once handed over with `take`.
      nrx::Ref<NSObject> listener;
      /// The member's hold.
      Hold* hold;
    };
    /// Lets go of the hold of entry `i` when it goes out of scope: declared after the reference
    /// that `take` handed over, it runs before that reference lets go.
    class Passed {
     public:
      /// Guards entry `i` of `fanOut`.
      Passed(const FanOut& fanOut, std::size_t i)
          : hold_((*fanOut.entries_)[i].hold), solo_(fanOut.solo_) {}
      ~Passed() { letGo(*hold_, solo_); }
      Passed(const Passed&) = delete;
      Passed& operator=(const Passed&) = delete;

     private:
      Hold* hold_;
      bool solo_;
    };

    /// Takes one fan-out's hold off `hold`: unmarks it for the uncounted fan-out (`solo`), else
    /// counts it out (count down by one and generation up by one, in one step).
    static void letGo(Hold& hold, bool solo) {
      if (solo) {
        hold.soloHeld.store(false, std::memory_order_release);
      } else {
        hold.word.fetch_add((std::uint64_t{1} << 32) - 1);
      }
    }

    FanOut() = default;
    /// Takes over the other fan-out's holds.
    FanOut(FanOut&& other) noexcept;
    FanOut& operator=(FanOut&&) = delete;
    ~FanOut();
    /// The number of listeners.
    std::size_t size() const { return entries_ == nullptr ? 0 : entries_->size(); }
    /// Listener `i`, borrowed; absent after `take(i)`.
    NSObject* object(std::size_t i) const { return (*entries_)[i].listener.get(); }
    /// Listener `i`'s reference, borrowed; absent after `take(i)`.
    const nrx::Ref<NSObject>& at(std::size_t i) const { return (*entries_)[i].listener; }
    /// Hands the fan-out's reference to listener `i` over; guard it with a `Passed` made right
    /// after, which keeps the listener held until the caller lets go.
    nrx::Ref<NSObject> take(std::size_t i) { return std::move((*entries_)[i].listener); }

   private:
    friend class NEventListenerList;
    std::shared_ptr<const Shared> source_;
    std::vector<Entry>* entries_ = nullptr;
    bool solo_ = false;  // the list's one uncounted fan-out
  };

  /// The live listeners of a snapshot, held strongly (the snapshot a fan-out runs over).
  FanOut liveMembers() const;

  const bool silentWhenEmpty_;
  /// Guards `set_` (and only it). Never held while a listener or callable runs.
  mutable std::mutex lock_;
  const std::unique_ptr<Set> set_;
};

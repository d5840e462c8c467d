// SPDX-License-Identifier: MIT
// The main queue and the host thread that serves it.
//
// As on the platform, the process's main thread counts as running the main queue whenever it runs
// no other queue: a frame naming the main queue lies at the bottom of its stack of frames, put
// there when the library is loaded (or, for a library loaded by another thread, when the main
// thread first asks for the main queue). So tags of the main queue are found there,
// `NRXDispatchQueue::main()`'s run operations run at once, and a dispatch_sync onto the main queue
// from the main thread stops the process with a diagnostic instead of waiting for itself.
//
// The main queue is a serial queue whose drain token goes to the server below instead of a target:
// `scheduled_` set means the queue's ownership waits for a host thread. A thread that serves the
// main queue (dispatch_main, dispatch_main_queue_run_until, dispatch_main_queue_drain) first
// becomes the only server (`serving_`), then takes the token and drains what was counted when it
// began; work added meanwhile hands the token back for the next round. The main queue is never run
// inline by dispatch_sync: its tasks run only on a thread the host lends it.
#include <NRFoundation/platform/Dispatch.h>

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "object/NeverDestroyed.h"
#include "platform/dispatch/Queue.h"

namespace nrx::platform {
namespace dispatch_detail {
namespace {

class MainQueue final : public SerialQueue {
 public:
  MainQueue() : SerialQueue("nrx.main-thread", Kind::kMain) {}
  bool tryAcquire(bool) noexcept override { return false; }

 protected:
  void schedule() noexcept override { mainQueueHasWork(); }
};

class MainServer {
 public:
  static MainServer& instance() noexcept {
    static nrx::NeverDestroyed<MainServer> server;  // never destroyed, like the queue
    return server.get();
  }

  const dispatch_queue_t& handle() const noexcept { return handle_; }

  void signal() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scheduled_ = true;
    }
    cv_.notify_all();
    const int fd = eventFd_.load(std::memory_order_acquire);
    if (fd >= 0) {
      const std::uint64_t one = 1;
      ssize_t written;
      do {
        written = ::write(fd, &one, sizeof(one));
      } while (written < 0 && errno == EINTR);
    }
  }

  // Whether the calling thread is serving the main queue (it runs a main-queue task).
  static bool servingOnThisThread() noexcept { return tlsServing; }

  // One round: drains what is pending if no other thread is serving. Returns items run.
  std::size_t drain() noexcept {
    if (tlsServing || serving_.exchange(true, std::memory_order_acquire)) return 0;
    tlsServing = true;
    clearEventFd();
    bool owned;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      owned = scheduled_;
      scheduled_ = false;
    }
    const std::size_t ran = owned ? queue_->drain(0) : 0;
    tlsServing = false;
    serving_.store(false, std::memory_order_release);
    if (owned) cv_.notify_all();  // a thread waiting in runUntil may serve the next round
    return ran;
  }

  std::size_t runUntil(dispatch_time_t deadline) noexcept {
    if (tlsServing) return 0;
    std::size_t ran = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] { return scheduled_ && !serving_.load(std::memory_order_acquire); };
        if (deadline == DISPATCH_TIME_FOREVER) {
          cv_.wait(lock, ready);
        } else {
          const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
          if (!cv_.wait_until(lock, until, ready)) return ran;
        }
      }
      ran += drain();
    }
  }

  int eventFd() noexcept {
    std::call_once(eventFdOnce_, [this] {
      eventFd_.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_release);
      // Work that arrived before the descriptor existed must still make it readable.
      bool pending;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = scheduled_;
      }
      if (pending) signal();
    });
    return eventFd_.load(std::memory_order_acquire);
  }

 private:
  friend class nrx::NeverDestroyed<MainServer>;
  MainServer() : queue_(new MainQueue) {
    handle_ = dispatch_queue_t(queue_, [](DispatchQueue*) {});
    queue_->handle_ = handle_;
  }

  void clearEventFd() noexcept {
    const int fd = eventFd_.load(std::memory_order_acquire);
    if (fd < 0) return;
    std::uint64_t value;
    while (::read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
    }
  }

  static thread_local bool tlsServing;

  MainQueue* const queue_;
  dispatch_queue_t handle_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool scheduled_ = false;  // under mutex_
  std::atomic<bool> serving_{false};
  std::once_flag eventFdOnce_;
  std::atomic<int> eventFd_{-1};
};

thread_local bool MainServer::tlsServing = false;

// The bottom frame of the process's main thread; only that thread reads or writes it.
Frame gMainThreadFrame{nullptr, nullptr, false};
std::atomic<bool> gMainThreadAdopted{false};

bool onProcessMainThread() noexcept {
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

// Puts the main-queue frame under the main thread's frames, once; from any other thread, nothing.
void adoptMainThread() noexcept {
  if (gMainThreadAdopted.load(std::memory_order_acquire) || !onProcessMainThread()) return;
  Frame*& top = currentFrame();
  if (top != nullptr) return;  // inside a queue's work: adopted when it has returned
  gMainThreadFrame.queue = MainServer::instance().handle().get();
  top = &gMainThreadFrame;
  gMainThreadAdopted.store(true, std::memory_order_release);
}

[[maybe_unused]] const bool kMainThreadAdoptedAtLoad = (adoptMainThread(), true);

}  // namespace

void mainQueueHasWork() noexcept {
  MainServer::instance().signal();
}

}  // namespace dispatch_detail

using dispatch_detail::MainServer;

const dispatch_queue_t& dispatch_get_main_queue() noexcept {
  dispatch_detail::adoptMainThread();
  return MainServer::instance().handle();
}

void dispatch_main() {
  if (MainServer::servingOnThisThread()) {
    dispatch_detail::fatal("dispatch_main called from a task of the main queue");
  }
  for (;;) MainServer::instance().runUntil(DISPATCH_TIME_FOREVER);
}

std::size_t dispatch_main_queue_drain() {
  return MainServer::instance().drain();
}

std::size_t dispatch_main_queue_run_until(dispatch_time_t deadline) {
  if (deadline == DISPATCH_TIME_NOW) return dispatch_main_queue_drain();
  return MainServer::instance().runUntil(deadline);
}

int dispatch_main_queue_get_fd() {
  return MainServer::instance().eventFd();
}

}  // namespace nrx::platform

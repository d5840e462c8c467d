// SPDX-License-Identifier: MIT
// Work items come from the item cache, not from malloc, once the cache is warm: a burst of a
// million tasks on a serial queue, the second of two, allocates nothing per task.
//
// The test counts every malloc of the process while the burst runs, by interposing malloc in this
// executable (glibc's own stays reachable as __libc_malloc). Sanitizer runtimes interpose malloc
// themselves, and AddressSanitizer builds bypass the cache on purpose: there the test is skipped.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define NRX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NRX_TEST_SANITIZED 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> mallocs{0};
}  // namespace

#if !defined(NRX_TEST_SANITIZED) && defined(__GLIBC__)
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#define NRX_TEST_COUNTS_MALLOC 1
#endif

using namespace nrx::platform;

namespace {

constexpr int kBurst = 1000000;

// Submits kBurst empty tasks to `queue` and waits until the last has run. With `held`, the queue
// runs none of them until all are submitted: the largest backlog a burst can leave.
void burst(const dispatch_queue_t& queue, bool held = false) {
  std::atomic<bool> go{!held};
  dispatch_async(queue, [&go] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
  });
  for (int i = 0; i < kBurst; ++i) dispatch_async(queue, [] {});
  go.store(true, std::memory_order_release);
  std::atomic<bool> done{false};
  dispatch_async(queue, [&done] { done.store(true, std::memory_order_release); });
  while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
}

TEST(ItemCache, AWarmBurstDoesNotAllocatePerTask) {
#if !defined(NRX_TEST_COUNTS_MALLOC)
  GTEST_SKIP() << "malloc cannot be counted in this build";
#else
  auto queue = dispatch_queue_create("test.burst", DISPATCH_QUEUE_SERIAL);
  burst(queue, /*held=*/true);  // warms the cache up to the largest backlog a burst can leave
  mallocs.store(0);
  counting.store(true);
  burst(queue);
  counting.store(false);
  // A handful of magazines may still change hands through malloc; one allocation per thousand
  // tasks would already be a regression.
  EXPECT_LT(mallocs.load(), static_cast<std::size_t>(kBurst / 1000)) << "mallocs in a warm burst";
  // The counter sees the allocator at all: a task too large to be stored in place is allocated.
  mallocs.store(0);
  counting.store(true);
  struct Large {
    char bytes[DispatchTask::kInlineSize + 1];
    void operator()() const {}
  };
  dispatch_sync(queue, Large{});
  counting.store(false);
  EXPECT_GE(mallocs.load(), 1u);
#endif
}

}  // namespace

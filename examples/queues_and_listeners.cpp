// SPDX-License-Identifier: MIT
// Queues and listener lists: a serial queue wrapper that never waits for itself, and a weak
// multicast list that fans a call out to every live listener.
#include <NRFoundation/NRFoundation.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Any class of the object model can be a listener; the typed `invoke<T>` reaches those that are T.
class DownloadObserver : public NSObject {
  NRX_OBJECT(DownloadObserver, NSObject)

 public:
  explicit DownloadObserver(std::string name) : name_(std::move(name)) {}
  void finished(const std::string& file) {
    std::printf("  %s saw %s finish\n", name_.c_str(), file.c_str());
    ++calls;
  }
  std::string name_;
  int calls = 0;
};

}  // namespace

int main() {
  // A serial queue: work runs one task at a time, in order. runSync from inside the queue runs at
  // once instead of deadlocking; runAsync queues after the current task.
  auto queue = NRXDispatchQueue::serialQueueWithDesc("example.worker", nullptr);
  std::vector<std::string> order;
  queue->runSync([&] {
    order.push_back("outer");
    queue->runSync([&] { order.push_back("nested runSync"); });
    queue->runAsync([&] { order.push_back("runAsync"); });
  });
  queue->runSync([] {});  // waits for the runAsync above
  std::printf("queue %s ran:", queue->name()->UTF8String());
  for (const auto& step : order) std::printf(" [%s]", step.c_str());
  std::printf("\n");

  // Work on the shared global queue, waited for with runSync.
  std::atomic<int> sum{0};
  for (int i = 1; i <= 10; ++i) NRXDispatchQueue::global()->runAsync([&sum, i] { sum += i; });
  NRXDispatchQueue::global()->runSync([] {});

  // A listener list holds its listeners weakly: a listener that goes away is simply not called.
  auto listeners = NEventListenerList::init();
  auto ui = std::make_shared<DownloadObserver>("ui");
  auto stats = std::make_shared<DownloadObserver>("stats");
  listeners->addListener(ui);
  listeners->addListener(stats);
  listeners->invoke<DownloadObserver>(
      [](const nrx::Ref<DownloadObserver>& o) { o->finished("a.zip"); });
  stats.reset();  // no removeListener needed
  listeners->invoke<DownloadObserver>(
      [](const nrx::Ref<DownloadObserver>& o) { o->finished("b.zip"); });

  const bool ok =
      order == std::vector<std::string>{"outer", "nested runSync", "runAsync"} && ui->calls == 2;
  std::printf("listener 'ui' was called %d times\n", ui->calls);
  return ok ? 0 : 1;
}

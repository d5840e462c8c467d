// SPDX-License-Identifier: MIT
// Device facts and memory pressure: what the machine is and has, and a listener told when the
// system runs short of memory.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <future>

namespace {

// A memory-pressure listener: a cache that would drop its contents under pressure.
class Cache : public NRXMemoryMonitorDelegate<Cache> {
  NRX_OBJECT_WITH_METHODS(Cache, NRXMemoryMonitorDelegate<Cache>)

 public:
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, NRXMemoryState state) {
    std::printf("memory state is now %lld: the cache empties itself\n",
                static_cast<long long>(state));
    if (state == NRXMemoryStateCritical) critical.set_value();
  }
  std::promise<void> critical;
};

}  // namespace

int main() {
  auto device = UIDevice::currentDevice();
  std::printf("model:           %s\n", device->nrx_modelName()->UTF8String());
  std::printf("platform string: %s\n", device->nrx_nerioPlatformString()->UTF8String());
  std::printf("memory:          %llu MiB in all, %llu MiB used by this process\n",
              static_cast<unsigned long long>(device->totalMemory() >> 20),
              static_cast<unsigned long long>(device->nrx_usedMemory() >> 20));
  auto freeDisk = device->freeDiskSpace();
  std::printf("free disk:       %lld MiB\n", freeDisk ? freeDisk->longLongValue() >> 20 : -1LL);
  auto address = device->getIPAddress();
  std::printf("IP address:      %s\n", address ? address->UTF8String() : "(none)");

  // The monitor reads Linux pressure-stall information; listeners run on its queue.
  auto monitor = NRXMemoryMonitor::init();
  auto cache = std::make_shared<Cache>();
  monitor->addDelegate(cache);
  std::printf("memory state now: %lld\n", static_cast<long long>(monitor->osCurrentState()));
  // Pretend the system reported critical pressure (a hook meant for tests and demonstrations).
  auto critical = cache->critical.get_future();
  nrx::platform::dispatch_memorypressure_inject(nrx::platform::DISPATCH_MEMORYPRESSURE_CRITICAL);
  const bool told = critical.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  return told && device->totalMemory() > 0 ? 0 : 1;
}

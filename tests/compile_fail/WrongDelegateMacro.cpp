// SPDX-License-Identifier: MIT
// Host mistakes with a delegate interface that must not compile. NRX_CASE picks one; case 0 is the
// right declaration and must compile, so that the others fail for their own reason.
#include <NRFoundation/Logging.h>
#include <NRFoundation/SystemInfo.h>

#include <memory>

#if NRX_CASE == 0
// Right: the logger's and the memory monitor's delegates, each declared with its methods.
class Observer : public NRXOSLoggerDelegate<Observer> {
  NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)

 public:
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&, NRXOSLogType) {}
};
class Cache : public NRXMemoryMonitorDelegate<Cache> {
  NRX_OBJECT_WITH_METHODS(Cache, NRXMemoryMonitorDelegate<Cache>)

 public:
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, NRXMemoryState) {}
};
#elif NRX_CASE == 1
// Wrong: the logger's delegate declared with NRX_OBJECT, whose class record never registers the
// operations (the host would receive nothing).
class Observer : public NRXOSLoggerDelegate<Observer> {
  NRX_OBJECT(Observer, NRXOSLoggerDelegate<Observer>)

 public:
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&, NRXOSLogType) {}
};
class Cache : public NRXMemoryMonitorDelegate<Cache> {
  NRX_OBJECT_WITH_METHODS(Cache, NRXMemoryMonitorDelegate<Cache>)
};
#elif NRX_CASE == 2
// Wrong: the memory monitor's delegate declared with NRX_OBJECT.
class Observer : public NRXOSLoggerDelegate<Observer> {
  NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)
};
class Cache : public NRXMemoryMonitorDelegate<Cache> {
  NRX_OBJECT(Cache, NRXMemoryMonitorDelegate<Cache>)

 public:
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, NRXMemoryState) {}
};
#elif NRX_CASE == 3
// Wrong: the memory monitor's operation with the state as a plain int.
class Observer : public NRXOSLoggerDelegate<Observer> {
  NRX_OBJECT_WITH_METHODS(Observer, NRXOSLoggerDelegate<Observer>)
};
class Cache : public NRXMemoryMonitorDelegate<Cache> {
  NRX_OBJECT_WITH_METHODS(Cache, NRXMemoryMonitorDelegate<Cache>)

 public:
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, int) {}
};
#endif

int main() {
  auto observer = std::make_shared<Observer>();
  auto cache = std::make_shared<Cache>();
  return observer && cache ? 0 : 1;
}

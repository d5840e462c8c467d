// SPDX-License-Identifier: MIT
// A host makes the library's objects through their factories only: a keyed constructor cannot be
// called without the library's key, and a constructor kept for subclasses is protected. NRX_CASE
// picks one mistake; case 0 uses the factories and a subclass, and must compile.
#include <NRFoundation/Concurrency.h>
#include <NRFoundation/Containers.h>
#include <NRFoundation/SystemInfo.h>

#include <memory>

#if NRX_CASE == 0
// Right: the factories, and a subclass that builds its base through the protected constructor.
class QuietDevice : public UIDevice {
 public:
  QuietDevice() = default;
};
int main() {
  auto array = NSMutableArray::array();
  auto text = NSString::stringWithString("text");
  auto queue = NRXDispatchQueue::main();
  auto list = NEventListenerList::init();
  auto device = std::make_shared<QuietDevice>();
  return array && text && queue && list && device ? 0 : 1;
}
#elif NRX_CASE == 1
// Wrong: a key made by the host.
int main() {
  auto text = std::make_shared<NSString>(nrx::Passkey{}, "text");
  return text ? 0 : 1;
}
#elif NRX_CASE == 2
// Wrong: a key made by copy-list-initialisation.
int main() {
  auto box = std::make_shared<NRXWeakBox>(nrx::Passkey({}), nullptr, 0);
  NRXWeakBox onStack({}, nullptr, 0);
  return box ? 0 : 1;
}
#elif NRX_CASE == 3
// Wrong: a keyed class made without the key (the value classes have no other constructor).
int main() {
  auto array = std::make_shared<NSMutableArray>();
  return array ? 0 : 1;
}
#elif NRX_CASE == 4
// Wrong: a subclassable class made directly through the constructor kept for its subclasses.
int main() {
  auto strategy = std::make_shared<NRXCacheLRUStrategy>(std::uint64_t{16});
  return strategy ? 0 : 1;
}
#endif

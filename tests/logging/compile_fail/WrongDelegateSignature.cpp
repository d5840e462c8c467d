// SPDX-License-Identifier: MIT
// Logger delegates whose operations are declared with other parameter types than the interface's.
// Each NRX_CASE must fail to compile with a message naming the expected declaration; case 0 is the
// correct declaration and must compile.
#include <NRFoundation/Logging.h>

class Host : public NRXOSLoggerDelegate<Host> {
  NRX_OBJECT_WITH_METHODS(Host, NRXOSLoggerDelegate<Host>)

 public:
#if NRX_CASE == 0
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&, NRXOSLogType) {}
#elif NRX_CASE == 1
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&, int) {}
#elif NRX_CASE == 2
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSObject>&, NRXOSLogType) {}
#elif NRX_CASE == 3
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&,
              const nrx::Ref<NRXOSSignpostID>&, float, const nrx::Ref<NRXOSContext>&,
              const nrx::Ref<NRXOSContext>&) {}
#endif
};

int main() {
  auto host = std::make_shared<Host>();
  return host->respondsToSelector("logger:sendMessage:type:") ? 0 : 1;
}

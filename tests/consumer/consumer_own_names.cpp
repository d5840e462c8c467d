// SPDX-License-Identifier: MIT
// A host with helper names of its own (`Ref`, `WeakRef`, `NSSTR`, `nrx_cast`, `nrx_isEqual`,
// `NSStringArg`): it switches the library's global aliases off and spells the library's names in
// namespace nrx.
#define NRX_NO_GLOBAL_ALIASES
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <string>

template <class T>
struct Ref {
  T value;
};
template <class T>
struct WeakRef {};
inline std::string NSSTR(const char* text) {
  return text;
}
struct NSStringArg {};
inline bool nrx_isEqual(int a, int b) {
  return a == b;
}
template <class T, class U>
T nrx_cast(U value) {
  return static_cast<T>(value);
}

int main() {
  const Ref<int> mine{nrx_cast<int>(2.5)};
  const nrx::Ref<NSString> theirs = nrx::NSSTR("text");
  const nrx::Ref<NSObject> object = theirs;
  if (nrx::nrx_cast<NSString>(object) != theirs || mine.value != 2) return 1;
  if (!nrx::nrx_isEqual(object.get(), theirs.get()) || !nrx_isEqual(1, 1)) return 1;
  std::printf("consumer with its own names linked %s\n",
              (NSSTR("and ") + theirs->UTF8String()).c_str());
  return 0;
}

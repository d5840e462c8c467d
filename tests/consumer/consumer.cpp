// A program outside the tree, built against the installed library.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>

int main() {
  if (NRFoundationVersionNumber != 1.0) return 1;
  std::printf("consumer linked NRFoundation %.1f\n", NRFoundationVersionNumber);
  return 0;
}

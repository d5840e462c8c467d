// SPDX-License-Identifier: MIT
// Compiled with -std=c++17: the headers must stop with one message that names the fix.
#include <NRFoundation/NRFoundation.h>

int main() {
  return 0;
}

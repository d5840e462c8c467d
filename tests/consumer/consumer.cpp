// A program outside the tree, built against the installed library.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>

int main() {
  if (NRFoundationVersionNumber != 1.0) return 1;
  auto text = NSString::stringWithFormat("%@ %.1f", NSSTR("NRFoundation"), NRFoundationVersionNumber);
  std::printf("consumer linked %s\n", text->UTF8String());
  return text->length() == 16 ? 0 : 1;
}

// SPDX-License-Identifier: MIT
/* Stands in for the UI framework image in the runtime-warning tests: only its file name matters. */
int nrx_test_swiftui_marker(void) {
  return 42;
}

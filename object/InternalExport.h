// SPDX-License-Identifier: MIT
// Marks an internal function that tests and fuzzers call directly (a pure step such as a header
// strip or an append plan). Such a function is declared in an internal header, never an installed
// one; the installed library's version script keeps its symbol local, and only the library that the
// test programs link against exports it.
#pragma once

#define NRX_INTERNAL_API __attribute__((visibility("default")))

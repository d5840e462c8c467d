// The parts of the `nrx tour` command that live in files of their own.
#pragma once

/// Shows the LRU cache: eviction by least recent push, weights, and a second tier catching what the
/// first one lets go. Prints to standard output.
void tourCache();

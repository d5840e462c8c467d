// SPDX-License-Identifier: MIT
// The parts of the `nrx tour` command that live in files of their own.
#pragma once

#include <string_view>

/// Shows the LRU cache: eviction by least recent push, weights, and a second tier catching what the
/// first one lets go. Prints to standard output.
void tourCache();

/// Shows the object model: type-checked formatting, UTF-16 lengths, dictionary keys across number
/// kinds, and a message send that falls through to the forwarding hook.
void tourObjects();

/// Shows queues that never wait for themselves: a serial wrapper's nested runSync, tryRunSync and
/// runAsync, and the shared global wrapper.
void tourQueues();

/// `nrx log SUBCOMMAND ...`: writes, lists, shows and follows socket logs. argv[0] is the
/// subcommand.
int logCommand(int argc, char** argv);

/// `nrx json ...` and `nrx archive ...` (`command` is "json" or "archive"); argv[0] is the action.
int dataCommand(std::string_view command, int argc, char** argv);

/// Shows a logger: prefix and call-site context, a delegate receiving the composed text, and the
/// report of a timed interval.
void tourLogging();

/// Shows socket logs: lines written, synchronised and read back, in a scratch folder.
void tourFileLogs();

/// Shows device facts and the memory monitor's state.
void tourDevice();

/// Shows digests of text and bytes, SipHash, and an RSA round trip with a key made on the spot.
void tourCrypto();

/// Shows JSON read and written, typed accessors, and a keyed archive's round trip.
void tourData();

/// `nrx device [--json]`: prints every fact of the device as aligned text or as JSON.
int deviceCommand(int argc, char** argv);
/// `nrx hash|rsa|random ...`: digests, RSA encryption and random bytes. argv[0] is the first
/// argument after the command.
int cryptoCommand(const char* command, int argc, char** argv);

/// `nrx trace summary FILE [--json]`: per interval name, count, total, median, p99 and maximum
/// duration. argv[0] is the action.
int traceCommand(int argc, char** argv);

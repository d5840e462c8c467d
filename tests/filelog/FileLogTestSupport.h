// SPDX-License-Identifier: MIT
// What the file-log tests share: the scratch folder and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// The scratch folder of this test process (shared with its child processes).
const std::string& fileLogScratchRoot();

/// The whole content of the file at `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

/// Replaces the content of the file at `path` with `content`, creating it when missing.
void writeFile(const std::string& path, const std::string& content);

/// A gzip stream that inflates to `mebibytes` MiB of zeros from about a thousandth of that. It has
/// no end, so only a reader that stops at its bound answers before running out of memory.
std::string gzipBomb(int mebibytes);

/// Starts this test binary again, running only `test`, with `env` ("NAME=value") added to the
/// environment (inherited variables starting with NRX_FILELOG_ other than the scratch folder are
/// left out), `readyWrite` as its descriptor 3 and `releaseRead` (unless -1) as its descriptor 4.
/// Everything is prepared before fork: only dup2 and execve run in the child.
pid_t spawnTestChild(const std::string& test, const std::vector<std::string>& env, int readyWrite,
                     int releaseRead = -1);

// What the file-log tests share: the scratch folder and whole-file reads and writes.
#pragma once

#include <string>

/// The scratch folder of this test process (shared with its child processes).
const std::string& fileLogScratchRoot();

/// The whole content of the file at `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

/// Replaces the content of the file at `path` with `content`, creating it when missing.
void writeFile(const std::string& path, const std::string& content);

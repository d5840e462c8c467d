// SPDX-License-Identifier: MIT
// Shared helpers of the unified log tests.
#pragma once

#include <NRFoundation/platform/OSLog.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

namespace oslog_test {

using namespace nrx::platform;

inline constexpr os_log_type_t kAllTypes[] = {
    OS_LOG_TYPE_DEFAULT, OS_LOG_TYPE_INFO, OS_LOG_TYPE_DEBUG, OS_LOG_TYPE_ERROR, OS_LOG_TYPE_FAULT};

// Routes records to a capturing sink for the duration of a test and restores the previous sink,
// and detaches any signpost recorder the test attached.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = setLogSink(sink_); }
  void TearDown() override {
    setLogSink(previous_);
    detachSignpostRecorder();
  }

  std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
  std::shared_ptr<LogSink> previous_;
};

inline std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Index of the loaded libNRFoundation in the image list, or -1.
inline int libraryImageIndex() {
  for (std::uint32_t i = 0; i < _dyld_image_count(); ++i) {
    const char* name = _dyld_get_image_name(i);
    if (name && std::string(name).find("libNRFoundation.so") != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Sends everything written to standard error into a temporary file until `finish` is called.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    if (saved_ >= 0) finish();
    std::fclose(file_);
  }

  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
    return text;
  }

 private:
  FILE* file_;
  int saved_ = -1;
};

}  // namespace oslog_test

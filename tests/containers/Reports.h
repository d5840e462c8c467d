// SPDX-License-Identifier: MIT
// A fixture for container tests: assertions on, and every weak failure's description recorded.
#pragma once

#include <NRFoundation/Contracts.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nrx::test {

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NRXIsDebuggerAttached()) GTEST_SKIP() << "weak failures would stop in the debugger";
    NRXEnableAssertion();
    NRXAssertionHandler::shared()->setObserver(
        [this](const Ref<NSString>& description) { reports_.emplace_back(description->utf8()); });
  }
  void TearDown() override {
    if (auto handler = NRXAssertionHandler::shared()) handler->setObserver(nullptr);
  }

  /// The descriptions reported since the last call, which clears them.
  std::vector<std::string> takeReports() { return std::exchange(reports_, {}); }

  std::vector<std::string> reports_;
};

}  // namespace nrx::test

// SPDX-License-Identifier: MIT
// nrx's JSON text without a document: the check decides as the reader does, and the printer that
// works straight from the text prints what the document's writers print.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_text.h"

namespace {

// Collects the inline texts, accepted and refused ones, plus every file in the two test-data
// folders.
std::vector<std::string> texts() {
  std::vector<std::string> all = {
      "1",
      " \"a string\" ",
      "[]",
      "{ \t}",
      "[ [ ] , { } , [ 1 ] ]",
      R"({"b": 1, "a": {"d": [1, 2.50, "\u00e9"], "c": null}, "b": 2})",
      R"(["quote \" and backslash \\", "\\", "\"", "a,b:c]d}e", -0.5e+10, true, false])",
      "\r\n{\"k\"\n:\n[\n]\n}\r\n",
      std::string(600, '[') + std::string(600, ']'),  // too deep: refused by both
      std::string(500, '[') + "0" + std::string(500, ']'),
      "[1,]",
      "{\"a\" 1}",
      "[\"unterminated",
      "",
  };
  // The order of the folder listing does not matter, since each text is checked on its own.
  for (const char* folder : {"jsonchecker", "roundtrip"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(NRX_JSON_TEST_DATA) / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      all.push_back(text.str());
    }
  }
  return all;
}

// Gathers every chunk the writer receives; the writer returns true to ask for more, and reformat
// must report success.
std::string reformatted(const std::string& text, bool indent) {
  std::string out;
  EXPECT_TRUE(nrx::json_text::reformat(text, indent, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  }));
  return out;
}

TEST(JsonText, CheckAndPrintFromTheTextAgreeWithTheDocument) {
  int accepted = 0;
  for (const std::string& text : texts()) {
    SCOPED_TRACE(text.substr(0, 60));
    nrx::json_text::Fault readFault, checkFault;
    const auto value = nrx::json_text::read(text, &readFault);
    // Check and read must agree on accepting or refusing; ASSERT stops at the first disagreement.
    ASSERT_EQ(nrx::json_text::check(text, &checkFault), value != nullptr);
    if (!value) {
      // A refusal must name the same offset and reason in both.
      EXPECT_EQ(checkFault.offset, readFault.offset);
      EXPECT_EQ(checkFault.reason, readFault.reason);
      continue;
    }
    ++accepted;
    EXPECT_EQ(reformatted(text, false), nrx::json_text::minified(*value));
    EXPECT_EQ(reformatted(text, true), nrx::json_text::pretty(*value));
  }
  // At least 10 accepted texts make sure the printing comparisons really ran.
  EXPECT_GE(accepted, 10);
}

TEST(JsonText, PrintingFromTheTextComesInChunksAndStopsWhenTheWriterFails) {
  std::string big = "[";
  // Builds an array of 40000 strings "0", "1" and so on, with a comma before each one except the
  // first.
  for (int i = 0; i < 40000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  ASSERT_TRUE(nrx::json_text::check(big, nullptr));
  std::vector<std::size_t> sizes;
  std::string out;
  ASSERT_TRUE(nrx::json_text::reformat(big, true, [&](std::string_view chunk) {
    sizes.push_back(chunk.size());
    out.append(chunk);
    return true;
  }));
  EXPECT_GT(sizes.size(), 1u);
  // There must be more than one chunk, and each stays within 80 × 1024 = 81920 bytes.
  for (std::size_t size : sizes) EXPECT_LE(size, 80u * 1024);
  EXPECT_EQ(out, nrx::json_text::pretty(*nrx::json_text::read(big, nullptr)));
  int calls = 0;
  // A writer that fails stops the printing at once: exactly one call, and reformat returns false.
  EXPECT_FALSE(nrx::json_text::reformat(big, true, [&](std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace

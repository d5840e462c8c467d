// SPDX-License-Identifier: MIT
// JSON reading of outside text (nrx::readJSON, NRXJSON::parse) and writing back (nrx::writeJSON,
// NRXJSON::stringify).
//
// Oracles: simdjson decides which texts are JSON (leaving out numbers that simdjson refuses, since
// the reader keeps integers beyond 64 bits as decimal numbers, and nesting deeper than
// kNRXJSONMaxDepth); what is read writes back to text that reads as an equal value and writes again
// to the same text, compact or pretty-printed.
#include <NRFoundation/util/JSON.h>

#include "FuzzSupport.h"

#include <simdjson.h>

#include <string>

namespace {

// The nesting depth of a simdjson value: 0 for a scalar, 1 for an empty array or object.
std::size_t depthOf(simdjson::dom::element e) {
  std::size_t deepest = 0;
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (!e.get_array().get(array)) {
    for (simdjson::dom::element child : array) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
  }
  if (!e.get_object().get(object)) {
    for (auto field : object) deepest = std::max(deepest, depthOf(field.value));
    return deepest + 1;
  }
  return 0;
}

bool pointsHaveDigits(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (inString) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        inString = false;
      }
    } else if (text[i] == '"') {
      inString = true;
    } else if (text[i] == '.' &&
               (i == 0 || !digit(text[i - 1]) || i + 1 == text.size() || !digit(text[i + 1]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Ref<NSObject> value = nrx::readJSON(text, /*allowFragments=*/true).valueOr(nullptr);

  static simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(padded).get(root);
  const bool decided = error != simdjson::NUMBER_ERROR && error != simdjson::DEPTH_ERROR &&
                       (error || depthOf(root) <= kNRXJSONMaxDepth);
  if (decided) FUZZ_CHECK_EQ(value != nullptr, !error);
  // Numbers simdjson declines are the reader's own to judge: a full stop outside strings must be
  // followed by a digit and preceded by one, whatever the number's size.
  if (value && error == simdjson::NUMBER_ERROR) FUZZ_CHECK(pointsHaveDigits(text));

  // Checking without making objects agrees with reading.
  FUZZ_CHECK_EQ(nrx::validateJSON(text, true).ok(), value != nullptr);
  FUZZ_CHECK_EQ(nrx::validateJSON(text, false).ok(),
                value != nullptr && (nrx_cast<NSArray>(value) || nrx_cast<NSDictionary>(value)));

  // Without fragments only an array or an object is taken; NRXJSON::parse reads a string's text.
  Ref<NSObject> strict = nrx::readJSON(text, false).valueOr(nullptr);
  FUZZ_CHECK_EQ(strict != nullptr,
                value != nullptr && (nrx_cast<NSArray>(value) || nrx_cast<NSDictionary>(value)));
  if (Ref<NSString> string = NSString::stringWithUTF8Bytes(data, size); string && size > 0) {
    Ref<NSObject> parsed = NRXJSON::parse(string);
    FUZZ_CHECK_EQ(parsed != nullptr, strict != nullptr);
    if (parsed) FUZZ_CHECK(parsed->isEqual(strict));
  }
  if (!value) return 0;

  for (std::uint64_t options :
       {NRXJSONWritingFragmentsAllowed | NRXJSONWritingSortedKeys,
        NRXJSONWritingFragmentsAllowed | NRXJSONWritingSortedKeys | NRXJSONWritingPrettyPrinted |
            NRXJSONWritingWithoutEscapingSlashes}) {
    nrx::Result<std::string> written = nrx::writeJSON(value, options);
    FUZZ_CHECK(written.ok());
    Ref<NSObject> back = nrx::readJSON(*written, true).valueOr(nullptr);
    if (!back) nrx::fuzz::dumpText("written", *written);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(back->isEqual(value));
    nrx::Result<std::string> again = nrx::writeJSON(back, options);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK_EQ(*again, *written);
    // What is written is JSON by simdjson's judgement too (big integers aside).
    simdjson::padded_string out(*written);
    simdjson::error_code outError = parser.parse(out).error();
    FUZZ_CHECK(!outError || outError == simdjson::NUMBER_ERROR);
  }
  // The platform's entry point writes arrays and dictionaries only.
  Ref<NSString> stringified = NRXJSON::stringify(value);
  FUZZ_CHECK_EQ(stringified != nullptr, strict != nullptr);
  return 0;
}

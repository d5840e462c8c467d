// SPDX-License-Identifier: MIT
#include "util/NumberScan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace nrx::util {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The power of ten of the first significant digit of an unsigned decimal number (digits, an
// optional full stop, an optional exponent), saturated far beyond the doubles' range: negative for
// a value below 1, whether the smallness comes from zeros after the point or from the exponent
// ("0.000001", "1e-7"). Only its sign matters to the caller, for a value out of the double range.
long long decimalMagnitude(std::string_view number) {
  constexpr long long kFar = 1LL << 40;
  long long magnitude = 0;
  bool significant = false, afterPoint = false;
  std::size_t i = 0;
  for (; i < number.size() && (isDigit(number[i]) || number[i] == '.'); ++i) {
    if (number[i] == '.') {
      afterPoint = true;
    } else if (!significant && number[i] != '0') {
      significant = true;
      magnitude = afterPoint ? magnitude - 1 : 0;
    } else if (significant && !afterPoint) {
      magnitude = std::min(magnitude + 1, kFar);
    } else if (!significant && afterPoint) {
      magnitude = std::max(magnitude - 1, -kFar);
    }
  }
  if (i < number.size()) {  // the exponent
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    long long exponent = 0;
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), kFar);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

ScannedNumber scanLeadingNumber(std::string_view text) {
  ScannedNumber result;
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t numberAt = i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    result.hasFractionOrExponent = true;
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return ScannedNumber{};
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
      result.hasFractionOrExponent = true;
    }
  }
  // from_chars reads the same grammar without a sign, in the C locale whatever the process's is.
  double value = 0.0;
  const auto parsed =
      std::from_chars(text.data() + numberAt, text.data() + i, value, std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Out of range: tiny values read as zero, huge ones as infinity (as strtod gives them).
    value = decimalMagnitude(text.substr(numberAt, i - numberAt)) < 0 ? 0.0 : HUGE_VAL;
  } else if (parsed.ec != std::errc() || parsed.ptr != text.data() + i) {
    return ScannedNumber{};
  }
  result.found = true;
  result.value = negative ? -value : value;
  result.length = i;
  return result;
}

}  // namespace nrx::util

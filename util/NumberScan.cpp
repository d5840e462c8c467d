#include "util/NumberScan.h"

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
    bool tiny = false;
    for (std::size_t k = numberAt; k < i; ++k) {
      if (text[k] == 'e' || text[k] == 'E') tiny = k + 1 < i && text[k + 1] == '-';
    }
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (parsed.ec != std::errc() || parsed.ptr != text.data() + i) {
    return ScannedNumber{};
  }
  result.found = true;
  result.value = negative ? -value : value;
  result.length = i;
  return result;
}

}  // namespace nrx::util

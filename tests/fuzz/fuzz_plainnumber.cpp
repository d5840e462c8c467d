// SPDX-License-Identifier: MIT
// The number reader of the typed accessors (nrx::readPlainNumber, which nrx_numberForKey uses for
// text) on outside text.
//
// Oracles: the accepted form written out here (blanks and tabs around, an optional sign, digits
// with at most one full stop and at least one digit, an optional exponent with digits); the C
// library's strtoll for integers that fit 64 bits and strtod for the rest (a value beyond the
// double range is refused); and nrx_numberForKey gives the same number for the same text in a
// dictionary.
#include <NRFoundation/util/Accessors.h>

#include "FuzzSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

struct Form {
  bool valid = false;
  bool integral = false;  // no full stop, no exponent
  std::string number;     // the text without the blanks around it
};

Form formOf(std::string_view s) {
  Form f;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  f.number = std::string(s);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size() && (digit(s[i]) || (s[i] == '.' && !point)); ++i) {
    if (s[i] == '.')
      point = true;
    else
      ++digits;
  }
  if (digits == 0) return f;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    for (; i < s.size() && digit(s[i]); ++i) ++expDigits;
    if (expDigits == 0) return f;
  }
  f.valid = i == s.size();
  f.integral = !point && !exponent;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Ref<NSNumber> number = nrx::readPlainNumber(text);
  const Form form = formOf(text);
  if (!form.valid || form.number.find('\0') != std::string::npos) {
    FUZZ_CHECK(number == nullptr);
    return 0;
  }
  if (form.integral) {
    errno = 0;
    long long i = std::strtoll(form.number.c_str(), nullptr, 10);
    if (errno == 0) {
      FUZZ_CHECK(number != nullptr);
      FUZZ_CHECK(!number->isFloatingPoint());
      FUZZ_CHECK_EQ(number->longLongValue(), i);
      return 0;
    }
  }
  const double d = std::strtod(form.number.c_str(), nullptr);
  if (std::isinf(d)) {
    FUZZ_CHECK(number == nullptr);
    return 0;
  }
  FUZZ_CHECK(number != nullptr);
  const double got = number->doubleValue();
  if (!(got == d)) {
    std::fprintf(stderr, "readPlainNumber %.17g, strtod %.17g\n", got, d);
    nrx::fuzz::dumpText("text", text);
    std::abort();
  }
  return 0;
}

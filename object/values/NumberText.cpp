// SPDX-License-Identifier: MIT
#include "object/values/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace nrx::platform::values {

// Takes the shortest round-trip digits from to_chars in scientific form (of the float when
// asFloat) and lays them out again in fixed or exponent notation.
std::string formatShortest(double value, bool asFloat) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  std::to_chars_result r =
      asFloat ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                              std::chars_format::scientific)
              : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // [-]d[.ddd]e(+|-)dd

  std::string out;
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  // The digits are gathered without the point: "1.2345e+02" yields "12345" and exponent 2.
  std::size_t e = sci.find('e', pos);
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  // The '+' of a positive exponent is stepped over, since from_chars accepts only '-'.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  // Exponent form keeps at least two exponent digits, as printf does: 1e-05, 1.5e+20.
  if (exponent < -4 || exponent >= 17) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3, giving "0." then two zeros then "123".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // 123.45 has digits "12345" and exponent 2: three integer digits, then ".45". 1500 has digits
    // "15" and exponent 3, padded to "1500".
    std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out += digits;
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, integerDigits);
      out += '.';
      out.append(digits, integerDigits);
    }
  }
  return out;
}

std::string formatG17(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

std::size_t readDouble(std::string_view text, double& out) {
  std::size_t pos = 0;
  bool plus = false;
  if (pos < text.size() && text[pos] == '+') {
    plus = true;
    ++pos;
  }
  // from_chars takes no leading '+', and a second sign after one is not a number.
  if (plus && pos < text.size() && text[pos] == '-') return 0;
  double value = 0;
  auto r = std::from_chars(text.data() + pos, text.data() + text.size(), value,
                           std::chars_format::general);
  // No number: 0 is returned and `out` is untouched, even after a consumed '+'.
  if (r.ptr == text.data() + pos) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset: an overflow reads as infinity and an underflow as zero,
    // as strtod gives them.
    std::string_view read(text.data() + pos, static_cast<std::size_t>(r.ptr - (text.data() + pos)));
    bool negative = !read.empty() && read[0] == '-';
    std::size_t e = read.find_first_of("eE");
    // Underflow is told from overflow by a '-' right after the exponent mark: "1e-999" gives 0,
    // "-1e999" gives minus infinity.
    bool tiny = e != std::string_view::npos && e + 1 < read.size() && read[e + 1] == '-';
    value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  out = value;
  // The count runs from the start of `text`, so a leading '+' is included.
  return static_cast<std::size_t>(r.ptr - text.data());
}

}  // namespace nrx::platform::values

// SPDX-License-Identifier: MIT
// The one parser of a format's conversions ("%-8.3ld" and the like), shared by the compile-time
// check of a literal format (NSString.h) and the run-time formatter, so both read a format the
// same way.
//
// `nrx::platform::detail` is not part of the API: NSString.h's templates expand to it in the
// host's code, and its names may change in any release.
#pragma once

#include <cstddef>
#include <string_view>

namespace nrx::platform::detail {

/// The conversions the formatter knows. Any other conversion character is printed as written.
inline constexpr std::string_view kFormatConversions = "@sdiuoxXfFeEgGaAcCp";

/// How a width or a precision is given.
enum class FormatAmount : unsigned char {
  kAbsent,    ///< not given
  kNumber,    ///< given as digits (a precision of "." alone is 0)
  kArgument,  ///< '*': taken from the next argument
};

/// One piece of a format: a run of literal text, an escaped "%%", or a conversion,
/// "%[n$][flags][width][.precision][length]conversion". The piece starts where the parser was asked
/// to look and ends at `end`. (Kept small: the formatter makes one per piece.)
struct FormatPiece {
  enum class Kind : unsigned char {
    kText,        ///< literal text
    kPercent,     ///< "%%": prints one '%'
    kConversion,  ///< a conversion the formatter knows
    kUnknown,     ///< an unknown conversion character: the piece is printed as written
    kUnfinished,  ///< the format ends inside a conversion: the piece is printed as written
  };
  Kind kind = Kind::kText;
  // The parts of a conversion (kConversion, kUnknown and kUnfinished); an unknown or unfinished
  // conversion still takes the arguments its '*' ask for.
  FormatAmount widthKind = FormatAmount::kAbsent;
  FormatAmount precisionKind = FormatAmount::kAbsent;
  char conversion = 0;  ///< 0 when unfinished
  int position = 0;     ///< "n$": the argument's position from 1; 0 takes the next argument
  int width = 0;
  int precision = 0;
  std::size_t end = 0;      ///< where the next piece starts
  std::string_view flags;   ///< any of "-+ #0'", as written
  std::string_view length;  ///< any of "hlqLzjt", as written
};

/// The largest number a width, precision or position is read up to (digits beyond are dropped).
inline constexpr int kFormatNumberLimit = 100000;

/// Reads digits at `i`, stopping once the value reaches kFormatNumberLimit.
constexpr int readFormatNumber(std::string_view format, std::size_t& i) {
  int value = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9' && value < kFormatNumberLimit)
    value = value * 10 + (format[i++] - '0');
  return value;
}

/// A flag character: one of "-+ #0'". (A switch: cheaper than a search, run for every conversion.)
constexpr bool isFormatFlag(char c) {
  switch (c) {
    case '-':
    case '+':
    case ' ':
    case '#':
    case '0':
    case '\'':
      return true;
    default:
      return false;
  }
}

/// A length modifier character: one of "hlqLzjt".
constexpr bool isFormatLength(char c) {
  switch (c) {
    case 'h':
    case 'l':
    case 'q':
    case 'L':
    case 'z':
    case 'j':
    case 't':
      return true;
    default:
      return false;
  }
}

/// The piece of `format` that starts at `i` (i < format.size()).
[[gnu::always_inline]] constexpr FormatPiece nextFormatPiece(std::string_view format,
                                                             std::size_t i) {
  FormatPiece piece;
  if (format[i] != '%') {
    const std::size_t end = format.find('%', i);
    piece.end = end == std::string_view::npos ? format.size() : end;
    return piece;
  }
  ++i;
  if (i < format.size() && format[i] == '%') {
    piece.kind = FormatPiece::Kind::kPercent;
    piece.end = i + 1;
    return piece;
  }
  {
    std::size_t j = i;
    const int n = readFormatNumber(format, j);
    if (j > i && j < format.size() && format[j] == '$') {
      piece.position = n;
      i = j + 1;
    }
  }
  const std::size_t flagsBegin = i;
  while (i < format.size() && isFormatFlag(format[i])) ++i;
  piece.flags = format.substr(flagsBegin, i - flagsBegin);
  if (i < format.size() && format[i] == '*') {
    ++i;
    piece.widthKind = FormatAmount::kArgument;
  } else {
    const std::size_t j = i;
    piece.width = readFormatNumber(format, i);
    if (i > j) piece.widthKind = FormatAmount::kNumber;
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (i < format.size() && format[i] == '*') {
      ++i;
      piece.precisionKind = FormatAmount::kArgument;
    } else {
      piece.precisionKind = FormatAmount::kNumber;
      piece.precision = readFormatNumber(format, i);
    }
  }
  const std::size_t lengthBegin = i;
  while (i < format.size() && isFormatLength(format[i])) ++i;
  piece.length = format.substr(lengthBegin, i - lengthBegin);
  if (i >= format.size()) {
    piece.kind = FormatPiece::Kind::kUnfinished;
    piece.end = format.size();
    return piece;
  }
  piece.conversion = format[i++];
  piece.end = i;
  piece.kind = kFormatConversions.find(piece.conversion) == std::string_view::npos
                   ? FormatPiece::Kind::kUnknown
                   : FormatPiece::Kind::kConversion;
  return piece;
}

}  // namespace nrx::platform::detail

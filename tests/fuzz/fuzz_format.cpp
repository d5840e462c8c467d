// SPDX-License-Identifier: MIT
// The formatter with an outside format string and a fixed set of arguments of every kind.
//
// Oracle: the output is predicted conversion by conversion. Integers follow C's printf, including
// the promotion of small types to int (the argument's own type decides its width; h and hh narrow),
// and are printed by snprintf; floating conversions are snprintf's; text, objects and pointers are
// padded with blanks; a conversion that does not fit its argument prints "%!<c>(<kind>)"; unknown
// and unfinished conversions stay as written.
#include <NRFoundation/platform/NSString.h>

#include "FuzzSupport.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using nrx::platform::FormatArg;
using Kind = FormatArg::Kind;

// A function-local static, so arguments() and the stringWithFormat call below get the same object,
// built on first use.
const Ref<NSString>& objectArg() {
  static const Ref<NSString> object = NSSTR("ns-string");
  return object;
}
// This value is only ever printed through %p, so its expected text is "0x" followed by its hex
// digits.
const void* const kPointer = reinterpret_cast<const void*>(std::uintptr_t{0x1234abcd});
const std::string kStdString = "std::string";

// Built once, with 19 entries. Their order matters: sequential and "n$" conversions index into
// this list, and an index past the end yields the "%!<c>(missing)" marker.
const std::vector<FormatArg>& arguments() {
  static const std::vector<FormatArg> args = {
      FormatArg::from(42),
      FormatArg::from(-7),
      FormatArg::from(4000000000u),
      FormatArg::from(static_cast<long long>(INT64_MIN)),
      FormatArg::from(static_cast<unsigned long long>(UINT64_MAX)),
      FormatArg::from(static_cast<short>(-300)),
      FormatArg::from(static_cast<unsigned char>(200)),
      FormatArg::from(true),
      FormatArg::from(3.14159),
      FormatArg::from(1e300),
      FormatArg::from(std::nan("")),
      FormatArg::from("text"),
      FormatArg::from(kStdString),
      FormatArg::from(objectArg()),
      FormatArg::from(nullptr),
      FormatArg::from(kPointer),
      FormatArg::from('A'),
      FormatArg::from(static_cast<signed char>(-1)),
      FormatArg::from(static_cast<std::size_t>(0)),
  };
  return args;
}

// These names appear inside the "%!<c>(<kind>)" marker, so each must match the text the formatter
// writes for that kind.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kSigned:
      return "int";
    case Kind::kUnsigned:
      return "unsigned";
    case Kind::kBool:
      return "bool";
    case Kind::kDouble:
      return "double";
    case Kind::kCString:
      return "char*";
    case Kind::kText:
      return "string";
    case Kind::kPointer:
      return "pointer";
    case Kind::kObject:
      return "object";
    case Kind::kNull:
      return "null";
  }
  return "?";
}

// A bool counts as an integer, so %d on true is predicted as 1.
bool isInteger(const FormatArg& a) {
  return a.kind == Kind::kSigned || a.kind == Kind::kUnsigned || a.kind == Kind::kBool;
}

// The raw bits of an integer argument after C's default promotion (at least int's width).
std::uint64_t promotedBits(const FormatArg& a, bool asSigned) {
  std::uint64_t raw = a.kind == Kind::kUnsigned ? a.u : static_cast<std::uint64_t>(a.i);
  // The argument's own size sets the width, but never below int's. For short -300 the width is 4
  // bytes, so raw becomes 0xFFFFFED4, and sign extension restores -300. For 4000000000u with
  // asSigned, bit 31 is set, so %d predicts -294967296.
  int bytes = std::max<int>(a.size, sizeof(int));
  if (bytes >= 8) return raw;
  int bits = bytes * 8;
  std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  raw &= mask;
  if (asSigned && (raw >> (bits - 1))) raw |= ~mask;
  return raw;
}

// One parsed conversion. A width or precision of -1 means it is absent, and flags never hold the
// apostrophe.
struct Piece {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string length;
  char conversion = 0;
};

// Rebuilds a printf spec with the given length in place of the parsed one. Widths and precisions
// taken from '*' are already numbers here. For example, flags "-", width 5, precision 2 and 'x'
// give "%-5.2llx".
std::string numberSpec(const Piece& p, const char* length) {
  std::string spec = "%" + p.flags;
  if (p.width >= 0) spec += std::to_string(p.width);
  if (p.precision >= 0) spec += "." + std::to_string(p.precision);
  return spec + length + p.conversion;
}

template <class T>
std::string cFormat(const std::string& spec, T value) {
  // The first call only measures. The buffer gets one extra byte for snprintf's terminator, which
  // is then cut off.
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  FUZZ_CHECK(n >= 0);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec.c_str(), value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Pads with blanks only, so '0' and the other flags have no effect here. Precision is applied by
// the caller.
std::string padded(std::string_view text, const Piece& p) {
  std::size_t width = p.width > 0 ? static_cast<std::size_t>(p.width) : 0;
  std::size_t pad = width > text.size() ? width - text.size() : 0;
  bool left = p.flags.find('-') != std::string::npos;
  std::string out;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
  return out;
}

// The expected text of one conversion, or nothing where the oracle does not predict it (a character
// beyond ASCII, which the formatter writes as UTF-8).
std::optional<std::string> expectedPiece(const Piece& p, const FormatArg* a) {
  const char c = p.conversion;
  // The marker is built before the null check, so a conversion without an argument gives
  // "%!d(missing)".
  std::string marker = std::string("%!") + c + "(" + (a ? kindName(a->kind) : "missing") + ")";
  if (a == nullptr) return marker;
  switch (c) {
    case '@':
      if (a->kind == Kind::kObject) return padded(a->object ? "ns-string" : "(null)", p);
      if (a->kind == Kind::kNull) return padded("(null)", p);
      if (a->kind == Kind::kText) return padded(a->text, p);
      if (a->kind == Kind::kCString) return padded(a->cstr, p);
      return marker;
    case 's': {
      std::string_view text;
      if (a->kind == Kind::kCString)
        text = a->cstr;
      else if (a->kind == Kind::kNull)
        text = "(null)";
      else if (a->kind == Kind::kText)
        text = a->text;
      else if (a->kind == Kind::kObject)
        text = "ns-string";
      else
        return marker;
      // Precision keeps at most that many bytes of the text.
      if (p.precision >= 0) text = text.substr(0, static_cast<std::size_t>(p.precision));
      return padded(text, p);
    }
    case 'd':
    case 'i': {
      if (!isInteger(*a)) return marker;
      auto v = static_cast<std::int64_t>(promotedBits(*a, true));
      // Narrowing happens after promotion: for -300, %hhd keeps the low byte 0xD4 and prints -44.
      // Other length letters change nothing, because the value always goes through "ll".
      if (p.length == "hh") v = static_cast<signed char>(v);
      if (p.length == "h") v = static_cast<short>(v);
      return cFormat(numberSpec(p, "ll"), static_cast<long long>(v));
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      if (!isInteger(*a)) return marker;
      std::uint64_t v = promotedBits(*a, false);
      // The value is narrowed from 32 promoted bits: -7 under %u prints 4294967289, and under %hhu
      // it prints 249.
      if (p.length == "hh") v = static_cast<unsigned char>(v);
      if (p.length == "h") v = static_cast<unsigned short>(v);
      return cFormat(numberSpec(p, "ll"), static_cast<unsigned long long>(v));
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (a->kind != Kind::kDouble) return marker;
      // No length is passed, so a parsed 'L' or 'l' never reaches snprintf.
      return cFormat(numberSpec(p, ""), a->d);
    case 'c':
    case 'C': {
      if (!isInteger(*a)) return marker;
      // The raw value is used without promotion. 'c' keeps only the low byte and 'C' keeps it all,
      // so signed char -1 gives 0xFF and is left unpredicted.
      std::uint64_t v = a->kind == Kind::kUnsigned ? a->u : static_cast<std::uint64_t>(a->i);
      if (c == 'c') v &= 0xFF;
      if (v >= 0x80) return std::nullopt;
      return padded(std::string(1, static_cast<char>(v)), p);
    }
    case 'p': {
      const void* ptr;
      if (a->kind == Kind::kPointer || a->kind == Kind::kNull)
        ptr = a->ptr;
      else if (a->kind == Kind::kObject)
        ptr = a->object;
      else if (a->kind == Kind::kCString)
        ptr = a->cstr;
      else
        return marker;
      // A pointer is written as "0x" and lowercase hex, then padded. Precision and '#' are
      // ignored.
      return padded(cFormat("0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(ptr)), p);
    }
    default:
      return marker;
  }
}

// The whole expected output, or nothing when some piece is not predicted.
std::optional<std::string> expected(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  std::size_t next = 0;
  auto take = [&](std::size_t position) -> const FormatArg* {
    // An "n$" position is 1-based and does not advance the sequential counter. A position of 0
    // falls back to the next argument in sequence.
    std::size_t index = position > 0 ? position - 1 : next++;
    return index < args.size() ? &args[index] : nullptr;
  };
  auto readInt = [&](std::size_t& i) {
    long value = 0;
    // The check before each digit stops a long run at six digits or fewer. For "1234567", 123456
    // is read, and the '7' is left to be parsed as what follows.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && value < 100000) {
      value = value * 10 + (format[i++] - '0');
    }
    return static_cast<int>(value);
  };
  // A width or precision taken from an argument: its magnitude, capped.
  auto magnitude = [](const FormatArg& a, bool* negative) -> std::uint64_t {
    *negative = a.kind == Kind::kSigned && a.i < 0;
    // Negating in unsigned arithmetic avoids overflow at INT64_MIN. The cap then bounds widths and
    // precisions taken from arguments.
    std::uint64_t m = a.kind == Kind::kUnsigned ? a.u
                      : *negative               ? 0 - static_cast<std::uint64_t>(a.i)
                                                : static_cast<std::uint64_t>(a.i);
    return std::min<std::uint64_t>(m, 100000);
  };
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Piece p;
    std::size_t position = 0;
    {
      std::size_t j = i;
      int n = readInt(j);
      // Only digits followed by '$' make a position. Otherwise j is discarded and the same digits
      // are read again as the width.
      if (j > i && j < format.size() && format[j] == '$') {
        position = static_cast<std::size_t>(n);
        i = j + 1;
      }
    }
    while (i < format.size() &&
           std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) {
      // The apostrophe is accepted as a flag but not kept, so it never reaches snprintf.
      if (format[i] != '\'') p.flags += format[i];
      ++i;
    }
    if (i < format.size() && format[i] == '*') {
      ++i;
      const FormatArg* w = take(0);
      // An argument of any other kind, including bool and double, is still taken, but leaves the
      // width unset. A negative width left-justifies, as in C.
      if (w && (w->kind == Kind::kSigned || w->kind == Kind::kUnsigned)) {
        bool negative;
        p.width = static_cast<int>(magnitude(*w, &negative));
        if (negative) p.flags += '-';
      }
    } else {
      std::size_t j = i;
      int w = readInt(j);
      if (j > i) p.width = w;
      i = j;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        ++i;
        const FormatArg* q = take(0);
        if (q && (q->kind == Kind::kSigned || q->kind == Kind::kUnsigned)) {
          bool negative;
          std::uint64_t m = magnitude(*q, &negative);
          // A negative precision from '*' counts as absent, as in C.
          p.precision = negative ? -1 : static_cast<int>(m);
        }
      } else {
        // A '.' with no digits after it reads as precision 0.
        p.precision = readInt(i);
      }
    }
    while (i < format.size() &&
           std::string_view("hlqLzjt").find(format[i]) != std::string_view::npos) {
      p.length += format[i++];
    }
    // An unfinished conversion is copied as written and ends the output.
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    p.conversion = format[i++];
    if (std::string_view("@sdiuoxXfFeEgGaAcCp").find(p.conversion) == std::string_view::npos) {
      // An unknown conversion is copied from '%' through its letter and takes no argument of its
      // own. Arguments already taken by '*' stay taken.
      out.append(format.substr(start, i - start));
      continue;
    }
    // The conversion's own argument is taken after any '*' arguments, so those come first in
    // sequence, as in C.
    auto piece = expectedPiece(p, take(position));
    if (!piece) return std::nullopt;
    out += *piece;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;  // longer formats add nothing but time
  std::string_view format(reinterpret_cast<const char*>(data), size);
  const auto& args = arguments();
  std::string out = nrx::platform::formatUTF8(format, args);
  // The output is compared only when every piece was predicted.
  if (auto want = expected(format, args)) FUZZ_CHECK_EQ(out, *want);

  // The public entry point: always a string, whose length agrees with its UTF-16 form.
  Ref<NSString> text =
      NSString::stringWithFormat(NSStringArg(format), 42, "text", objectArg(), 2.5);
  FUZZ_CHECK(text != nullptr);
  FUZZ_CHECK_EQ(text->length(), text->utf16().size());
  return 0;
}

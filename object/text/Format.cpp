// SPDX-License-Identifier: MIT
// The type-safe formatter. Each conversion checks the kind of its argument; a conversion whose
// argument does not fit prints "%!<conversion>(<kind>)" instead of guessing.
#include <NRFoundation/object/FormatSpec.h>
#include <NRFoundation/object/NSString.h>

#include "object/text/Utf.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace nrx::platform {

namespace {

using Kind = FormatArg::Kind;

// Names the argument's kind for a marker. A null pointer means the format asked for more arguments
// than were given, so the marker reads "missing". The final return covers a kind value outside the
// listed enumerators.
const char* kindName(const FormatArg* arg) {
  if (arg == nullptr) return "missing";
  switch (arg->kind) {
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
  return "unknown";
}

// One conversion after parsing. A width or precision of -1 means not given. `flags` holds the flag
// characters passed on to snprintf, with any apostrophe already removed. `length` is the modifier
// text, such as "hh" or "ll".
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string_view length;
  char conversion = 0;
};

// Example: "%d" given a double writes "%!d(double)"; with no argument left it writes
// "%!d(missing)".
void appendMarker(std::string& out, char conversion, const FormatArg* arg) {
  out += "%!";
  out += conversion;
  out += '(';
  out += kindName(arg);
  out += ')';
}

// Pads `text` to the conversion's width, counting code points, on the left unless '-' is among the
// flags.
void appendPadded(std::string& out, std::string_view text, const Spec& spec) {
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" pads
  // like a single character.
  std::size_t points = 0;
  for (unsigned char c : text) points += (c & 0xC0) != 0x80;
  // A width of -1 (not given) or 0 adds no padding. Example: width 5 and "abc" give two spaces.
  std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  std::size_t pad = width > points ? width - points : 0;
  bool left = spec.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// Formats one number with snprintf, from a spec string built here, so the types always agree.
template <class T>
void appendNumber(std::string& out, const Spec& spec, const char* length, char conversion,
                  T value) {
  // The format's own flags, width and precision are kept, but the length modifier and conversion
  // come from the caller. So "%hd" reaches snprintf as "%lld" with a long long, already narrowed
  // by signedValue.
  std::string fmt = "%" + spec.flags;
  if (spec.width >= 0) fmt += std::to_string(spec.width);
  if (spec.precision >= 0) fmt += "." + std::to_string(spec.precision);
  fmt += length;
  fmt += conversion;
  char small[128];
  // A stack buffer comes first. snprintf returns the full length it needed, which decides whether
  // a second, heap-sized pass is required. A negative result appends nothing.
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.append(small, static_cast<std::size_t>(n));
    return;
  }
  // The extra byte holds snprintf's terminating NUL, which the resize then drops. Example: "%200d"
  // needs n = 200 and a 201-byte buffer.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  out += big;
}

// The width of an integer argument once promoted as a variadic argument: types narrower than int
// travel as int, so (unsigned char)200 prints 200 with %d and (short)-1 prints 4294967295 with %u.
int promotedSize(const FormatArg& arg) {
  // Example: with a 4-byte int, a 1-byte char counts as 4 and an 8-byte argument stays 8.
  return std::max<int>(arg.size, sizeof(int));
}

// An integer argument as the value the length modifier asks for.
std::int64_t signedValue(const FormatArg& arg, std::string_view length) {
  // Starts from the stored 64-bit value, reading unsigned bits as signed.
  std::int64_t v = arg.kind == Kind::kUnsigned ? static_cast<std::int64_t>(arg.u) : arg.i;
  if (arg.kind == Kind::kUnsigned && promotedSize(arg) < 8) {
    // An unsigned value printed as signed reads its bits at its promoted width, as printf does.
    int bits = promotedSize(arg) * 8;
    // Example: (unsigned short)65535 promotes to 32 bits; 0xFFFF has bit 31 clear, so it prints
    // 65535. A 4-byte 0xFFFFFFFF has bit 31 set and sign-extends to -1.
    std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t u = arg.u & mask;
    v = (u >> (bits - 1)) ? static_cast<std::int64_t>(u | ~mask) : static_cast<std::int64_t>(u);
  }
  // The "hh" and "h" modifiers then narrow as printf does: 300 with %hhd prints 44.
  if (length == "hh") return static_cast<signed char>(v);
  if (length == "h") return static_cast<short>(v);
  return v;
}

std::uint64_t unsignedValue(const FormatArg& arg, std::string_view length) {
  std::uint64_t v = arg.kind == Kind::kUnsigned ? arg.u : static_cast<std::uint64_t>(arg.i);
  if (arg.kind != Kind::kUnsigned && promotedSize(arg) < 8) {
    // A negative value printed as unsigned shows its two's complement at its promoted width.
    v &= (std::uint64_t{1} << (promotedSize(arg) * 8)) - 1;
  }
  // Example: -1 with %hhu prints 255, with %hu 65535.
  if (length == "hh") return static_cast<unsigned char>(v);
  if (length == "h") return static_cast<unsigned short>(v);
  return v;
}

// Bool counts as an integer, so %d of true prints 1.
bool isInteger(const FormatArg& a) {
  return a.kind == Kind::kSigned || a.kind == Kind::kUnsigned || a.kind == Kind::kBool;
}

Ref<NSString> describe(const NSObject* object) {
  return object->description();
}

// Each case returns after writing. A kind that does not fit breaks out of the switch to the marker
// at the end. Example: %x given a C string writes "%!x(char*)".
void formatOne(std::string& out, const Spec& spec, const FormatArg* arg) {
  const char c = spec.conversion;
  if (arg == nullptr) {
    appendMarker(out, c, nullptr);
    return;
  }
  switch (c) {
    case '@': {
      switch (arg->kind) {
        case Kind::kObject: {
          // A null object and an object whose description is null both print "(null)".
          if (arg->object == nullptr) {
            appendPadded(out, "(null)", spec);
          } else {
            Ref<NSString> text = describe(arg->object);
            appendPadded(out, text ? text->utf8() : std::string_view("(null)"), spec);
          }
          return;
        }
        case Kind::kNull:
          appendPadded(out, "(null)", spec);
          return;
        case Kind::kText:
          appendPadded(out, arg->text, spec);
          return;
        case Kind::kCString:
          appendPadded(out, arg->cstr ? arg->cstr : "(null)", spec);
          return;
        default:
          appendMarker(out, c, arg);
          return;
      }
    }
    // Only C strings, null, text and NSString objects print with %s. Other objects get a marker
    // here, unlike %@, which asks for their description.
    case 's': {
      std::string_view text;
      if (arg->kind == Kind::kCString || arg->kind == Kind::kNull) {
        text = arg->kind == Kind::kCString && arg->cstr ? std::string_view(arg->cstr) : "(null)";
      } else if (arg->kind == Kind::kText) {
        text = arg->text;
      } else if (arg->kind == Kind::kObject && dynamic_cast<const NSString*>(arg->object)) {
        text = static_cast<const NSString*>(arg->object)->utf8();
      } else {
        appendMarker(out, c, arg);
        return;
      }
      // Precision cuts bytes, not code points: "%.2s" of "abc" gives "ab".
      if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
      }
      appendPadded(out, text, spec);
      return;
    }
    case 'd':
    case 'i':
      if (!isInteger(*arg)) break;
      // Every signed conversion reaches snprintf as %lld with a long long.
      appendNumber(out, spec, "ll", 'd', static_cast<long long>(signedValue(*arg, spec.length)));
      return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!isInteger(*arg)) break;
      appendNumber(out, spec, "ll", c,
                   static_cast<unsigned long long>(unsignedValue(*arg, spec.length)));
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // Only double arguments fit a floating conversion; an integer given to %f yields a marker,
      // not a converted number.
      if (arg->kind != Kind::kDouble) break;
      appendNumber(out, spec, "", c, arg->d);
      return;
    case 'c':
    case 'C': {
      if (!isInteger(*arg)) break;
      std::string ch;
      // 'c' keeps only the low byte, so 0x141 prints 'A'; 'C' keeps the whole value. Values of
      // 0x80 and above are written as UTF-8, and anything past U+10FFFF becomes U+FFFD.
      std::uint64_t v = arg->kind == Kind::kUnsigned ? arg->u : static_cast<std::uint64_t>(arg->i);
      if (c == 'c') v &= 0xFF;
      if (v < 0x80)
        ch.push_back(static_cast<char>(v));
      else
        utf::appendCodePoint(ch, static_cast<char32_t>(v <= 0x10FFFF ? v : 0xFFFD));
      appendPadded(out, ch, spec);
      return;
    }
    case 'p': {
      const void* p;
      if (arg->kind == Kind::kPointer || arg->kind == Kind::kNull)
        p = arg->ptr;
      else if (arg->kind == Kind::kObject)
        p = arg->object;
      else if (arg->kind == Kind::kCString)
        p = arg->cstr;
      else
        break;
      char buf[32];
      // Always "0x" and lowercase hex, padded to the width. Flags and precision are not applied.
      std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
      appendPadded(out, buf, spec);
      return;
    }
    default:
      break;
  }
  // Reached by unknown conversion characters and by arguments whose kind does not fit.
  appendMarker(out, c, arg);
}

// A width or precision given as an argument ('*'): its magnitude, capped, and its sign. The
// magnitude is taken without negating a signed value, which would overflow for the most negative
// one.
int starArgument(const FormatArg& arg, bool* negative) {
  *negative = arg.kind == Kind::kSigned && arg.i < 0;
  // Example: INT64_MIN converted to uint64 and subtracted from 0 gives 2^63, which fits, before
  // the cap brings it to 100000.
  std::uint64_t magnitude = arg.kind == Kind::kUnsigned ? arg.u
                            : *negative                 ? 0 - static_cast<std::uint64_t>(arg.i)
                                                        : static_cast<std::uint64_t>(arg.i);
  // The cap keeps the value within int and bounds the padding one argument can request.
  return static_cast<int>(std::min<std::uint64_t>(magnitude, 100000));
}

}  // namespace

std::string formatUTF8(std::string_view format, std::span<const FormatArg> args) {
  using detail::FormatAmount;
  using Piece = detail::FormatPiece;
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  // Position 0 takes the next sequential argument. A positive position picks args[position - 1]
  // without moving the sequential counter. An index past the end returns null, which prints as
  // "missing".
  auto take = [&](std::size_t position) -> const FormatArg* {
    std::size_t index = position > 0 ? position - 1 : next++;
    return index < args.size() ? &args[index] : nullptr;
  };

  for (std::size_t i = 0; i < format.size();) {
    const std::size_t begin = i;
    const Piece piece = detail::nextFormatPiece(format, i);
    i = piece.end;
    if (piece.kind == Piece::Kind::kText) {
      out.append(format.substr(begin, piece.end - begin));
      continue;
    }
    if (piece.kind == Piece::Kind::kPercent) {
      out += '%';
      continue;
    }
    Spec spec;
    // The apostrophe flag is dropped and never reaches snprintf.
    for (char flag : piece.flags) {
      if (flag != '\'') spec.flags += flag;
    }
    // A '*' takes its argument even when the conversion turns out unknown or unfinished.
    if (piece.widthKind == FormatAmount::kArgument) {
      const FormatArg* w = take(0);
      // A star argument that is not an integer still consumes its slot but leaves the width unset.
      // A negative one means left alignment, so '*' given -6 yields width 6 with '-'.
      if (w && (w->kind == Kind::kSigned || w->kind == Kind::kUnsigned)) {
        bool negative;
        spec.width = starArgument(*w, &negative);
        if (negative) spec.flags += '-';
      }
    } else if (piece.widthKind == FormatAmount::kNumber) {
      spec.width = piece.width;
    }
    if (piece.precisionKind == FormatAmount::kArgument) {
      const FormatArg* p = take(0);
      if (p && (p->kind == Kind::kSigned || p->kind == Kind::kUnsigned)) {
        bool negative;
        int v = starArgument(*p, &negative);
        // A negative precision counts as not given, as in printf.
        spec.precision = negative ? -1 : v;
      }
    } else if (piece.precisionKind == FormatAmount::kNumber) {
      spec.precision = piece.precision;
    }
    if (piece.kind != Piece::Kind::kConversion) {
      // Unknown and unfinished conversions stay as written.
      out.append(format.substr(begin, piece.end - begin));
      continue;
    }
    spec.length = piece.length;
    spec.conversion = piece.conversion;
    // Width and precision arguments were taken before this one, so sequential order matches
    // printf: "%*d" with (5, 42) pads 42 to width 5.
    formatOne(out, spec, take(static_cast<std::size_t>(piece.position)));
  }
  return out;
}

}  // namespace nrx::platform

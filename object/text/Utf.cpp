// SPDX-License-Identifier: MIT
#include "object/text/Utf.h"

#include <cstdint>
#include <cstring>

namespace nrx::platform::utf {

namespace {

// Decodes one well-formed sequence at `i`; returns its length, or 0 when the bytes there are not
// one. With `surrogates`, a surrogate's own three bytes count as well formed (generalized UTF-8).
std::size_t decode(std::string_view s, std::size_t i, char32_t* cp, bool surrogates = false) {
  // Callers look at byte `i` only while `i` is below the view's size, so reading the lead byte
  // needs no bounds check; the bytes that follow are checked at 63.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t n;
  char32_t value;
  char32_t min;
  // The lead byte's high bits give the sequence length, the payload bits it carries and the
  // smallest code point that length may encode. Continuation bytes (0x80–0xBF) and bytes from 0xF8
  // up match none of these and return 0.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected rather than read past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char b = byte(i + k);
    // Each following byte must be of the form 10xxxxxx and adds its low six bits, so E2 82 AC
    // builds 0x2 → 0x82 → 0x20AC.
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms; for example, C0 80 decodes to 0, which is below 0x80.
  // Leads F5–F7 give values above U+10FFFF.
  if (value < min || value > 0x10FFFF) return 0;
  if (!surrogates && value >= 0xD800 && value <= 0xDFFF) return 0;
  *cp = value;
  return n;
}

}  // namespace

UTF8Shape measureUTF8From(std::string_view text, std::size_t start) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = start;
  // The scan tests eight bytes per load and stops at the first word with any high bit set. The
  // byte loop below then finds the exact non-ASCII byte. memcpy makes the unaligned load
  // well-defined.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  if (i == n) return {true, true, n};
  // Every byte before `i`, including those before `start`, is ASCII and counts as one UTF-16 unit.
  std::size_t units = i;
  char32_t cp;
  while (i < n) {
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    const std::size_t length = decode(text, i, &cp);
    if (length == 0) return {false, false, 0};
    i += length;
    // Code points above U+FFFF need a surrogate pair. For example, F0 9F 98 80 (U+1F600) adds 2
    // units, while C3 A9 adds 1.
    units += cp >= 0x10000 ? 2 : 1;
  }
  return {true, false, units};
}

bool isValidUTF8(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = decode(text, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode(text, i, &cp);
    // Each byte that starts no valid sequence becomes its own U+FFFD, so a truncated E2 82 at the
    // end yields two replacement characters.
    if (n == 0) {
      appendCodePoint(out, 0xFFFD);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The input must be well-formed. For example, "é" plus a four-byte character counts 1 + 2 = 3
// units.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char b : utf8) {
    if ((b & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
    if ((b & 0xF8) == 0xF0) ++units;  // four-byte sequences need a surrogate pair
  }
  return units;
}

namespace {

void appendUnits(std::u16string& out, char32_t cp) {
  // U+1F600 minus 0x10000 is 0xF600. Its top ten bits (0x3D) give D83D and its low ten bits
  // (0x200) give DE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::u16string toUTF16(std::string_view utf8) {
  std::u16string out;
  // Each code point takes at least as many bytes as UTF-16 units, so the byte count is an upper
  // bound.
  out.reserve(utf8.size());
  char32_t cp;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = decode(utf8, i, &cp);
    // An invalid byte yields one U+FFFD and is skipped alone, so decoding resumes at the next
    // byte.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    appendUnits(out, cp);
    i += n;
  }
  return out;
}

std::optional<std::u16string> generalizedToUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode(text, i, &cp, true);
    // With surrogates allowed, any failure means the bytes are not generalized UTF-8 at all, so
    // the whole conversion gives nothing.
    if (n == 0) return std::nullopt;
    appendUnits(out, cp);
    i += n;
  }
  return out;
}

std::string generalizedFromUTF16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pair is combined only when a high surrogate is directly followed by a low one. For
      // example, D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    appendEncoded(out, cp);  // a lone surrogate in its own three bytes
  }
  return out;
}

void appendCodePoint(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  appendEncoded(out, cp);
}

void appendEncoded(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  // For example, U+20AC becomes E2 82 AC: 0xE0 | 0x2, then 0x80 | 0x02, then 0x80 | 0x2C.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string toUTF8(std::u16string_view units, bool* lossless) {
  std::string out;
  out.reserve(units.size());
  bool clean = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      // Only an unpaired surrogate marks the result lossy; appendCodePoint then turns it into
      // U+FFFD.
      if (u >= 0xD800 && u <= 0xDFFF) clean = false;
      appendCodePoint(out, u);
    }
  }
  // The flag is optional and is written only when the caller passes a pointer.
  if (lossless) *lossless = clean;
  return out;
}

}  // namespace nrx::platform::utf

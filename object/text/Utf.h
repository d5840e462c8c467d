// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16 conversions used by the text classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nrx::platform::utf {

/// What measuring UTF-8 text found: whether it is well-formed, whether it is all ASCII, and its
/// length in UTF-16 code units (when well-formed).
struct UTF8Shape {
  bool valid;
  bool ascii;
  std::size_t units;
};
/// Measures `text` from `start`, all of whose bytes before are ASCII.
UTF8Shape measureUTF8From(std::string_view text, std::size_t start);
/// Checks and measures `text` in one pass, eight ASCII bytes at a time. Short ASCII text (the
/// common case: keys, names, words) is measured inline, with a few word loads.
inline UTF8Shape measureUTF8(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  constexpr std::uint64_t kHigh8 = 0x8080808080808080ULL;
  if (n >= 8 && n <= 32) {
    std::uint64_t any = 0;
    std::uint64_t word = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      any |= word;
    }
    std::memcpy(&word, p + n - 8, 8);  // the last eight bytes, overlapping the words above
    if (((any | word) & kHigh8) == 0) return {true, true, n};
  } else if (n >= 4 && n < 8) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if (((head | tail) & 0x80808080U) == 0) return {true, true, n};
  } else if (n < 4) {
    unsigned any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    if (any < 0x80) return {true, true, n};
  }
  return measureUTF8From(text, 0);
}
/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);
/// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string repairUTF8(std::string_view text);
/// The number of UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16Length(std::string_view utf8);
/// Well-formed UTF-8 to UTF-16.
std::u16string toUTF16(std::string_view utf8);
/// UTF-16 to UTF-8; lone surrogates become U+FFFD. `lossless` tells whether there were none.
std::string toUTF8(std::u16string_view units, bool* lossless = nullptr);
/// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values beyond U+10FFFF).
void appendCodePoint(std::string& out, char32_t cp);
/// Generalized UTF-8 (WTF-8): UTF-8 in which a lone surrogate stands in its own three bytes, so that
/// any UTF-16 text has a form in C strings. `generalizedFromUTF16` writes it; `generalizedToUTF16`
/// reads it back to the same units, and gives nothing for bytes that are not such a text.
std::string generalizedFromUTF16(std::u16string_view units);
std::optional<std::u16string> generalizedToUTF16(std::string_view text);
/// Appends the UTF-8 encoding of a code point as it stands, a surrogate included (in three bytes,
/// as generalized UTF-8 writes a lone one); U+FFFD for values beyond U+10FFFF.
void appendEncoded(std::string& out, char32_t cp);

}  // namespace nrx::platform::utf

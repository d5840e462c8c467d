// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16 conversions used by the text classes.
#pragma once

#include <cstddef>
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
/// Checks and measures `text` in one pass, eight ASCII bytes at a time.
UTF8Shape measureUTF8(std::string_view text);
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

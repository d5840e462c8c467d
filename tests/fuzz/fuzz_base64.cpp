// SPDX-License-Identifier: MIT
// Base64 decoding of outside text (NSData::initWithBase64EncodedString), strict and ignoring
// unknown characters, and the round trip through base64EncodedString with every line layout.
//
// Oracles: the acceptance rule written out here (only the alphabet and '=', a length that is a
// multiple of four, at most two '=' and only at the end); OpenSSL's EVP_DecodeBlock for the decoded
// bytes; encoding then decoding gives back the bytes.
#include <NRFoundation/platform/NSData.h>

#include "FuzzSupport.h"

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The bytes of `text` by the rule above, or nothing when it is refused.
std::optional<std::vector<std::uint8_t>> reference(std::string_view text, bool ignoreUnknown) {
  std::string kept;
  for (char c : text) {
    if (inAlphabet(c) || c == '=')
      kept += c;
    else if (!ignoreUnknown)
      return std::nullopt;
  }
  if (kept.size() % 4 != 0) return std::nullopt;
  std::size_t firstPad = kept.find('=');
  std::size_t padding = firstPad == std::string::npos ? 0 : kept.size() - firstPad;
  if (padding > 2) return std::nullopt;
  if (kept.find_first_not_of('=', firstPad == std::string::npos ? kept.size() : firstPad) !=
      std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(kept.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(kept.data()),
                          static_cast<int>(kept.size()));
  FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) == kept.size() / 4 * 3);
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

bool sameBytes(const Ref<NSData>& data, std::span<const std::uint8_t> bytes) {
  return data && data->length() == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), data->span().begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nrx::fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::string_view text = in.rest();

  // Decoding outside text.
  for (bool ignore : {false, true}) {
    Ref<NSData> decoded = NSData::initWithBase64EncodedString(
        text, ignore ? NSDataBase64DecodingIgnoreUnknownCharacters : 0);
    auto want = reference(text, ignore);
    FUZZ_CHECK_EQ(decoded != nullptr, want.has_value());
    if (want) FUZZ_CHECK(sameBytes(decoded, *want));
  }

  // Encoding the same bytes with the layout the mode byte picks, and decoding back.
  static constexpr std::uint64_t kLayouts[] = {
      0,
      NSDataBase64Encoding64CharacterLineLength,
      NSDataBase64Encoding76CharacterLineLength,
      NSDataBase64Encoding64CharacterLineLength | NSDataBase64EncodingEndLineWithCarriageReturn,
      NSDataBase64Encoding76CharacterLineLength | NSDataBase64EncodingEndLineWithLineFeed,
      NSDataBase64Encoding64CharacterLineLength | NSDataBase64EncodingEndLineWithCarriageReturn |
          NSDataBase64EncodingEndLineWithLineFeed,
  };
  const std::uint64_t layout = kLayouts[mode % std::size(kLayouts)];
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  Ref<NSString> encoded = NSData::dataWithBytes(bytes)->base64EncodedString(layout);
  FUZZ_CHECK(encoded != nullptr);
  const std::string_view e = encoded->utf8();
  if (layout == 0) {
    FUZZ_CHECK_EQ(e.size(), (bytes.size() + 2) / 3 * 4);
    FUZZ_CHECK(sameBytes(NSData::initWithBase64EncodedString(encoded), bytes));
  } else {
    FUZZ_CHECK(!e.ends_with("\n") && !e.ends_with("\r"));
    std::size_t lineLength = (layout & NSDataBase64Encoding64CharacterLineLength) ? 64 : 76;
    for (std::size_t start = 0; start < e.size();) {
      std::size_t end = e.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = e.size();
      FUZZ_CHECK(end - start <= lineLength);
      if (end < e.size()) FUZZ_CHECK_EQ(end - start, lineLength);
      start = e.find_first_not_of("\r\n", end);
      if (start == std::string_view::npos) break;
    }
  }
  FUZZ_CHECK(sameBytes(
      NSData::initWithBase64EncodedString(encoded, NSDataBase64DecodingIgnoreUnknownCharacters),
      bytes));
  return 0;
}

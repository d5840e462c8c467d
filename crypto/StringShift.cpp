// SPDX-License-Identifier: MIT
#include <NRFoundation/crypto/Hash.h>

#include <string>

nrx::Ref<NSString> nrx_encryptWithKey(NSStringArg text, std::int64_t key) {
  nrx::Ref<NSString> string = text.string();
  if (!string) return nullptr;
  if (string->length() == 0) return NSString::string();
  // Only the low 16 bits matter: unsigned arithmetic on 16-bit units wraps modulo 65536.
  const auto shift = static_cast<std::uint16_t>(static_cast<std::uint64_t>(key));
  std::u16string units = string->utf16();
  for (char16_t& unit : units)
    unit = static_cast<char16_t>(static_cast<std::uint16_t>(unit + shift));
  return NSString::stringWithCharacters(units);
}

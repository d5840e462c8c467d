// SPDX-License-Identifier: MIT
// Typed reading of loosely typed dictionaries: operations on an NSDictionary that test what a key
// holds and read it as an array, a dictionary, a string, a number or a plain numeric type, each
// with a fixed or caller-given fallback. They never fail: an absent dictionary, a missing key, the
// null marker, a value of another kind or text that is not a number all give the fallback.
//
// Numbers may arrive as text. `nrx_numberForKey` reads a string with the library's one number
// reader (`nrx::readPlainNumber`), which accepts the en_US plain style and nothing else, whatever the
// process's locale: optional blanks (spaces and tabs) around the text, an optional sign ("+" or
// "-"), decimal digits with at most one full stop and at least one digit, and an optional exponent
// ("e" or "E", an optional sign, digits). Grouping separators ("1,234"), a decimal comma,
// hexadecimal text, "nan", "inf" and text after the number are refused. A text without full stop or
// exponent whose value fits a signed 64-bit integer reads as that integer; everything else reads as
// the nearest double (out of range: refused rather than infinite).
//
// The getters make no copies: an array, dictionary, string or number comes back as the very object
// the dictionary holds. A number is never refused for being out of a type's range; it is converted
// as NSNumber's readings convert (see NSNumber.h).
//
// Thread safety: every operation may be called from any thread at the same time, as long as nobody
// changes the dictionary meanwhile; the number reader keeps no state.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSString.h>

#include <cstdint>
#include <string_view>

namespace nrx {

/// The number that the whole of `text` spells in the en_US plain style (see the top of this
/// header), or absent. Independent of the process's locale; keeps no state.
NRX_EXPORT Ref<NSNumber> readPlainNumber(std::string_view text);

}  // namespace nrx

// ---- Tests --------------------------------------------------------------------------------------

/// Whether the dictionary holds any value under `key`, the null marker included.
NRX_EXPORT bool nrx_containsKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// Whether the value under `key` is of class `cls` or a subclass of it.
NRX_EXPORT bool nrx_isKindOfClass(const nrx::Ref<NSDictionary>& dictionary, Class cls, NSKey key);
/// Whether the value under `key` is of exactly class `cls`.
NRX_EXPORT bool nrx_isMemberOfClass(const nrx::Ref<NSDictionary>& dictionary, Class cls, NSKey key);
/// Whether the value under `key` is an array.
NRX_EXPORT bool nrx_isArrayForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// Whether the value under `key` is a dictionary.
NRX_EXPORT bool nrx_isDictionaryForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// Whether the value under `key` is a string (a string spelling a number included).
NRX_EXPORT bool nrx_isStringForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// Whether the value under `key` is a number (decimal numbers included).
NRX_EXPORT bool nrx_isNumberForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);

// ---- Object getters -----------------------------------------------------------------------------

/// The value when it is an array; otherwise absent.
NRX_EXPORT nrx::Ref<NSArray> nrx_arrayForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// The value when it is a dictionary; otherwise absent.
NRX_EXPORT nrx::Ref<NSDictionary> nrx_dictionaryForKey(const nrx::Ref<NSDictionary>& dictionary,
                                                       NSKey key);
/// Absent for a missing value or the null marker; a string itself; otherwise the value's
/// description (a number's decimal text, a collection's listing).
NRX_EXPORT nrx::Ref<NSString> nrx_stringForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);
/// A number itself; a string read with `nrx::readPlainNumber` (absent when it is not a number);
/// absent for everything else, the null marker included.
NRX_EXPORT nrx::Ref<NSNumber> nrx_numberForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key);

// ---- Typed getters: the reading of nrx_numberForKey, or the fallback when it gives absent -------

/// The number nrx_numberForKey finds under `key`, read with the NSNumber reading of the same type
/// (doubleValue, floatValue, intValue, ...: out-of-range values convert as those do, see
/// NSNumber.h), or `defValue` when it finds none. For bool, any non-zero number is true; text such
/// as "true" or "YES" is not a number and gives `defValue`.
///@{
NRX_EXPORT double nrx_doubleForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                   double defValue = 0.0);
NRX_EXPORT float nrx_floatForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                 float defValue = 0.0f);
NRX_EXPORT int nrx_intForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key, int defValue = 0);
NRX_EXPORT unsigned int nrx_unsignedIntForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                              unsigned int defValue = 0);
NRX_EXPORT std::int64_t nrx_integerForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                          std::int64_t defValue = 0);
NRX_EXPORT std::uint64_t nrx_unsignedIntegerForKey(const nrx::Ref<NSDictionary>& dictionary,
                                                   NSKey key, std::uint64_t defValue = 0);
NRX_EXPORT long long nrx_longLongForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                        long long defValue = 0);
NRX_EXPORT unsigned long long nrx_unsignedLongLongForKey(const nrx::Ref<NSDictionary>& dictionary,
                                                         NSKey key,
                                                         unsigned long long defValue = 0);
NRX_EXPORT bool nrx_boolForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                               bool defValue = false);
NRX_EXPORT short nrx_shortForKey(const nrx::Ref<NSDictionary>& dictionary, NSKey key,
                                 short defValue = 0);
///@}

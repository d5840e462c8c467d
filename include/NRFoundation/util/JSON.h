// SPDX-License-Identifier: MIT
// JSON text to and from the object model.
//
// Reading (`NRXJSON::parse`, `nrx::readJSON`) builds immutable NSDictionary, NSArray, NSString,
// NSNumber and NSNull objects straight from the text. Integers that fit 64 bits become integer
// numbers (signed, or unsigned above INT64_MAX); integers beyond 64 bits become NSDecimalNumber so
// no digit is lost (exact up to 38 significant digits); other numbers become doubles; true and
// false become boolean numbers. Of duplicate keys the last value is kept. Refused: invalid UTF-8,
// comments, trailing commas, NaN and infinities, numbers beyond the double range, text after the
// value, nesting deeper than `kNRXJSONMaxDepth` (refused without recursion, whatever the depth of
// the text) and, unless fragments are allowed, a top level that is not an array or an object.
//
// Writing (`NRXJSON::stringify`, `nrx::writeJSON`) takes the platform's writing options:
// `NRXJSONWritingPrettyPrinted` (1: a line per element, two-space indent, " : " between key and
// value), `NRXJSONWritingSortedKeys` (2: keys in code-unit order), `NRXJSONWritingFragmentsAllowed`
// (4: a bare string, number or null at the top level) and `NRXJSONWritingWithoutEscapingSlashes`
// (8: "/" written as it is instead of "\/"). Numbers are written with the fewest digits that read
// back as the same double (integers and decimal numbers exactly). A value that is not JSON-ready
// is refused (`stringify` gives absent, `writeJSON` a failure that says why): a key that is not a string, a number that is not finite, an object that is not a
// string, number, null marker, array or dictionary, or nesting deeper than `kNRXJSONMaxDepth`
// (which also stops a mutable collection that contains itself).
//
// Errors: the `NRXJSON` class operations answer absent and report nothing; the `nrx::` functions
// return an `nrx::Result` whose error says what was refused and where.
//
// Thread safety: every operation may be called from any thread at the same time; reading keeps one
// parser per thread.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>
#include <NRFoundation/object/Result.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The deepest nesting of arrays and objects that reading and writing accept.
inline constexpr std::size_t kNRXJSONMaxDepth = 512;

/// Writing options, as the platform numbers them.
enum : std::uint64_t {
  NRXJSONWritingPrettyPrinted = 1,
  NRXJSONWritingSortedKeys = 2,
  NRXJSONWritingFragmentsAllowed = 4,
  NRXJSONWritingWithoutEscapingSlashes = 8,
};

/// Implemented by a host object that can stand in for itself with a JSON-ready value (an array or a
/// dictionary of strings, numbers, null markers and nested arrays and dictionaries). Derive the
/// host's NSObject subclass from it as well.
class NRX_EXPORT NRXJSONObject {
 public:
  virtual ~NRXJSONObject();
  /// The value written in place of this object, or absent when there is none.
  virtual nrx::Ref<NSObject> nrx_JSONObject() const = 0;
};

/// JSON reading and writing through class operations; no state.
class NRX_EXPORT NRXJSON : public NSObject {
  NRX_OBJECT(NRXJSON, NSObject)

 public:
  /// `stringify(value, options)` with no options.
  static nrx::Ref<NSString> stringify(const nrx::Ref<NSObject>& value) {
    return stringify(value, 0);
  }
  /// Absent for absent. An NRXJSONObject is replaced, once and at the top level only, by its
  /// nrx_JSONObject. A value whose top level is not an array or a dictionary, or that is not
  /// JSON-ready, gives absent whatever the options; otherwise the JSON text written with `options`.
  static nrx::Ref<NSString> stringify(const nrx::Ref<NSObject>& value, std::uint64_t options);
  /// The object that a non-empty string holds as JSON, whose top level must be an array or an
  /// object; absent for anything else, invalid JSON included. Nothing is reported.
  static nrx::Ref<NSObject> parse(const nrx::Ref<NSObject>& text);
  /// A dictionary itself; a string read with `parse` when it holds an object; otherwise absent.
  static nrx::Ref<NSDictionary> parseDictionary(const nrx::Ref<NSObject>& value);
  /// An array itself; a string read with `parse` when it holds an array; otherwise absent.
  static nrx::Ref<NSArray> parseArray(const nrx::Ref<NSObject>& value);
};

namespace nrx {

/// The information key under which a reading error holds the byte offset at which reading stopped,
/// as a number, when it is known (the platform's key for it).
inline constexpr const char* kJSONErrorIndexKey = "NSJSONSerializationErrorIndex";
/// The code, in NSCocoaErrorDomain, of text that reading refuses (the platform's code for it).
inline constexpr std::int64_t kJSONReadErrorCode = 3840;
/// The code, in NSCocoaErrorDomain, of a value that writing refuses.
inline constexpr std::int64_t kJSONWriteErrorCode = 3852;

/// Reads `utf8` as JSON (see the top of this header). With `allowFragments`, any value may stand at
/// the top level. A refused text is a failure whose error is kJSONReadErrorCode of
/// NSCocoaErrorDomain, with the reason in a few words under NSLocalizedDescriptionKey and, when
/// known, the byte offset under kJSONErrorIndexKey. Memory: the reader holds a padded copy of the
/// text and the objects it makes; a document that does not fit is refused ("out of memory"), never
/// an exception. A success always holds an object.
NRX_EXPORT Result<Ref<NSObject>> readJSON(std::string_view utf8, bool allowFragments = false);

/// Whether `utf8` is JSON that readJSON takes, with the same errors when it is not; nothing is
/// made, so it takes memory for the text (a padded copy) and simdjson's index of it only.
NRX_EXPORT Result<void> validateJSON(std::string_view utf8, bool allowFragments = false);

/// Writes `value` as JSON with the writing options (see the top of this header); no top-level check
/// beyond what NRXJSONWritingFragmentsAllowed says. A value that is not JSON-ready, or a text that
/// does not fit in memory, is a failure whose error is kJSONWriteErrorCode of NSCocoaErrorDomain
/// with the reason under NSLocalizedDescriptionKey ("a dictionary key is not a string", ...).
NRX_EXPORT Result<std::string> writeJSON(const Ref<NSObject>& value, std::uint64_t options);

}  // namespace nrx

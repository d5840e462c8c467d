// SPDX-License-Identifier: MIT
// NSString from outside UTF-8 bytes and UTF-16 code units, with indices, substrings, searching,
// edits and path operations.
//
// Oracles: simdjson's UTF-8 validator decides which bytes make a string; iconv gives the UTF-16
// form of valid UTF-8; code units round-trip exactly; every index and substring operation agrees
// with the same operation on std::u16string, and raises NSRangeException exactly when that is out
// of range; the path operations split and join back to the same path, up to runs of slashes.
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSString.h>

#include "FuzzSupport.h"

#include <iconv.h>
#include <simdjson.h>

#include <optional>
#include <string>

namespace {

std::u16string iconvUTF16(std::string_view utf8) {
  static const iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  FUZZ_CHECK(rc != static_cast<std::size_t>(-1));
  std::u16string units((out.size() - outLeft) / 2, u'\0');
  std::memcpy(units.data(), out.data(), units.size() * 2);
  return units;
}

// Raises NSRangeException, or returns normally: which one happened.
template <class F>
bool raisesRange(F&& f) {
  try {
    f();
    return false;
  } catch (const NSException& e) {
    FUZZ_CHECK(e.name()->isEqualToString(NSRangeException));
    return true;
  }
}

// Runs of slashes become one, and a trailing slash goes (except for "/" itself).
std::string tidyPath(std::string_view p) {
  std::string out;
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string_view trimTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

void checkPaths(const Ref<NSString>& s, const Ref<NSString>& component) {
  const std::string_view path = s->utf8();
  const std::string tidy = tidyPath(path);
  Ref<NSString> last = s->lastPathComponent();
  Ref<NSString> parent = s->stringByDeletingLastPathComponent();
  FUZZ_CHECK(last && parent);
  if (tidy != "/" && !tidy.empty()) {
    FUZZ_CHECK(last->utf8().find('/') == std::string_view::npos);
    FUZZ_CHECK_EQ(tidyPath(parent->stringByAppendingPathComponent(last)->utf8()), tidy);
  }
  Ref<NSString> extension = s->pathExtension();
  Ref<NSString> stem = s->stringByDeletingPathExtension();
  FUZZ_CHECK(extension && stem);
  if (extension->length() > 0) {
    FUZZ_CHECK(extension->utf8().find('/') == std::string_view::npos);
    FUZZ_CHECK(extension->utf8().find('.') == std::string_view::npos);
    FUZZ_CHECK_EQ(std::string(stem->stringByAppendingPathExtension(extension)->utf8()),
                  std::string(trimTrailingSlashes(path)));
  }
  // Appending a component: the base without its trailing slashes, one slash, the component without
  // its leading and trailing slashes.
  std::string_view add = component->utf8();
  while (!add.empty() && add.front() == '/') add.remove_prefix(1);
  while (!add.empty() && add.back() == '/') add.remove_suffix(1);
  const std::string_view base = trimTrailingSlashes(path);
  std::string expect(base);
  if (!add.empty() && !expect.empty() && expect.back() != '/') expect += '/';
  expect.append(add);
  FUZZ_CHECK_EQ(std::string(s->stringByAppendingPathComponent(component)->utf8()), expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nrx::fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const auto a = in.integral<std::uint16_t>();
  const auto b = in.integral<std::uint16_t>();
  const std::string_view other = in.shortText(64);
  const std::string_view bytes = in.rest();

  Ref<NSString> s;
  std::u16string units;
  if (mode & 1) {
    units.resize(bytes.size() / 2);
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    s = NSString::stringWithCharacters(units);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(s->utf16() == units);
  } else {
    s = NSString::stringWithUTF8Bytes(bytes.data(), bytes.size());
    const bool valid = simdjson::validate_utf8(bytes.data(), bytes.size());
    FUZZ_CHECK_EQ(s != nullptr, valid);
    // Text given as a C++ string is repaired, never refused.
    Ref<NSString> repaired = NSString::make(bytes);
    FUZZ_CHECK(repaired != nullptr);
    FUZZ_CHECK(simdjson::validate_utf8(repaired->utf8().data(), repaired->utf8().size()));
    if (!valid) {
      s = repaired;
      units = s->utf16();
    } else {
      FUZZ_CHECK_EQ(std::string(s->utf8()), std::string(bytes));
      units = iconvUTF16(bytes);
      FUZZ_CHECK(s->utf16() == units);
      FUZZ_CHECK(s->UTF8String() != nullptr);
    }
  }
  const std::size_t n = units.size();
  FUZZ_CHECK_EQ(s->length(), n);

  // The UTF-8 form exists exactly when there is no lone surrogate, and round-trips through units.
  Ref<NSString> again = NSString::stringWithCharacters(s->utf16());
  FUZZ_CHECK(again->isEqual(s) && s->isEqual(again));
  FUZZ_CHECK_EQ(again->hash(), s->hash());
  if (s->UTF8String() != nullptr) {
    Ref<NSString> fromBytes = NSString::stringWithUTF8Bytes(s->utf8().data(), s->utf8().size());
    FUZZ_CHECK(fromBytes && fromBytes->utf16() == units);
  }

  // Indices and substrings.
  const std::size_t loc = n ? a % (n + 2) : a % 2;
  const std::size_t len = b % (n + 2);
  FUZZ_CHECK_EQ(raisesRange([&] {
                  char16_t unit = s->characterAtIndex(loc);
                  FUZZ_CHECK_EQ(unit, units.at(loc));
                }),
                loc >= n);
  const bool inRange = loc <= n && len <= n - loc;
  Ref<NSString> sub;
  FUZZ_CHECK_EQ(raisesRange([&] { sub = s->substringWithRange({loc, len}); }), !inRange);
  if (inRange) {
    FUZZ_CHECK(sub->utf16() == units.substr(loc, len));
    FUZZ_CHECK_EQ(sub->length(), len);
    // The first occurrence of a substring is at or before where it was taken.
    NSRange found = s->rangeOfString(sub);
    if (len == 0) {
      FUZZ_CHECK_EQ(found.location, NSNotFound);
    } else {
      FUZZ_CHECK_EQ(found.location, units.find(units.substr(loc, len)));
      FUZZ_CHECK(found.location <= loc && found.length == len);
    }
  }
  // The library raises before the expectation is computed, which is only valid in range.
  FUZZ_CHECK_EQ(raisesRange([&] {
                  Ref<NSString> tail = s->substringFromIndex(loc);
                  FUZZ_CHECK(tail->utf16() == units.substr(loc));
                }),
                loc > n);
  FUZZ_CHECK_EQ(raisesRange([&] {
                  Ref<NSString> head = s->substringToIndex(loc);
                  FUZZ_CHECK(head->utf16() == units.substr(0, loc));
                }),
                loc > n);

  // Comparison and search against a second string.
  Ref<NSString> t = NSString::make(other);
  std::u16string tu = t->utf16();
  int c = units.compare(tu);
  FUZZ_CHECK_EQ(s->compare(t), c < 0 ? -1 : (c > 0 ? 1 : 0));
  FUZZ_CHECK_EQ(s->isEqualToString(t), units == tu);
  NSRange r = s->rangeOfString(t);
  std::size_t at = tu.empty() ? std::u16string::npos : units.find(tu);
  FUZZ_CHECK_EQ(r.location, at == std::u16string::npos ? NSNotFound : at);
  FUZZ_CHECK_EQ(s->containsString(t), at != std::u16string::npos);

  // Edits on a mutable copy agree with the same edits on the units.
  auto m = std::static_pointer_cast<NSMutableString>(s->mutableCopy());
  std::u16string expect = units;
  FUZZ_CHECK_EQ(raisesRange([&] { m->replaceCharactersInRange({loc, len}, t); }), !inRange);
  if (inRange) expect.replace(loc, len, tu);
  FUZZ_CHECK(m->utf16() == expect);
  FUZZ_CHECK_EQ(m->length(), expect.size());
  m->appendString(s);
  expect += units;
  FUZZ_CHECK(m->utf16() == expect);
  FUZZ_CHECK(s->stringByAppendingString(t)->utf16() == units + tu);

  if (s->UTF8String() != nullptr) checkPaths(s, t);
  return 0;
}

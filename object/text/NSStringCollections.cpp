// SPDX-License-Identifier: MIT
// The NSString operations that produce other value classes.
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSString.h>

Ref<NSData> NSString::dataUsingUTF8Encoding() const {
  // Text with lone surrogates has no UTF-8 form: the platform answers absent for a lossless
  // conversion.
  if (UTF8String() == nullptr) return nullptr;
  return NSData::dataWithBytes(utf8().data(), utf8().size());
}

Ref<NSArray> NSString::componentsSeparatedByString(NSStringArg separator) const {
  if (separator.isAbsent() || separator.utf8().empty()) {
    NSException::raise(NSInvalidArgumentException,
                       "-[NSString componentsSeparatedByString:]: separator is empty or nil");
  }
  std::vector<Ref<NSObject>> parts;
  std::string_view rest = utf8();
  std::string_view sep = separator.utf8();
  for (std::size_t at; (at = rest.find(sep)) != std::string_view::npos;) {
    parts.push_back(NSString::make(rest.substr(0, at)));
    rest.remove_prefix(at + sep.size());
  }
  parts.push_back(NSString::make(rest));
  return NSArray::arrayWithVector(std::move(parts));
}

#include <NRFoundation/util/Conversions.h>

namespace {

// The number's text, or absent when `object` is not a number.
nrx::Ref<NSString> numberText(const NSObject* object) {
  if (const auto* number = dynamic_cast<const NSNumber*>(object)) {
    return number->stringValue();
  }
  return nullptr;
}

bool isAbsentOrNull(const nrx::Ref<NSObject>& object) {
  return object == nullptr || dynamic_cast<const NSNull*>(object.get()) != nullptr;
}

}  // namespace

nrx::Ref<NSString> nullObjectToEmtpyString(const nrx::Ref<NSObject>& object) {
  if (auto string = nrx_cast<NSString>(object)) {
    return string;
  }
  if (auto text = numberText(object.get())) {
    return text;
  }
  return NSString::string();
}

nrx::Ref<NSObject> nullObjectToSpaceString(const nrx::Ref<NSObject>& object) {
  if (isAbsentOrNull(object)) {
    return NSSTR(" ");
  }
  if (nrx_cast<NSString>(object)) {
    return object;
  }
  if (auto text = numberText(object.get())) {
    return text;
  }
  return object;
}

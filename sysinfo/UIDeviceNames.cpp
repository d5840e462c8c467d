// SPDX-License-Identifier: MIT
// The NRXiOS group: model names from the model code, and the platform string.
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/Runtime.h>
#include <NRFoundation/sysinfo/Device.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "object/NeverDestroyed.h"
#include "platform/device/Device.h"

using namespace nrx::platform;

namespace {

// The code is compared with the machine field from uname, through the dictionary built in
// nrx_deviceNamesByCode.
struct ModelCode {
  const char* code;
  int version;
};

// Several versions share a display name, for example 65, 67, 70 and 72, so one name does not point
// back to a single version.
struct VersionNames {
  int version;
  const char* display;
  const char* shortName;  // null: the version has no short name
};

// Model code -> version number: 105 entries, compared exactly.
constexpr ModelCode kModelCodes[] = {
    {"i386", 1},        {"x86_64", 1},      {"iPhone3,1", 3},   {"iPhone3,2", 3},
    {"iPhone3,3", 3},   {"iPhone4,1", 4},   {"iPhone4,2", 4},   {"iPhone4,3", 4},
    {"iPhone5,1", 5},   {"iPhone5,2", 5},   {"iPhone5,3", 6},   {"iPhone5,4", 6},
    {"iPhone6,1", 7},   {"iPhone6,2", 7},   {"iPhone7,2", 8},   {"iPhone7,1", 9},
    {"iPhone8,1", 10},  {"iPhone8,2", 11},  {"iPhone9,1", 12},  {"iPhone9,3", 12},
    {"iPhone9,2", 13},  {"iPhone9,4", 13},  {"iPhone10,1", 14}, {"iPhone10,4", 14},
    {"iPhone10,2", 15}, {"iPhone10,5", 15}, {"iPhone8,4", 16},  {"iPhone10,3", 17},
    {"iPhone10,6", 17}, {"iPhone11,2", 18}, {"iPhone11,4", 19}, {"iPhone11,6", 19},
    {"iPhone11,5", 20}, {"iPhone11,8", 21}, {"iPhone12,1", 22}, {"iPhone12,3", 23},
    {"iPhone12,5", 24}, {"iPhone12,8", 25}, {"iPhone13,1", 26}, {"iPhone13,2", 27},
    {"iPhone13,3", 28}, {"iPhone13,4", 29}, {"iPad1,1", 50},    {"iPad2,1", 52},
    {"iPad2,2", 52},    {"iPad2,3", 52},    {"iPad2,4", 52},    {"iPad3,1", 53},
    {"iPad3,2", 53},    {"iPad3,3", 53},    {"iPad3,4", 54},    {"iPad3,5", 54},
    {"iPad3,6", 54},    {"iPad6,11", 55},   {"iPad6,12", 55},   {"iPad7,5", 56},
    {"iPad7,6", 56},    {"iPad7,11", 57},   {"iPad7,12", 57},   {"iPad2,5", 58},
    {"iPad2,6", 58},    {"iPad2,7", 58},    {"iPad4,4", 59},    {"iPad4,5", 59},
    {"iPad4,6", 59},    {"iPad4,7", 60},    {"iPad4,8", 60},    {"iPad4,9", 60},
    {"iPad5,1", 61},    {"iPad5,2", 61},    {"iPad4,1", 62},    {"iPad4,2", 62},
    {"iPad4,3", 62},    {"iPad5,3", 63},    {"iPad5,4", 63},    {"iPad11,3", 64},
    {"iPad11,4", 64},   {"iPad6,7", 65},    {"iPad6,8", 65},    {"iPad6,3", 66},
    {"iPad6,4", 66},    {"iPad7,1", 67},    {"iPad7,2", 67},    {"iPad7,3", 68},
    {"iPad7,4", 68},    {"iPad8,1", 69},    {"iPad8,2", 69},    {"iPad8,3", 69},
    {"iPad8,4", 69},    {"iPad8,5", 70},    {"iPad8,6", 70},    {"iPad8,7", 70},
    {"iPad8,8", 70},    {"iPad8,9", 71},    {"iPad8,10", 71},   {"iPad8,11", 72},
    {"iPad8,12", 72},   {"iPad11,1", 73},   {"iPad11,2", 73},   {"iPod1,1", 83},
    {"iPod2,1", 84},    {"iPod3,1", 85},    {"iPod4,1", 86},    {"iPod5,1", 87},
    {"iPod7,1", 88},
};

// Version number -> display name (58 entries) and short name (57: version 57 has none).
constexpr VersionNames kVersionNames[] = {
    {0, "Unknown Device", "UNK"},
    {1, "Simulator", "SILR"},
    {3, "iPhone 4", "iP4"},
    {4, "iPhone 4S", "iP4S"},
    {5, "iPhone 5", "iP5"},
    {6, "iPhone 5C", "iP5C"},
    {7, "iPhone 5S", "iP5S"},
    {8, "iPhone 6", "iP6"},
    {9, "iPhone 6 Plus", "iP6+"},
    {10, "iPhone 6S", "iP6S"},
    {11, "iPhone 6S Plus", "iP6S+"},
    {12, "iPhone 7", "iP7"},
    {13, "iPhone 7 Plus", "iP7+"},
    {14, "iPhone 8", "iP8"},
    {15, "iPhone 8 Plus", "iP8+"},
    {16, "iPhone SE", "iPSE"},
    {17, "iPhone X", "iPX"},
    {18, "iPhone XS", "iPXS"},
    {19, "iPhone XS Max", "iPXSM"},
    {20, "iPhone XS Max Dual SIM", "iPXSMC"},
    {21, "iPhone XR", "iPXR"},
    {22, "iPhone 11", "iP11"},
    {23, "iPhone 11 Pro", "iP11Pro"},
    {24, "iPhone 11 Pro Max", "iP11ProMax"},
    {25, "iPhone SE 2nd gen", "iPSE2"},
    {26, "iPhone 12 Mini", "iP12Mi"},
    {27, "iPhone 12", "iP12"},
    {28, "iPhone 12 Pro", "iP12Pro"},
    {29, "iPhone 12 Pro Max", "iP12ProMax"},
    {50, "iPad 1", "iPad1"},
    {52, "iPad 2", "iPad2"},
    {53, "iPad 3", "iPad3"},
    {54, "iPad 4", "iPad4"},
    {55, "iPad 5", "iPad5"},
    {56, "iPad 6", "iPad6"},
    {57, "iPad 7", nullptr},
    {58, "iPad Mini", "iPadMi"},
    {59, "iPad Mini 2", "iPadMi2"},
    {60, "iPad Mini 3", "iPadMi3"},
    {61, "iPad Mini 4", "iPadMi4"},
    {62, "iPad Air", "iPadAir"},
    {63, "iPad Air2", "iPadAir2"},
    {64, "iPad Air3", "iPadAir3"},
    {65, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {66, "iPad Pro 9.7 inch", "iPadPro9.7"},
    {67, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {68, "iPad Pro 10.5 inch", "iPadPro10.5"},
    {69, "iPad Pro 11 inch", "iPadPro11.0"},
    {70, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {71, "iPad Pro 11 inch", "iPadPro11.0"},
    {72, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {73, "iPad Mini 5", "iPadMi5"},
    {83, "iPod Touch 1st Gen", "iPod1"},
    {84, "iPod Touch 2nd Gen", "iPod2"},
    {85, "iPod Touch 3rd Gen", "iPod3"},
    {86, "iPod Touch 4th Gen", "iPod4"},
    {87, "iPod Touch 5th Gen", "iPod5"},
    {88, "iPod Touch 6th Gen", "iPod6"},
};

// The private product-name operation and its argument, stored shifted by kPrivateShift so that they
// do not stand in the binary as plain text; shifting back by -kPrivateShift gives them.
constexpr std::int64_t kPrivateShift = 3;
// Neither text is ever used as stored: registerMethods, productInfoForKey and _nrx_unsafeModelName
// all pass it through unscrambled first. Any replacement text must therefore be stored already
// shifted by kPrivateShift.
constexpr const char* kPrivateSelector = "bsurgxfwLqirIruNh|=";
constexpr const char* kPrivateArgument = "SurgxfwQdph";

// A linear search where the first match wins. A version missing from the table, such as 2, gives
// null.
const VersionNames* namesOf(std::int64_t version) {
  for (const VersionNames& names : kVersionNames) {
    if (names.version == version) return &names;
  }
  return nullptr;
}

// The stored text shifted back; the stored texts are ASCII, so the shift works on bytes.
nrx::Ref<NSString> unscrambled(const char* stored) {
  std::string text(stored);
  for (char& c : text) c = static_cast<char>(c - kPrivateShift);
  return NSString::stringWithUTF8String(text.c_str());
}

// The text, or a single space when it is absent or empty of meaning (NSNull never comes here).
nrx::Ref<NSString> orSpace(const nrx::Ref<NSString>& text) {
  // Only a null reference is replaced; an empty string passes through unchanged.
  return text ? text : NSSTR(" ");
}

// Spaces go first, so "Dual SIM" becomes "DualSIM" before its step. "iPod Touch 1st Gen" →
// "iPodTouch1stGen" → "iPodTouch1st" → "iPod1st" → "iPod1". "iPhone XS Max Dual SIM" →
// "iPXSMaxDualSIM" → "iPXSMDualSIM" → "iPXSMDS". "ProMax" is kept whole.
nrx::Ref<NSString> shortened(nrx::Ref<NSString> name) {
  name = name->stringByReplacingOccurrencesOfString(" ", "");
  if (name->hasPrefix("iPhone")) name = name->stringByReplacingOccurrencesOfString("iPhone", "iP");
  if (!name->containsString("ProMax"))
    name = name->stringByReplacingOccurrencesOfString("Max", "M");
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"Plus", "+"}, {"plus", "+"},      {"Mini", "Mi"}, {"mini", "Mi"}, {"DualSIM", "DS"},
      {"Gen", ""},   {"generation", ""}, {"Touch", ""},  {"st", ""},     {"nd", ""},
      {"rd", ""},    {"th", ""},         {"inch", ""},   {")(", "_"},    {"(", ""},
      {")", ""},     {"-", ""},
  };
  for (const auto& [target, replacement] : kSteps) {
    name = name->stringByReplacingOccurrencesOfString(target, replacement);
  }
  return name;
}

bool environmentNames(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable set to the empty string counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

void UIDevice::registerMethods(Class cls) {
  // The private product-name operation, reachable by selector only.
  class_registerMethod(
      cls, unscrambled(kPrivateSelector)->utf8(),
      [](const UIDevice& self, const nrx::Ref<NSString>& key) -> nrx::Ref<NSObject> {
        return self.productInfoForKey(key);
      });
}

nrx::Ref<NSString> UIDevice::model() const {
  return NSSTR("Linux");
}

nrx::Ref<NSString> UIDevice::systemVersion() const {
  // Null when sysctlbyname fails or reports a size of zero.
  return _nrx_getSysInfoByName("kern.osversion");
}

std::string UIDevice::machineField() const {
  utsname names{};
  // Returns an empty string when uname fails.
  if (::uname(&names) != 0) return {};
  return names.machine;
}

nrx::Ref<NSObject> UIDevice::productInfoForKey(const nrx::Ref<NSString>& key) const {
  // Only a key equal to the shifted-back argument is answered, and the answer comes from hw.model.
  // A null key or any other key gives null.
  if (!key || !key->isEqualToString(unscrambled(kPrivateArgument))) return nullptr;
  return _nrx_getSysInfoByName("hw.model");
}

bool UIDevice::judgeCompromised() const {
  // Returns true at the first sign found. A preload file that reads as empty or whitespace only
  // passes, and an absent TracerPid field counts as 0.
  if (environmentNames("LD_PRELOAD") || environmentNames("LD_AUDIT")) return true;
  const std::string preload = device::readSmallFile("/etc/ld.so.preload", 4096);
  if (preload.find_first_not_of(" \t\n") != std::string::npos) return true;
  const auto tracer =
      device::findNumberField(device::readSmallFile("/proc/self/status"), "TracerPid");
  return tracer.value_or(0) != 0;
}

nrx::Ref<NSDictionary> UIDevice::nrx_deviceNamesByCode() const {
  // Built once by thread-safe static initialisation and stored as an immutable copy of the mutable
  // dictionary.
  static const nrx::NeverDestroyed<nrx::Ref<NSDictionary>> table([] {
    auto codes = NSMutableDictionary::dictionaryWithCapacity(std::size(kModelCodes));
    for (const ModelCode& entry : kModelCodes) {
      codes->setObject(NSNumber::numberWithInteger(entry.version), NSSTR(entry.code));
    }
    return NSDictionary::dictionaryWithDictionary(codes);
  }());
  return table.get();
}

std::int64_t UIDevice::nrx_deviceVersion() const {
  nrx::Ref<NSString> code = NSString::stringWithString(machineField());
  // A null result becomes the empty string, so the dictionary lookup always gets a key. A machine
  // code not in the table, such as "aarch64", gives version 0, while "x86_64" gives 1.
  if (!code) code = NSString::string();
  const auto version = nrx_cast<NSNumber>(nrx_deviceNamesByCode()->objectForKey(code));
  return version ? version->longLongValue() : 0;
}

nrx::Ref<NSString> UIDevice::_nrx_legacyDeviceName() const {
  const VersionNames* names = namesOf(nrx_deviceVersion());
  return names ? NSSTR(names->display) : nullptr;
}

nrx::Ref<NSString> UIDevice::_nrx_legacyDeviceShortName() const {
  const VersionNames* names = namesOf(nrx_deviceVersion());
  // Null when the version is absent, or when it has no short name, as with 57.
  return names && names->shortName ? NSSTR(names->shortName) : nullptr;
}

nrx::Ref<NSString> UIDevice::_nrx_unsafeModelName() const {
  const SEL sel = sel_registerName(unscrambled(kPrivateSelector)->utf8());
  // The method must exist and take one object and answer one. The argument sent is the
  // shifted-back text, and an answer that is not a string is dropped.
  if (!respondsToSelector(sel)) return nullptr;
  // The operation must take one object and answer one: any other signature is not called.
  const Method method = class_getInstanceMethod(getClass(), sel);
  if (method == nullptr ||
      method_getTypeEncoding(method) != typeEncoding<nrx::Ref<NSObject>, nrx::Ref<NSObject>>()) {
    return nullptr;
  }
  const nrx::Ref<NSObject> answer = objc_msgSend<nrx::Ref<NSObject>>(
      const_cast<UIDevice*>(this), sel, nrx::Ref<NSObject>(unscrambled(kPrivateArgument)));
  return nrx_cast<NSString>(answer);
}

nrx::Ref<NSString> UIDevice::nrx_modelName() const {
  // Set once per object. The display name from the table is used when the version is known,
  // otherwise the answer of the private operation. When that is null or empty, model() is tried,
  // and last comes "Unknown Device".
  std::call_once(modelNameOnce_, [this] {
    nrx::Ref<NSString> name = _nrx_validNonEmptyStringOrNil(
        nrx_deviceVersion() != 0 ? _nrx_legacyDeviceName() : _nrx_unsafeModelName());
    if (!name) name = _nrx_validNonEmptyStringOrNil(model());
    modelName_ = name ? name : NSSTR("Unknown Device");
  });
  return modelName_;
}

nrx::Ref<NSString> UIDevice::_nrx_shortedModelName() const {
  const nrx::Ref<NSString> name = nrx_modelName();
  // For example, "Linux" matches none of the steps in shortened and comes back unchanged.
  return name ? shortened(name) : NSSTR("UNK");
}

nrx::Ref<NSString> UIDevice::nrx_shortedModelName() const {
  std::call_once(shortNameOnce_, [this] {
    const nrx::Ref<NSString> name = _nrx_validNonEmptyStringOrNil(
        nrx_deviceVersion() != 0 ? _nrx_legacyDeviceShortName() : _nrx_shortedModelName());
    shortName_ = name ? name : NSSTR("UNK");
  });
  return shortName_;
}

nrx::Ref<NSString> UIDevice::_nrx_validNonEmptyStringOrNil(const nrx::Ref<NSObject>& object) {
  auto string = nrx_cast<NSString>(object);
  // A non-string object and a zero-length string both give null.
  return string && string->length() > 0 ? string : nullptr;
}

bool UIDevice::nrx_isDeviceJailbroken() const {
  // Judged once per object, so changes to the environment or files after the first call are not
  // seen.
  std::call_once(compromisedOnce_, [this] { compromised_ = judgeCompromised(); });
  return compromised_;
}

nrx::Ref<NSString> UIDevice::nrx_nerioPlatformString() const {
  const bool compromised = nrx_isDeviceJailbroken();
  const nrx::Ref<NSString> shortName = orSpace(nrx_deviceShortNameString());
  const nrx::Ref<NSString> version = orSpace(systemVersion());
  return NSString::stringWithFormat("%@_@%@_@%s", shortName, version, compromised ? "JB" : "NJ");
}

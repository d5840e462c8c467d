// SPDX-License-Identifier: MIT
// Model names and the platform string: every model code of the table, the shortening rules, the
// fallbacks for unknown codes, and the platform string, as one table of cases run on devices whose
// model code, private product answer, model text, version and judgement a case sets.
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/sysinfo/Device.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sysinfo/DeviceInternal.h"

namespace {

// The device's five inputs are all overridden: machine code, private product answer, model text,
// system version and compromise judgement, so each case sets exactly what the naming code reads.
class ModelDevice : public UIDevice {
 public:
  // A device built without a version or judgement gets version "14.4" and is not compromised.
  ModelDevice(std::string code, nrx::Ref<NSObject> privateAnswer, nrx::Ref<NSString> model,
              nrx::Ref<NSString> version = NSSTR("14.4"), bool compromised = false)
      : UIDevice(),
        code_(std::move(code)),
        privateAnswer_(std::move(privateAnswer)),
        model_(std::move(model)),
        version_(std::move(version)),
        compromised_(compromised) {}

  nrx::Ref<NSString> model() const override { return model_; }
  nrx::Ref<NSString> systemVersion() const override { return version_; }

 protected:
  std::string machineField() const override { return code_; }
  // The same answer comes back for every key.
  nrx::Ref<NSObject> productInfoForKey(const nrx::Ref<NSString>&) const override {
    return privateAnswer_;
  }
  bool judgeCompromised() const override { return compromised_; }

 private:
  std::string code_;
  nrx::Ref<NSObject> privateAnswer_;
  nrx::Ref<NSString> model_, version_;
  bool compromised_;
};

// Each case has a machine code, the version number expected for it, its display name and its short
// name.
struct ModelCase {
  const char* code;
  std::int64_t version;
  const char* display;
  const char* shortName;
};

// Version numbers group by family: 1 for simulators, 3 to 29 for iPhones, 50 to 73 for iPads and
// 83 to 88 for iPods. One display name can map to several versions, such as "iPad Pro 12.9 inch"
// at 65, 67, 70 and 72, and iPad7,11 and iPad7,12 expect the short name "UNK" even though their
// display name is "iPad 7".
const ModelCase kEveryModelCode[] = {
    {"i386", 1, "Simulator", "SILR"},
    {"x86_64", 1, "Simulator", "SILR"},
    {"iPhone3,1", 3, "iPhone 4", "iP4"},
    {"iPhone3,2", 3, "iPhone 4", "iP4"},
    {"iPhone3,3", 3, "iPhone 4", "iP4"},
    {"iPhone4,1", 4, "iPhone 4S", "iP4S"},
    {"iPhone4,2", 4, "iPhone 4S", "iP4S"},
    {"iPhone4,3", 4, "iPhone 4S", "iP4S"},
    {"iPhone5,1", 5, "iPhone 5", "iP5"},
    {"iPhone5,2", 5, "iPhone 5", "iP5"},
    {"iPhone5,3", 6, "iPhone 5C", "iP5C"},
    {"iPhone5,4", 6, "iPhone 5C", "iP5C"},
    {"iPhone6,1", 7, "iPhone 5S", "iP5S"},
    {"iPhone6,2", 7, "iPhone 5S", "iP5S"},
    {"iPhone7,2", 8, "iPhone 6", "iP6"},
    {"iPhone7,1", 9, "iPhone 6 Plus", "iP6+"},
    {"iPhone8,1", 10, "iPhone 6S", "iP6S"},
    {"iPhone8,2", 11, "iPhone 6S Plus", "iP6S+"},
    {"iPhone9,1", 12, "iPhone 7", "iP7"},
    {"iPhone9,3", 12, "iPhone 7", "iP7"},
    {"iPhone9,2", 13, "iPhone 7 Plus", "iP7+"},
    {"iPhone9,4", 13, "iPhone 7 Plus", "iP7+"},
    {"iPhone10,1", 14, "iPhone 8", "iP8"},
    {"iPhone10,4", 14, "iPhone 8", "iP8"},
    {"iPhone10,2", 15, "iPhone 8 Plus", "iP8+"},
    {"iPhone10,5", 15, "iPhone 8 Plus", "iP8+"},
    {"iPhone8,4", 16, "iPhone SE", "iPSE"},
    {"iPhone10,3", 17, "iPhone X", "iPX"},
    {"iPhone10,6", 17, "iPhone X", "iPX"},
    {"iPhone11,2", 18, "iPhone XS", "iPXS"},
    {"iPhone11,4", 19, "iPhone XS Max", "iPXSM"},
    {"iPhone11,6", 19, "iPhone XS Max", "iPXSM"},
    {"iPhone11,5", 20, "iPhone XS Max Dual SIM", "iPXSMC"},
    {"iPhone11,8", 21, "iPhone XR", "iPXR"},
    {"iPhone12,1", 22, "iPhone 11", "iP11"},
    {"iPhone12,3", 23, "iPhone 11 Pro", "iP11Pro"},
    {"iPhone12,5", 24, "iPhone 11 Pro Max", "iP11ProMax"},
    {"iPhone12,8", 25, "iPhone SE 2nd gen", "iPSE2"},
    {"iPhone13,1", 26, "iPhone 12 Mini", "iP12Mi"},
    {"iPhone13,2", 27, "iPhone 12", "iP12"},
    {"iPhone13,3", 28, "iPhone 12 Pro", "iP12Pro"},
    {"iPhone13,4", 29, "iPhone 12 Pro Max", "iP12ProMax"},
    {"iPad1,1", 50, "iPad 1", "iPad1"},
    {"iPad2,1", 52, "iPad 2", "iPad2"},
    {"iPad2,2", 52, "iPad 2", "iPad2"},
    {"iPad2,3", 52, "iPad 2", "iPad2"},
    {"iPad2,4", 52, "iPad 2", "iPad2"},
    {"iPad3,1", 53, "iPad 3", "iPad3"},
    {"iPad3,2", 53, "iPad 3", "iPad3"},
    {"iPad3,3", 53, "iPad 3", "iPad3"},
    {"iPad3,4", 54, "iPad 4", "iPad4"},
    {"iPad3,5", 54, "iPad 4", "iPad4"},
    {"iPad3,6", 54, "iPad 4", "iPad4"},
    {"iPad6,11", 55, "iPad 5", "iPad5"},
    {"iPad6,12", 55, "iPad 5", "iPad5"},
    {"iPad7,5", 56, "iPad 6", "iPad6"},
    {"iPad7,6", 56, "iPad 6", "iPad6"},
    {"iPad7,11", 57, "iPad 7", "UNK"},
    {"iPad7,12", 57, "iPad 7", "UNK"},
    {"iPad2,5", 58, "iPad Mini", "iPadMi"},
    {"iPad2,6", 58, "iPad Mini", "iPadMi"},
    {"iPad2,7", 58, "iPad Mini", "iPadMi"},
    {"iPad4,4", 59, "iPad Mini 2", "iPadMi2"},
    {"iPad4,5", 59, "iPad Mini 2", "iPadMi2"},
    {"iPad4,6", 59, "iPad Mini 2", "iPadMi2"},
    {"iPad4,7", 60, "iPad Mini 3", "iPadMi3"},
    {"iPad4,8", 60, "iPad Mini 3", "iPadMi3"},
    {"iPad4,9", 60, "iPad Mini 3", "iPadMi3"},
    {"iPad5,1", 61, "iPad Mini 4", "iPadMi4"},
    {"iPad5,2", 61, "iPad Mini 4", "iPadMi4"},
    {"iPad4,1", 62, "iPad Air", "iPadAir"},
    {"iPad4,2", 62, "iPad Air", "iPadAir"},
    {"iPad4,3", 62, "iPad Air", "iPadAir"},
    {"iPad5,3", 63, "iPad Air2", "iPadAir2"},
    {"iPad5,4", 63, "iPad Air2", "iPadAir2"},
    {"iPad11,3", 64, "iPad Air3", "iPadAir3"},
    {"iPad11,4", 64, "iPad Air3", "iPadAir3"},
    {"iPad6,7", 65, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad6,8", 65, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad6,3", 66, "iPad Pro 9.7 inch", "iPadPro9.7"},
    {"iPad6,4", 66, "iPad Pro 9.7 inch", "iPadPro9.7"},
    {"iPad7,1", 67, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad7,2", 67, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad7,3", 68, "iPad Pro 10.5 inch", "iPadPro10.5"},
    {"iPad7,4", 68, "iPad Pro 10.5 inch", "iPadPro10.5"},
    {"iPad8,1", 69, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,2", 69, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,3", 69, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,4", 69, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,5", 70, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad8,6", 70, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad8,7", 70, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad8,8", 70, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad8,9", 71, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,10", 71, "iPad Pro 11 inch", "iPadPro11.0"},
    {"iPad8,11", 72, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad8,12", 72, "iPad Pro 12.9 inch", "iPadPro12.9"},
    {"iPad11,1", 73, "iPad Mini 5", "iPadMi5"},
    {"iPad11,2", 73, "iPad Mini 5", "iPadMi5"},
    {"iPod1,1", 83, "iPod Touch 1st Gen", "iPod1"},
    {"iPod2,1", 84, "iPod Touch 2nd Gen", "iPod2"},
    {"iPod3,1", 85, "iPod Touch 3rd Gen", "iPod3"},
    {"iPod4,1", 86, "iPod Touch 4th Gen", "iPod4"},
    {"iPod5,1", 87, "iPod Touch 5th Gen", "iPod5"},
    {"iPod7,1", 88, "iPod Touch 6th Gen", "iPod6"},
};

TEST(ModelNames, EveryModelCodeHasItsVersionAndNames) {
  // The map's size must equal the table's, so no code is missing on either side; two calls must
  // also return the same map object.
  EXPECT_EQ(UIDevice::currentDevice()->nrx_deviceNamesByCode()->count(),
            std::size(kEveryModelCode));
  EXPECT_EQ(UIDevice::currentDevice()->nrx_deviceNamesByCode(),
            UIDevice::currentDevice()->nrx_deviceNamesByCode());
  for (const ModelCase& c : kEveryModelCode) {
    // The private answer "never asked" would show up as the display name if a known code consulted
    // it, so the table must win over it.
    auto device = std::make_shared<ModelDevice>(c.code, NSSTR("never asked"), NSSTR("Linux"));
    EXPECT_EQ(device->nrx_deviceVersion(), c.version) << c.code;
    EXPECT_EQ(device->nrx_modelName()->utf8(), c.display) << c.code;
    EXPECT_EQ(device->nrx_shortedModelName()->utf8(), c.shortName) << c.code;
  }
}

// Codes the table does not know: the display name from the private answer, else the model text,
// else "Unknown Device"; the short name by the shortening rules.
TEST(ModelNames, UnknownCodesFallBackAndShorten) {
  struct Case {
    const char* code;
    nrx::Ref<NSObject> privateAnswer;
    nrx::Ref<NSString> model;
    const char* display;
    const char* shortName;
  };
  const nrx::Ref<NSString> linux = NSSTR("Linux");
  // The cases trace the shortening rules. A leading iPhone becomes iP, Plus or plus becomes +,
  // mini or Mini becomes Mi, and spaces are dropped: "iPhone 14 Plus" gives iP14+, and "Tablet
  // plus Mini-2 2nd" gives Tablet+Mi22. "My iPhone Case" stays MyiPhoneCase, and the Pi board text
  // only loses its spaces.
  const Case cases[] = {
      {"iPhone99,1", nullptr, NSSTR("iPhone"), "iPhone", "iP"},
      {"iphone12,1", nullptr, NSSTR("iPhone"), "iPhone", "iP"},  // codes compare case and all
      {"aarch64", NSSTR("iPhone 13 Pro Max"), linux, "iPhone 13 Pro Max", "iP13ProMax"},
      {"aarch64", NSSTR("iPhone XS Max"), linux, "iPhone XS Max", "iPXSM"},
      {"aarch64", NSSTR("iPhone 14 Plus"), linux, "iPhone 14 Plus", "iP14+"},
      {"aarch64", NSSTR("iPad Pro (11-inch) (3rd generation)"), linux,
       "iPad Pro (11-inch) (3rd generation)", "iPadPro11_3"},
      {"aarch64", NSSTR("iPad mini (6th generation)"), linux, "iPad mini (6th generation)",
       "iPadMi6"},
      {"aarch64", NSSTR("My iPhone Case"), linux, "My iPhone Case", "MyiPhoneCase"},
      {"aarch64", NSSTR("iPhone XS Max DualSIM"), linux, "iPhone XS Max DualSIM", "iPXSMDS"},
      {"aarch64", NSSTR("iPod Touch 5th Gen"), linux, "iPod Touch 5th Gen", "iPod5"},
      {"aarch64", NSSTR("Tablet plus Mini-2 2nd"), linux, "Tablet plus Mini-2 2nd", "Tablet+Mi22"},
      {"aarch64", NSSTR("Raspberry Pi 4 Model B Rev 1.4"), linux, "Raspberry Pi 4 Model B Rev 1.4",
       "RaspberryPi4ModelBRev1.4"},
      {"aarch64", NSNumber::numberWithInt(7), linux, "Linux", "Linux"},  // not a string
      {"aarch64", NSSTR(""), linux, "Linux", "Linux"},
      {"aarch64", nullptr, NSSTR(""), "Unknown Device", "UnknownDevice"},
      {"aarch64", nullptr, nullptr, "Unknown Device", "UnknownDevice"},
  };
  // Every case is an unknown code, whether a foreign architecture or a case-mismatched one, so the
  // version must be 0.
  for (const Case& c : cases) {
    auto device = std::make_shared<ModelDevice>(c.code, c.privateAnswer, c.model);
    EXPECT_EQ(device->nrx_deviceVersion(), 0) << c.code;
    EXPECT_EQ(device->nrx_modelName()->utf8(), c.display);
    // The older accessors must return the same objects as the newer ones, not merely equal text.
    EXPECT_EQ(device->nrx_deviceNameString(), device->nrx_modelName());
    EXPECT_EQ(device->nrx_shortedModelName()->utf8(), c.shortName) << c.display;
    EXPECT_EQ(device->nrx_deviceShortNameString(), device->nrx_shortedModelName());
  }
}

TEST(ModelNames, PlatformStringCarriesShortNameVersionAndJudgement) {
  struct Case {
    nrx::Ref<NSString> version;
    bool compromised;
    const char* expected;
  };
  // The platform string is the short name, "_@", the system version, "_@", then NJ or JB from the
  // judgement; a missing version becomes a single space. iPhone12,1 gives the short name iP11.
  const Case cases[] = {
      {NSSTR("14.4"), false, "iP11_@14.4_@NJ"},
      {NSSTR("14.4"), true, "iP11_@14.4_@JB"},
      {nullptr, false, "iP11_@ _@NJ"},
  };
  for (const Case& c : cases) {
    auto device = std::make_shared<ModelDevice>("iPhone12,1", nullptr, NSSTR("Linux"), c.version,
                                                c.compromised);
    EXPECT_EQ(device->nrx_nerioPlatformString()->utf8(), c.expected);
    EXPECT_EQ(device->nrx_isDeviceJailbroken(), c.compromised);
  }
}

TEST(ModelNames, ValidNonEmptyStringOrNil) {
  // Empty strings, non-strings and null all come back as null; a valid string comes back as the
  // very same object.
  EXPECT_EQ(UIDevice::Internal::validNonEmptyStringOrNil(NSSTR("")), nullptr);
  EXPECT_EQ(UIDevice::Internal::validNonEmptyStringOrNil(NSNumber::numberWithInt(1)), nullptr);
  EXPECT_EQ(UIDevice::Internal::validNonEmptyStringOrNil(nullptr), nullptr);
  const auto text = NSSTR("x");
  EXPECT_EQ(UIDevice::Internal::validNonEmptyStringOrNil(text), text);
}

TEST(ModelNames, NamesAreWorkedOutOnceForConcurrentFirstCallers) {
  // The code is unknown, so the name has to be derived from the private answer. Eight threads make
  // the first call together, and all must receive the same object.
  auto device = std::make_shared<ModelDevice>("aarch64", NSSTR("Board X"), NSSTR("Linux"));
  std::vector<std::thread> threads;
  std::vector<const NSString*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = device->nrx_modelName().get(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<const NSString*>(seen.begin(), seen.end()).size(), 1u);
}

std::string firstLine(const char* command) {
  // pclose is the deleter, so the pipe is closed on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
  char line[512] = {};
  // Reads at most 511 characters of the first line; an empty result means the command could not
  // run or printed nothing.
  if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) return {};
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The real device: its model code, the private product answer reached by selector, the version.
TEST(ModelNames, TheCurrentDeviceReadsThisMachine) {
  auto device = UIDevice::currentDevice();
  // x86_64 and i386 must match the Simulator entries of the table, version 1 and SILR; any other
  // machine code is expected to give version 0.
  const std::string machine = firstLine("uname -m");
  if (machine == "x86_64" || machine == "i386") {
    EXPECT_EQ(device->nrx_deviceVersion(), 1);
    EXPECT_EQ(device->nrx_shortedModelName()->utf8(), "SILR");
  } else {
    EXPECT_EQ(device->nrx_deviceVersion(), 0);
  }
  // The product text comes from the DMI product name, or else from the device-tree model with its
  // NUL bytes removed; when neither exists, the unsafe model name must be null.
  const std::string product = firstLine(
      "(cat /sys/class/dmi/id/product_name 2>/dev/null || tr -d '\\0' < /proc/device-tree/model) "
      "2>/dev/null");
  const auto unsafe = device->_nrx_unsafeModelName();
  if (product.empty()) {
    EXPECT_EQ(unsafe, nullptr);
  } else {
    ASSERT_NE(unsafe, nullptr);
    EXPECT_EQ(unsafe->utf8(), product);
  }
  // os-release is sourced in the shell to read VERSION_ID; when that is empty, systemVersion must
  // be null.
  const std::string version = firstLine(". /etc/os-release 2>/dev/null; echo \"$VERSION_ID\"");
  if (version.empty()) {
    EXPECT_EQ(device->systemVersion(), nullptr);
  } else {
    ASSERT_NE(device->systemVersion(), nullptr);
    EXPECT_EQ(device->systemVersion()->utf8(), version);
  }
  // The platform string must be the same on repeated calls and end with the marker that matches
  // the device's judgement.
  EXPECT_EQ(device->nrx_nerioPlatformString()->utf8(), device->nrx_nerioPlatformString()->utf8());
  EXPECT_TRUE(device->nrx_nerioPlatformString()->hasSuffix(
      device->nrx_isDeviceJailbroken() ? "_@JB" : "_@NJ"));
}

}  // namespace

// SPDX-License-Identifier: MIT
// `nrx device [--json]`: every fact the library knows about this device, as aligned text or as one
// JSON object.
#include <NRFoundation/SystemInfo.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "tours.h"

namespace {

// One row of the report, shared by both outputs: key is used only in JSON and label only in text.
// An empty value marks an absent fact, shown as null in JSON and as "(none)" in text.
struct Fact {
  const char* key;    // the JSON key
  const char* label;  // the text label
  std::string value;
  bool isText;  // a JSON string (else a number, or null when empty)
};

// A null reference gives the empty string, so a missing string fact is reported as absent and not
// as an empty string.
std::string text(const nrx::Ref<NSString>& string) {
  return string ? std::string(string->utf8()) : std::string();
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// Three decimals, so 1234.5 prints as "1234.500"; snprintf is bounded by the buffer size, so an
// over-long value is cut short instead of written past the end.
std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// A null NSNumber gives the empty string, so the fact is reported as absent (null or "(none)") and
// not as 0.
std::string number(const nrx::Ref<NSNumber>& value) {
  return value ? std::to_string(value->unsignedLongLongValue()) : std::string();
}

std::string jsonString(const std::string& value) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes above 0x7f from comparing as negative, so they are
  // never taken for control characters.
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Queries the device once per fact, in the order both outputs print them. Booleans are the strings
// "true" or "false" marked non-text, so JSON prints them bare. deviceVersion always has a value,
// since to_string never yields an empty string.
std::vector<Fact> gatherFacts() {
  const auto device = UIDevice::currentDevice();
  return {
      {"platform", "model code", text(device->platform()), true},
      {"systemVersion", "system version", text(device->systemVersion()), true},
      {"model", "model", text(device->model()), true},
      {"deviceVersion", "model version", std::to_string(device->nrx_deviceVersion()), false},
      {"modelName", "model name", text(device->nrx_modelName()), true},
      {"shortModelName", "short model name", text(device->nrx_shortedModelName()), true},
      {"productName", "product name", text(device->_nrx_unsafeModelName()), true},
      {"jailbroken", "judged compromised", device->nrx_isDeviceJailbroken() ? "true" : "false",
       false},
      {"platformString", "platform string", text(device->nrx_nerioPlatformString()), true},
      {"cpuFrequency", "processor frequency (Hz)", number(device->cpuFrequency()), false},
      {"busFrequency", "bus frequency (Hz)", number(device->busFrequency()), false},
      {"totalMemory", "physical memory (bytes)", number(device->totalMemory()), false},
      {"maxSocketBufferSize", "max socket buffer (bytes)", number(device->maxSocketBufferSize()),
       false},
      {"availableMemoryMiB", "free memory (MiB)", number(device->availableMemory()), false},
      {"nrxAvailableMemory", "available memory (bytes)", number(device->nrx_availableMemory()),
       false},
      {"usedMemory", "process footprint (bytes)", number(device->nrx_usedMemory()), false},
      {"totalDiskSpace", "disk size (bytes)", number(device->totalDiskSpace()), false},
      {"freeDiskSpace", "free disk (bytes)", number(device->freeDiskSpace()), false},
      {"freeDiskSpaceImportant", "free disk, important use (bytes)",
       number(device->freeDiskSpace_v2()), false},
      {"cpuUsed", "processors in use", number(device->nrx_cpuUsed()), false},
      {"macAddress", "hardware address (en0)", text(device->getMacAddress()), true},
      {"ipAddress", "IPv4 address", text(device->getIPAddress()), true},
      {"is64bitHardware", "64-bit hardware", device->is64bitHardware() ? "true" : "false", false},
  };
}

}  // namespace

// Takes only the --json/-j flag besides help; any positional argument is a usage error. Both
// output forms print every fact in gatherFacts order and return 0.
int deviceCommand(int argc, char** argv) {
  static constexpr std::string_view kHelp =
      "usage: nrx device [--json]\n"
      "\n"
      "Print every fact the library knows about this device: model and names, the platform\n"
      "string, memory, disk, processor use and network addresses, as aligned text.\n"
      "\n"
      "options:\n"
      "  -j, --json  print one JSON object instead (absent facts are null)\n"
      "  -h, --help  show this help and exit\n"
      "\n"
      "exit status: 0 success, 2 a usage error\n";
  auto args = nrx::cli::parseArguments("device", argc, argv, {{"--json", "-j", false}});
  if (!args) return nrx::cli::kUsage;
  if (args->help) return nrx::cli::printHelp(kHelp);
  if (!args->positional.empty()) {
    return nrx::cli::usageError("device",
                                "no FILE is taken, but '" + args->positional[0] + "' was given");
  }
  const bool json = args->has("--json");
  const std::vector<Fact> facts = gatherFacts();
  if (json) {
    std::printf("{\n");
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const Fact& fact = facts[i];
      // Text facts are quoted and escaped, and other facts are copied verbatim as JSON numbers or
      // booleans. An empty value becomes null either way, so a missing IPv4 address gives
      // "ipAddress": null.
      const std::string value = fact.isText ? (fact.value.empty() ? "null" : jsonString(fact.value))
                                            : (fact.value.empty() ? "null" : fact.value);
      // Keys are passed through jsonString too, and a comma follows every member but the last,
      // since JSON allows no trailing comma.
      std::printf("  %s: %s%s\n", jsonString(fact.key).c_str(), value.c_str(),
                  i + 1 < facts.size() ? "," : "");
    }
    std::printf("}\n");
    return 0;
  }
  // Each label is padded to the longest one, then two blanks are added, so the values line up in
  // one column. The longest label, "free disk, important use (bytes)", has 32 bytes, so "model"
  // gets 27 padding blanks plus the two.
  std::size_t width = 0;
  for (const Fact& fact : facts) width = std::max(width, std::strlen(fact.label));
  for (const Fact& fact : facts) {
    std::printf("%-*s  %s\n", static_cast<int>(width), fact.label,
                fact.value.empty() ? "(none)" : fact.value.c_str());
  }
  return 0;
}

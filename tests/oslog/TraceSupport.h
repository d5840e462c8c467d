// SPDX-License-Identifier: MIT
// Reading trace files back in tests: the events of a Trace Event Format file.
#pragma once

#include <NRFoundation/Util.h>
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSNumber.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace trace_test {

struct Event {
  std::string ph, name, cat, id;
  double ts = 0, dur = 0;
  std::int64_t pid = 0, tid = 0;
  nrx::Ref<NSDictionary> args;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The file as a JSON array. A file without its closing bracket (a killed writer) is closed the way
// the viewers close it: trailing blanks and a trailing comma go, and "]" is added.
inline std::optional<std::vector<Event>> parseTrace(std::string text, bool closeIfOpen) {
  if (closeIfOpen) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty() && text.back() != ']') {
      if (text.back() == ',') text.pop_back();
      text += "]";
    }
  }
  auto array = NRXJSON::parseArray(NSString::stringWithUTF8String(text.c_str()));
  if (array == nullptr) return std::nullopt;
  std::vector<Event> events;
  for (std::size_t i = 0; i < array->count(); ++i) {
    auto object = nrx_cast<NSDictionary>(array->objectAtIndex(i));
    if (object == nullptr) return std::nullopt;
    Event event;
    auto text = [&](const char* key) {
      auto value = nrx_stringForKey(object, key);
      return value ? std::string(value->utf8()) : std::string();
    };
    event.ph = text("ph");
    event.name = text("name");
    event.cat = text("cat");
    event.id = text("id");
    event.ts = nrx_doubleForKey(object, "ts", 0);
    event.dur = nrx_doubleForKey(object, "dur", -1);
    event.pid = nrx_integerForKey(object, "pid", 0);
    event.tid = nrx_integerForKey(object, "tid", 0);
    event.args = nrx_dictionaryForKey(object, "args");
    events.push_back(std::move(event));
  }
  return events;
}

inline std::string argText(const Event& event, const char* key) {
  auto value = event.args ? nrx_stringForKey(event.args, key) : nullptr;
  return value ? std::string(value->utf8()) : std::string();
}

}  // namespace trace_test

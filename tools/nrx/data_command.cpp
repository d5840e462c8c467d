// SPDX-License-Identifier: MIT
// `nrx json` and `nrx archive`: tools for a host's developers to check JSON and look into keyed
// archives.
//
//   nrx json pretty [FILE|-]             the document with sorted keys, two-space indent
//   nrx json minify [FILE|-]             the document on one line, sorted keys
//   nrx json validate [FILE|-]           "valid", or where (line:column) and why the text is
//   refused nrx archive dump FILE                the object graph of a keyed archive as JSON, class
//   names kept nrx archive create FILE [JSON|-]     a JSON document (text or standard input)
//   archived to FILE
//
// A missing FILE or "-" reads standard input. Exit status: 0 done, 1 refused input, 2 usage.
#include <NRFoundation/Platform.h>
#include <NRFoundation/Util.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tours.h"

namespace {

// Inputs larger than this are refused before they are read whole into memory (a file's size is
// checked first; standard input and devices stop at the bound). Reading a JSON document also holds
// its objects, several times the text's size: pretty and minify of a document of the bound's size
// need a few GiB.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

// The whole input named by `name` ("-" for standard input); absent with a message on failure.
Ref<NSData> readInput(std::string_view name, const char* tool) {
  if (name == "-") {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      if (bytes.size() + got > kMaxInput) {
        std::fprintf(stderr, "%s: the input is larger than 256 MiB\n", tool);
        return nullptr;
      }
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return NSData::dataWithVector(std::move(bytes));
  }
  Ref<NSError> error;
  Ref<NSData> data = nrx::platform::dataWithContentsOfFile(name, kMaxInput, &error);
  if (!data) {
    std::fprintf(stderr, "%s: cannot read %.*s: %s\n", tool, static_cast<int>(name.size()),
                 name.data(), error ? std::string(error->description()->utf8()).c_str() : "");
  }
  return data;
}

std::string_view textOf(const Ref<NSData>& data) {
  return std::string_view(static_cast<const char*>(data->bytes()), data->length());
}

// Line and column (both from 1, columns in bytes) of a byte offset.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

int jsonCommand(int argc, char** argv) {
  if (argc < 1 || argc > 2) {
    std::fprintf(stderr, "usage: nrx json pretty|minify|validate [FILE|-]\n");
    return 2;
  }
  const std::string_view action = argv[0];
  if (action != "pretty" && action != "minify" && action != "validate") {
    std::fprintf(stderr, "nrx json: unknown action '%s'\n", argv[0]);
    return 2;
  }
  const std::string_view name = argc == 2 ? argv[1] : "-";
  const Ref<NSData> input = readInput(name, "nrx json");
  if (!input) return 1;
  const std::string_view text = textOf(input);
  nrx::JSONReadError error;
  Ref<NSObject> value = nrx::readJSON(text, action != "validate", &error);
  if (!value) {
    const std::string where = name == "-" ? std::string("<stdin>") : std::string(name);
    if (error.offset) {
      auto [line, column] = lineAndColumn(text, *error.offset);
      std::fprintf(stderr, "%s:%zu:%zu: %s\n", where.c_str(), line, column, error.reason.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), error.reason.c_str());
    }
    return 1;
  }
  if (action == "validate") {
    std::printf("valid\n");
    return 0;
  }
  std::uint64_t options = NRXJSONWritingSortedKeys | NRXJSONWritingFragmentsAllowed |
                          NRXJSONWritingWithoutEscapingSlashes;
  if (action == "pretty") options |= NRXJSONWritingPrettyPrinted;
  std::optional<std::string> out = nrx::writeJSON(value, options);
  if (!out) {
    std::fprintf(stderr, "nrx json: the document cannot be written back\n");
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// ---- archive dump: the decoded graph as JSON-ready values, with the class of each object
// ----------
//
// A decoded archive is a graph: one object may be referenced from many places, and a mutable
// container may hold itself. An object of some size (a collection, a classed value, a string of
// 64 bytes or more) that is referenced more than once is dumped in full at its first place with
// "$id": N, and as {"$ref": N} at every later one, so that the dump stays proportional to the
// archive and a cycle ends.

class Dumper {
 public:
  explicit Dumper(const Ref<NSObject>& root) { count(root, 0); }

  Ref<NSObject> dump(const Ref<NSObject>& object, std::size_t depth = 0) {
    if (!object) return NSNull::null();
    if (depth > kNRXJSONMaxDepth) return NSSTR("<nested too deeply>");
    const NSObject* key = object.get();
    if (referenced_.contains(key) && referenced_[key] > 1 && sized(*object)) {
      auto [it, first] = ids_.try_emplace(key, ids_.size() + 1);
      if (!first) {
        return NSDictionary::dictionaryWithKeysAndObjects(
            {{"$ref", static_cast<long long>(it->second)}});
      }
      Ref<NSObject> node = value(object, depth);
      auto dictionary = nrx_cast<NSMutableDictionary>(node);
      if (!dictionary) dictionary = classed(*object, {{"NS.string", node}});
      dictionary->setObject(NSNUM(static_cast<long long>(it->second)), "$id");
      return dictionary;
    }
    return value(object, depth);
  }

 private:
  // Counts the references to each object, following an object's contents at its first reference.
  void count(const Ref<NSObject>& object, std::size_t depth) {
    if (!object || depth > kNRXJSONMaxDepth) return;
    if (++referenced_[object.get()] > 1) return;
    if (const auto* array = dynamic_cast<const NSArray*>(object.get())) {
      for (const auto& item : *array) count(item, depth + 1);
    } else if (const auto* dictionary = dynamic_cast<const NSDictionary*>(object.get())) {
      for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
        count(*it, depth + 1);
        count(it.value(), depth + 1);
      }
    } else if (const auto* error = dynamic_cast<const NSError*>(object.get())) {
      count(error->userInfo(), depth + 1);
    }
  }

  // Whether a repeat of the object is worth a reference rather than a copy.
  static bool sized(const NSObject& o) {
    if (const auto* string = dynamic_cast<const NSString*>(&o)) return string->utf8().size() >= 64;
    if (dynamic_cast<const NSNull*>(&o)) return false;
    if (dynamic_cast<const NSNumber*>(&o) && !dynamic_cast<const NSDecimalNumber*>(&o)) {
      return false;
    }
    return true;
  }

  static Ref<NSMutableDictionary> classed(const NSObject& object,
                                          std::initializer_list<NSDictionaryEntry> fields) {
    auto node = NSMutableDictionary::dictionaryWithKeysAndObjects(fields);
    node->setObject(NSString::make(object.className()), "$class");
    return node;
  }

  // The keys of a dictionary whose keys are all strings, in order, so that the first place of a
  // shared object (the one dumped in full) does not depend on hashing.
  static std::optional<std::vector<Ref<NSObject>>> sortedStringKeys(const NSDictionary& d) {
    std::vector<Ref<NSObject>> keys;
    for (const auto& key : d) {
      if (!nrx_cast<NSString>(key)) return std::nullopt;
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), [](const Ref<NSObject>& a, const Ref<NSObject>& b) {
      return static_cast<const NSString&>(*a).utf8() < static_cast<const NSString&>(*b).utf8();
    });
    return keys;
  }

  Ref<NSObject> value(const Ref<NSObject>& object, std::size_t depth) {
    const NSObject& o = *object;
    if (dynamic_cast<const NSMutableString*>(&o)) return classed(o, {{"NS.string", object}});
    if (dynamic_cast<const NSString*>(&o) || dynamic_cast<const NSNull*>(&o)) return object;
    if (const auto* decimal = dynamic_cast<const NSDecimalNumber*>(&o)) {
      return classed(o, {{"NS.decimal", decimal->stringValue()}});
    }
    if (const auto* number = dynamic_cast<const NSNumber*>(&o)) {
      if (number->isFloatingPoint() && !std::isfinite(number->doubleValue())) {
        return classed(o, {{"value", number->stringValue()}});
      }
      return object;
    }
    if (const auto* array = dynamic_cast<const NSArray*>(&o)) {
      auto items = NSMutableArray::array();
      for (const auto& item : *array) items->addObject(dump(item, depth + 1));
      return classed(o, {{"NS.objects", items}});
    }
    if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&o)) {
      if (auto keys = sortedStringKeys(*dictionary)) {
        auto entries = NSMutableDictionary::dictionary();
        for (const auto& key : *keys) {
          entries->setObject(dump(dictionary->objectForKey(key), depth + 1), key);
        }
        return classed(o, {{"NS.objects", entries}});
      }
      auto keys = NSMutableArray::array();
      auto values = NSMutableArray::array();
      for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
        keys->addObject(dump(*it, depth + 1));
        values->addObject(dump(it.value(), depth + 1));
      }
      return classed(o, {{"NS.keys", keys}, {"NS.objects", values}});
    }
    if (const auto* data = dynamic_cast<const NSData*>(&o)) {
      return classed(o, {{"NS.bytes", data->base64EncodedString()}});
    }
    if (const auto* date = dynamic_cast<const NSDate*>(&o)) {
      return classed(
          o, {{"NS.time", date->timeIntervalSinceReferenceDate()}, {"text", date->description()}});
    }
    if (const auto* error = dynamic_cast<const NSError*>(&o)) {
      return classed(o, {{"NSDomain", error->domain()},
                         {"NSCode", error->code()},
                         {"NSUserInfo", dump(error->userInfo(), depth + 1)}});
    }
    return classed(o, {{"description", o.description()}});
  }

  std::unordered_map<const NSObject*, std::size_t> referenced_;
  std::unordered_map<const NSObject*, std::size_t> ids_;
};

int archiveCommand(int argc, char** argv) {
  const std::string_view action = argc >= 1 ? argv[0] : "";
  if (action == "dump" && argc == 2) {
    Ref<NSError> error;
    Ref<NSData> data = nrx::platform::dataWithContentsOfFile(argv[1], kMaxInput, &error);
    if (!data) {
      std::fprintf(stderr, "nrx archive: cannot read %s: %s\n", argv[1],
                   error ? std::string(error->description()->utf8()).c_str() : "");
      return 1;
    }
    Ref<NSObject> root = nrx::unarchivedObjectWithData(data, &error);
    if (error) {
      std::fprintf(stderr, "nrx archive: %s\n", std::string(error->description()->utf8()).c_str());
      return 1;
    }
    std::optional<std::string> out =
        nrx::writeJSON(Dumper(root).dump(root),
                       NRXJSONWritingPrettyPrinted | NRXJSONWritingSortedKeys |
                           NRXJSONWritingFragmentsAllowed | NRXJSONWritingWithoutEscapingSlashes);
    std::printf("%s\n", out ? out->c_str() : "null");
    return 0;
  }
  if (action == "create" && (argc == 2 || argc == 3)) {
    Ref<NSData> input;
    if (argc == 3 && std::string_view(argv[2]) != "-") {
      input = NSData::dataWithBytes(argv[2], std::strlen(argv[2]));
    } else {
      input = readInput("-", "nrx archive");
    }
    if (!input) return 1;
    nrx::JSONReadError readError;
    Ref<NSObject> value = nrx::readJSON(textOf(input), true, &readError);
    if (!value) {
      std::fprintf(stderr, "nrx archive: the JSON is refused: %s\n", readError.reason.c_str());
      return 1;
    }
    Ref<NSError> error;
    if (!nrx_archiveRootObject(value, argv[1], &error)) {
      std::fprintf(stderr, "nrx archive: %s\n",
                   error ? std::string(error->description()->utf8()).c_str() : "failed");
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: nrx archive dump FILE | nrx archive create FILE [JSON|-]\n");
  return 2;
}

}  // namespace

int dataCommand(std::string_view command, int argc, char** argv) {
  try {
    return command == "json" ? jsonCommand(argc, argv) : archiveCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "nrx %.*s: out of memory\n", static_cast<int>(command.size()),
                 command.data());
    return 1;
  }
}

// SPDX-License-Identifier: MIT
// `nrx json` and `nrx archive`: tools for a host's developers to check and reformat JSON and to
// look into and make keyed archives. Their help texts below say what each does.
#include <NRFoundation/Platform.h>
#include <NRFoundation/Util.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli.h"
#include "json_text.h"
#include "tours.h"

namespace {

using namespace nrx::cli;

constexpr std::string_view kJsonHelp =
    "usage: nrx json validate [--containers-only] [FILE|-]...\n"
    "       nrx json pretty [--sort-keys] [FILE|-]\n"
    "       nrx json minify [--sort-keys] [FILE|-]\n"
    "\n"
    "Check JSON texts (RFC 8259) and print them again. FILE \"-\" or no FILE reads standard "
    "input.\n"
    "\n"
    "commands:\n"
    "  validate  check each text; print nothing and exit 0 when all are JSON, else print\n"
    "            \"nrx: FILE:LINE:COLUMN: why\" for each that is not and exit 1\n"
    "  pretty    the document with one element per line, two blanks of indent, keys in their "
    "order\n"
    "  minify    the document on one line, keys in their order\n"
    "\n"
    "options:\n"
    "  -S, --sort-keys        sort the keys of every object (code-point order, as jq -S)\n"
    "  -c, --containers-only  validate as NRXJSON::parse reads: an object or an array at the top\n"
    "                         level and nothing the library refuses\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Numbers and strings are printed as written. Nesting deeper than 512 levels is refused.\n"
    "exit status: 0 success, 1 a file could not be read or is not JSON, 2 a usage error\n";

constexpr std::string_view kArchiveHelp =
    "usage: nrx archive dump [FILE|-]\n"
    "       nrx archive create OUT [FILE|-]\n"
    "       nrx archive create OUT --text JSON\n"
    "\n"
    "Look into and make keyed archives (binary property lists of NSKeyedArchiver's form).\n"
    "FILE \"-\" or no FILE reads standard input.\n"
    "\n"
    "commands:\n"
    "  dump    print the object graph of the archive as JSON, with the class of each object\n"
    "  create  archive the JSON document in FILE (or --text) as the value classes, into OUT\n"
    "\n"
    "options:\n"
    "  -t, --text JSON  the JSON document to archive, given as text\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "exit status: 0 success, 1 a file could not be read or written or is refused, 2 a usage "
    "error\n";

// The reason a reading error gives, in a few words.
std::string reasonOf(const Ref<NSError>& error) {
  Ref<NSString> why = error ? error->localizedDescription() : nullptr;
  return why ? std::string(why->utf8()) : std::string("unreadable");
}

// "nrx: NAME:LINE:COLUMN: REASON" for a refused text.
int refuseText(std::string_view name, std::string_view text, std::size_t offset,
               const std::string& reason) {
  const auto [line, column] = lineAndColumn(text, offset);
  return failure(displayName(name) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                 ": " + reason);
}

// The library's reading of a text the grammar accepts: only its own limits remain (a top level
// that is not a container, numbers beyond the double range).
int libraryRefuses(std::string_view name, std::string_view text,
                   const nrx::json_text::Value& value) {
  if (value.kind == nrx::json_text::Value::Kind::Scalar) {
    return failure(displayName(name) + ": the top level is " + value.text.substr(0, 40) +
                   ", not an object or an array");
  }
  const nrx::Result<Ref<NSObject>> read = nrx::readJSON(text, false);
  if (read) return kSuccess;
  const std::string reason = "refused by NRXJSON: " + reasonOf(read.error());
  auto index = nrx_cast<NSNumber>(read.error()->userInfo()->objectForKey(nrx::kJSONErrorIndexKey));
  if (index) return refuseText(name, text, index->unsignedLongLongValue(), reason);
  return failure(displayName(name) + ": " + reason);
}

int jsonCommand(int argc, char** argv) {
  if (argc < 1) return usageError("json", "a command is needed: validate, pretty or minify");
  const std::string_view action = argv[0];
  if (action == "-h" || action == "--help") return printHelp(kJsonHelp);
  if (action != "pretty" && action != "minify" && action != "validate") {
    return usageError("json", "unknown command '" + std::string(action) + "'");
  }
  auto args = parseArguments("json", argc - 1, argv + 1,
                             {{"--sort-keys", "-S", false}, {"--containers-only", "-c", false}});
  if (!args) return kUsage;
  if (args->help) return printHelp(kJsonHelp);
  std::vector<std::string> files = args->positional;
  if (files.empty()) files.emplace_back("-");
  if (action == "validate") {
    if (args->has("--sort-keys")) return usageError("json", "--sort-keys is for pretty and minify");
    int status = kSuccess;
    for (const std::string& file : files) {
      std::optional<std::string> text = readInput(file);
      if (!text) {
        status = kFailure;
        continue;
      }
      nrx::json_text::Fault fault;
      if (!args->has("--containers-only")) {
        // Checked without building the document: memory stays that of the text.
        if (!nrx::json_text::check(*text, &fault)) {
          status = refuseText(file, *text, fault.offset, fault.reason);
        }
        continue;
      }
      auto value = nrx::json_text::read(*text, &fault);
      if (!value) {
        status = refuseText(file, *text, fault.offset, fault.reason);
      } else if (libraryRefuses(file, *text, *value) != kSuccess) {
        status = kFailure;
      }
    }
    return status;
  }
  if (args->has("--containers-only"))
    return usageError("json", "--containers-only is for validate");
  if (files.size() > 1) return usageError("json", std::string(action) + " takes one FILE");
  std::optional<std::string> text = readInput(files[0]);
  if (!text) return kFailure;
  nrx::json_text::Fault fault;
  if (!args->has("--sort-keys")) {
    // Keys in their order: checked whole first, so nothing is printed for a text that is not
    // JSON, then printed straight from the text in chunks, without building the document.
    if (!nrx::json_text::check(*text, &fault)) {
      return refuseText(files[0], *text, fault.offset, fault.reason);
    }
    if (!nrx::json_text::reformat(*text, action == "pretty", writeOut) || !writeOut("\n")) {
      return failure("cannot write to standard output");
    }
    return kSuccess;
  }
  auto value = nrx::json_text::read(*text, &fault);
  if (!value) return refuseText(files[0], *text, fault.offset, fault.reason);
  nrx::json_text::sortKeys(*value);
  std::string out =
      action == "pretty" ? nrx::json_text::pretty(*value) : nrx::json_text::minified(*value);
  out += '\n';
  if (!writeOut(out)) return failure("cannot write to standard output");
  return kSuccess;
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
  if (argc < 1) return usageError("archive", "a command is needed: dump or create");
  const std::string_view action = argv[0];
  if (action == "-h" || action == "--help") return printHelp(kArchiveHelp);
  if (action != "dump" && action != "create") {
    return usageError("archive", "unknown command '" + std::string(action) + "'");
  }
  auto args = parseArguments("archive", argc - 1, argv + 1, {{"--text", "-t", true}});
  if (!args) return kUsage;
  if (args->help) return printHelp(kArchiveHelp);

  if (action == "dump") {
    if (args->has("--text")) return usageError("archive", "dump reads a FILE, not --text");
    if (args->positional.size() > 1) return usageError("archive", "dump takes one FILE");
    const std::string file = args->positional.empty() ? "-" : args->positional[0];
    std::optional<std::string> bytes = readInput(file);
    if (!bytes) return kFailure;
    nrx::Result<Ref<NSObject>> read =
        nrx::unarchivedObjectWithData(NSData::dataWithBytes(bytes->data(), bytes->size()));
    if (!read) {
      return failure(displayName(file) + ": not a keyed archive (" + reasonOf(read.error()) + ")");
    }
    // An archive without a root object is read and dumps as null.
    const Ref<NSObject> root = std::move(read).value();
    nrx::Result<std::string> out =
        nrx::writeJSON(Dumper(root).dump(root),
                       NRXJSONWritingPrettyPrinted | NRXJSONWritingSortedKeys |
                           NRXJSONWritingFragmentsAllowed | NRXJSONWritingWithoutEscapingSlashes);
    if (!writeOut(std::move(out).valueOr("null") + "\n")) {
      return failure("cannot write to standard output");
    }
    return kSuccess;
  }

  if (args->positional.empty())
    return usageError("archive", "create needs OUT, the archive to write");
  if (args->positional.size() > 2) return usageError("archive", "create takes OUT and one FILE");
  const std::string out = args->positional[0];
  if (out == "-") return usageError("archive", "OUT must be a file: an archive is binary");
  if (args->has("--text") && args->positional.size() == 2) {
    return usageError("archive", "give the document as FILE or as --text, not both");
  }
  const std::string source = args->positional.size() == 2 ? args->positional[1] : "-";
  std::optional<std::string> text = args->has("--text") ? args->value("--text") : readInput(source);
  if (!text) return kFailure;
  const std::string name = args->has("--text") ? "--text" : source;
  nrx::json_text::Fault fault;
  if (!nrx::json_text::read(*text, &fault))
    return refuseText(name, *text, fault.offset, fault.reason);
  nrx::Result<Ref<NSObject>> read = nrx::readJSON(*text, true);
  if (!read) {
    return failure(displayName(name) + ": refused by NRXJSON: " + reasonOf(read.error()));
  }
  const Ref<NSObject> value = std::move(read).value();
  Ref<NSError> error;
  if (!nrx_archiveRootObject(value, out, &error)) {
    Ref<NSString> why = error ? error->localizedDescription() : nullptr;
    return failure(out + ": cannot be written" +
                   (why ? " (" + std::string(why->utf8()) + ")" : ""));
  }
  return kSuccess;
}

}  // namespace

int dataCommand(std::string_view command, int argc, char** argv) {
  // A document near the input bound holds several times its size in objects.
  try {
    return command == "json" ? jsonCommand(argc, argv) : archiveCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

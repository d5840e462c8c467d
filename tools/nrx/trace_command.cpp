// SPDX-License-Identifier: MIT
// `nrx trace summary FILE [--json]`: per interval name, how often and how long, from a trace file.
#include <NRFoundation/NRFoundation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli.h"
#include "tours.h"

namespace {

using namespace nrx::cli;

// Help text printed by -h or --help, before or after "summary".
constexpr std::string_view kTraceHelp =
    "usage: nrx trace summary [--json] [FILE|-]\n"
    "\n"
    "Summarise a trace file (Trace Event Format, as `nrx --trace FILE COMMAND` or a host's trace\n"
    "recorder writes it; \"-\" or no FILE: standard input).\n"
    "\n"
    "commands:\n"
    "  summary  per interval name: count, total, median, p99 and maximum duration (ms)\n"
    "\n"
    "options:\n"
    "  -j, --json  print the summary as JSON\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "exit status: 0 success, 1 the file could not be read or is no trace, 2 a usage error\n";

// One output row: the durations of every interval that carries this name.
struct Stats {
  std::string name;
  std::size_t count = 0;
  double total = 0, median = 0, p99 = 0, max = 0;  // milliseconds
};

// Sorts `durations` in place, then reads positions from the sorted list. The list is never empty
// here, because each map entry is created by a push_back. Median example: [1, 2, 3, 4] gives (2 +
// 3) / 2 = 2.5.
Stats summarise(std::string name, std::vector<double>& durations) {
  std::sort(durations.begin(), durations.end());
  Stats stats;
  stats.name = std::move(name);
  stats.count = durations.size();
  for (double d : durations) stats.total += d;
  const std::size_t n = durations.size();
  stats.median = n % 2 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
  // Nearest rank: the smallest duration that 99% of the intervals do not exceed.
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
  // Nearest rank: for n = 150, ceil(148.5) = 149, so index 148 is read. For n = 1, the rank is 1,
  // so index 0 is read. The max with 1 keeps a rank of 0 from indexing at -1.
  stats.p99 = durations[std::max<std::size_t>(rank, 1) - 1];
  stats.max = durations.back();
  return stats;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A missing key or an NSNull gives an empty string. A non-string value gives its description,
// through nrx_stringForKey.
std::string textFor(const Ref<NSDictionary>& event, const char* key) {
  auto value = nrx_stringForKey(event, key);
  return value ? std::string(value->utf8()) : std::string();
}

}  // namespace

int traceCommand(int argc, char** argv) {
  // argv[0] is the action word ("summary"), so argc counts from there.
  if (argc < 1) return usageError("trace", "a command is needed: summary");
  const std::string_view action = argv[0];
  if (action == "--help" || action == "-h") return printHelp(kTraceHelp);
  if (action != "summary")
    return usageError("trace", "unknown command '" + std::string(action) + "'");
  // Parses only the words after "summary". -j and --json are the same option.
  auto args = parseArguments("trace", argc - 1, argv + 1, {{"--json", "-j", false}});
  if (!args) return kUsage;
  if (args->help) return printHelp(kTraceHelp);
  if (args->positional.size() > 1) return usageError("trace", "summary takes one FILE");
  const bool json = args->has("--json");
  // With no FILE, or with "-", the input is standard input.
  const std::string file = args->positional.empty() ? "-" : args->positional[0];
  const std::string name = displayName(file);
  // `path` points into `name`, which lives until the function returns, so the error message below
  // can use it.
  const char* path = name.c_str();
  std::optional<std::string> input = readInput(file);
  if (!input) return kFailure;
  std::string text = std::move(*input);
  // A trace whose writer was killed lacks its closing bracket; close it as the viewers do.
  bool unfinished = false;
  while (!text.empty() && std::strchr(" \n\r\t", text.back()) != nullptr) text.pop_back();
  if (!text.empty() && text.back() != ']') {
    unfinished = true;
    if (text.back() == ',') text.pop_back();
    text += ']';
  }
  // A trace that still fails to parse as a JSON array, after any repair, is reported as no trace,
  // with exit status 1.
  auto events = NRXJSON::parseArray(NSString::stringWithUTF8String(text.c_str()));
  if (events == nullptr) {
    return failure(std::string(path) + ": not a trace (a JSON array of trace events)");
  }

  // Durations stay in the trace's own unit, microseconds, until the rows are built.
  std::map<std::string, std::vector<double>> durations;  // microseconds by name
  // Each "E" event closes the most recent open "B" event on the same (pid, tid) pair. The name of
  // the E event is not used, and an E with nothing open is ignored.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::pair<std::string, double>>>
      openByThread;  // "B" events by (pid, tid)
  // Async "b" and "e" events are matched by category, name and id. A second "b" with the same key
  // replaces the first start time, and an "e" with no matching "b" is ignored.
  std::map<std::tuple<std::string, std::string, std::string>, double> openAsync;  // "b" events
  for (std::size_t i = 0; i < events->count(); ++i) {
    auto event = nrx_cast<NSDictionary>(events->objectAtIndex(i));
    if (event == nullptr) continue;
    const std::string phase = textFor(event, "ph");
    const std::string name = textFor(event, "name");
    // A missing or non-numeric "ts" counts as 0.
    const double ts = nrx_doubleForKey(event, "ts", 0);
    if (phase == "X") {
      // A complete ("X") event carries its own duration, so no matching is needed.
      durations[name].push_back(nrx_doubleForKey(event, "dur", 0));
    } else if (phase == "B" || phase == "E") {
      auto& stack =
          openByThread[{nrx_integerForKey(event, "pid", 0), nrx_integerForKey(event, "tid", 0)}];
      if (phase == "B") {
        stack.emplace_back(name, ts);
      } else if (!stack.empty()) {
        durations[stack.back().first].push_back(ts - stack.back().second);
        stack.pop_back();
      }
    } else if (phase == "b" || phase == "e") {
      const auto key = std::make_tuple(textFor(event, "cat"), name, textFor(event, "id"));
      if (phase == "b") {
        openAsync[key] = ts;
      } else if (auto found = openAsync.find(key); found != openAsync.end()) {
        durations[name].push_back(ts - found->second);
        openAsync.erase(found);
      }
    }
  }

  std::vector<Stats> rows;
  for (auto& [name, list] : durations) {
    // Each duration is converted from microseconds to milliseconds before summarise, so every
    // printed figure is in milliseconds.
    for (double& d : list) d /= 1000.0;  // to milliseconds
    rows.push_back(summarise(name, list));
  }
  // Rows go largest total first. std::sort is not stable, so the order of rows with equal totals
  // is not fixed.
  std::sort(rows.begin(), rows.end(),
            [](const Stats& a, const Stats& b) { return a.total > b.total; });

  if (json) {
    // The "unfinished" flag is part of the JSON, so scripts can tell when a trace was repaired.
    std::printf("{\"unfinished\":%s,\"intervals\":[", unfinished ? "true" : "false");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Stats& r = rows[i];
      std::printf(
          "%s{\"name\":%s,\"count\":%zu,\"total_ms\":%.6f,\"median_ms\":%.6f,\"p99_ms\":%.6f,"
          "\"max_ms\":%.6f}",
          i ? "," : "", jsonString(r.name).c_str(), r.count, r.total, r.median, r.p99, r.max);
    }
    std::printf("]}\n");
    return 0;
  }
  // The name column is at least as wide as the header word "interval" and as wide as the longest
  // name.
  std::size_t width = 8;
  for (const Stats& r : rows) width = std::max(width, r.name.size());
  std::printf("%-*s %8s %12s %12s %12s %12s\n", static_cast<int>(width), "interval", "count",
              "total ms", "median ms", "p99 ms", "max ms");
  for (const Stats& r : rows) {
    std::printf("%-*s %8zu %12.3f %12.3f %12.3f %12.3f\n", static_cast<int>(width), r.name.c_str(),
                r.count, r.total, r.median, r.p99, r.max);
  }
  // The header is still printed when there are no intervals.
  if (rows.empty()) std::printf("(no intervals)\n");
  if (unfinished) std::printf("(the trace was not finished: its writer stopped before the end)\n");
  return 0;
}

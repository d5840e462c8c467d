// SPDX-License-Identifier: MIT
// The comparison table of one benchmark program, printed after Google Benchmark's own table: every
// pair named by the convention of bench/README.md (`X/ours` against `X/peer` or `X/peer-<label>`)
// with both figures, the ratio peer / ours (above 1, ours is faster) and the goal set by the
// counter `goal` (or `goal-<label>`) on the ours side. It reads the figures the way
// scripts/run-bench.sh does, so a program run alone shows what the script's table will show.
//
// `runWithRatios` is a benchmark program's main: repetitions interleaved at random, aggregates
// only, five repetitions unless the command line names another count.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace nrx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) record(run);
    ConsoleReporter::ReportRuns(runs);
  }

  // The comparison table; nothing when the program ran no pair.
  void printTable() const {
    std::vector<std::tuple<std::string, const Figure*, const Figure*, std::string>> rows;
    for (const auto& [key, peer] : peers_) {
      const auto mine = ours_.find(key.first);
      if (mine == ours_.end()) continue;
      const std::string& label = key.second;
      rows.emplace_back(key.first + (label.empty() ? "" : " (vs " + label + ")"), &mine->second,
                        &peer, label);
    }
    if (rows.empty()) return;
    std::printf(
        "\nComparisons (ratio = peer / ours, from the medians: above 1, ours is faster):\n");
    std::printf("  %-44s %14s %14s %7s %8s %4s\n", "benchmark", "ours", "peer", "ratio", "goal",
                "met");
    for (const auto& [name, mine, peer, label] : rows) {
      const double ratio = mine->value > 0 ? peer->value / mine->value : 0;
      const double* goal = mine->goal(label);
      std::printf("  %-44s %14s %14s %7.2f %8s %4s\n", name.c_str(), mine->text().c_str(),
                  peer->text().c_str(), ratio,
                  goal == nullptr ? "-" : (">= " + format("%.2f", *goal)).c_str(),
                  goal == nullptr ? "-" : (ratio >= *goal ? "yes" : "NO"));
    }
  }

 private:
  struct Figure {
    double value = 0;
    std::string unit;
    std::map<std::string, double> goals;  // "goal" and "goal-<label>" counters

    const double* goal(const std::string& label) const {
      if (!label.empty()) {
        if (auto it = goals.find("goal-" + label); it != goals.end()) return &it->second;
      }
      auto it = goals.find("goal");
      return it == goals.end() ? nullptr : &it->second;
    }
    std::string text() const { return format("%.4g", value) + (unit.empty() ? "" : " " + unit); }
  };

  static std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
  }

  // The median of the repetitions, or the single run when there are no repetitions.
  void record(const Run& run) {
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!median && run.run_type != Run::RT_Iteration) return;
    const std::string name = run.run_name.str();
    static const std::regex side(R"((^|/)(ours|peer)(?:-([\w.]+))?(/|$))");
    std::smatch m;
    if (!std::regex_search(name, m, side)) return;
    // The time-kind suffix stays out of the key, so that a peer timed by hand (`manual_time`: a
    // helper process's own clock) pairs with ours timed by processor time.
    static const std::regex timeKind(R"(/(real|manual)_time$)");
    const std::string key = std::regex_replace(
        m.prefix().str() + (m[1].length() > 0 && m[4].length() > 0 ? "/" : "") + m.suffix().str(),
        timeKind, "");
    Figure figure;
    if (auto it = run.counters.find("figure"); it != run.counters.end()) {
      figure.value = it->second.value;
    } else {
      const bool timed = name.ends_with("/real_time") || name.ends_with("/manual_time");
      figure.value = timed ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      figure.unit = benchmark::GetTimeUnitString(run.time_unit);
    }
    for (const auto& [counter, value] : run.counters) {
      if (counter == "goal" || counter.starts_with("goal-")) figure.goals[counter] = value.value;
    }
    if (m[2] == "ours") {
      if (median || !ours_.contains(key)) ours_[key] = std::move(figure);
    } else {
      const std::pair<std::string, std::string> slot{key, m[3].str()};
      if (median || !peers_.contains(slot)) peers_[slot] = std::move(figure);
    }
  }

  std::map<std::string, Figure> ours_;
  std::map<std::pair<std::string, std::string>, Figure> peers_;
};

// Runs the registered benchmarks with the defaults of scripts/run-bench.sh (later flags on the
// command line win) and prints the comparison table after them.
inline int runWithRatios(int argc, char** argv) {
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], interleave.data(), repetitions.data(), aggregates.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}

}  // namespace nrx::bench

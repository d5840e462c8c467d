// SPDX-License-Identifier: MIT
// JSON and keyed archives, side by side with their peers in one run.
//
//   Parse:      NRXJSON::parse of twitter.json, canada.json and citm_catalog.json into our objects,
//               beside RapidJSON's DOM parse (default flags) and nlohmann::json::parse of the same
//               text. Goals: at least 0.5 of RapidJSON's speed and 3x nlohmann's.
//   Stringify:  NRXJSON::stringify of the parsed twitter.json beside RapidJSON's Writer over its
//   DOM.
//               Goal: at least 0.5 of RapidJSON.
//   Archive:    archiving and unarchiving the parsed citm_catalog.json (MB/s of archive bytes),
//               reported beside python3 plistlib loading and dumping the same binary property list.
//
// Each pair runs in alternating rounds; at the end the medians give the ratios (our speed over the
// peer's; above 1 means faster). The data files are found through NRX_JSON_DATA or, failing that, a
// folder shared/data/json above the working directory or the executable.
#include <NRFoundation/NRFoundation.h>
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;
// The exit status of a benchmark that cannot run here (its data is missing), as automake's tests
// use it; scripts/run-bench.sh reports it as skipped.
constexpr int kSkipped = 77;
const char* const kFiles[] = {"twitter", "canada", "citm_catalog"};

std::filesystem::path dataDir() {
  if (const char* env = std::getenv("NRX_JSON_DATA")) return env;
  std::vector<std::filesystem::path> starts = {std::filesystem::current_path()};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) starts.push_back(exe.parent_path());
  for (auto dir : starts) {
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      if (std::filesystem::exists(dir / "shared/data/json/twitter.json"))
        return dir / "shared/data/json";
    }
  }
  return {};
}

std::string readText(const std::string& name) {
  std::ifstream in(dataDir() / (name + ".json"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Documents {
  std::map<std::string, std::string> texts;
  std::map<std::string, Ref<NSString>> strings;
  Documents() {
    for (const char* name : kFiles) {
      texts[name] = readText(name);
      strings[name] = NSString::make(texts[name]);
    }
  }
  static Documents& get() {
    static Documents documents;
    return documents;
  }
};

void ParseOurs(benchmark::State& state, const std::string& name) {
  const auto& text = Documents::get().strings[name];
  for (auto _ : state) {
    Ref<NSObject> value = NRXJSON::parse(text);
    if (!value) state.SkipWithError("refused");
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * text->lengthOfUTF8Bytes());
}

void ParseRapidJSON(benchmark::State& state, const std::string& name) {
  const std::string& text = Documents::get().texts[name];
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void ParseNlohmann(benchmark::State& state, const std::string& name) {
  const std::string& text = Documents::get().texts[name];
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void StringifyOurs(benchmark::State& state) {
  Ref<NSObject> value = NRXJSON::parse(Documents::get().strings["twitter"]);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Ref<NSString> text = NRXJSON::stringify(value);
    bytes = text->lengthOfUTF8Bytes();
    benchmark::DoNotOptimize(text.get());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void StringifyRapidJSON(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(Documents::get().texts["twitter"].c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

Ref<NSObject> citm() {
  static Ref<NSObject> value = NRXJSON::parse(Documents::get().strings["citm_catalog"]);
  return value;
}

void ArchiveOurs(benchmark::State& state) {
  Ref<NSObject> value = citm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Ref<NSData> data = nrx::archivedDataWithRootObject(value).value();
    bytes = data->length();
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void UnarchiveOurs(benchmark::State& state) {
  Ref<NSData> data = nrx::archivedDataWithRootObject(citm()).value();
  for (auto _ : state) {
    Ref<NSObject> value = nrx::unarchivedObjectWithData(data).valueOr(nullptr);
    if (!value) state.SkipWithError("refused");
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * data->length());
}

// Collects every run's time per name, then prints the console report as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    auto values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  double spread(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
    return *lo > 0 ? (*hi - *lo) / *lo : 0;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// python3 plistlib loading and dumping the archive of citm_catalog.json: seconds per load and dump.
void reportPlistlib(std::size_t archiveBytes, double ourArchive, double ourUnarchive) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("nrx-bench-json-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto archivePath = dir / "citm.archive";
  nrx_archiveRootObject(citm(), archivePath.string());
  const std::string script =
      "import plistlib, sys, time\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "def best(f, n=5):\n"
      "    times = []\n"
      "    for _ in range(n):\n"
      "        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)\n"
      "    return sorted(times)[len(times) // 2]\n"
      "p = plistlib.loads(data)\n"
      "print(best(lambda: plistlib.loads(data)), best(lambda: plistlib.dumps(p, "
      "fmt=plistlib.FMT_BINARY)))\n";
  std::ofstream(dir / "time.py") << script;
  const std::string command =
      "python3 '" + (dir / "time.py").string() + "' '" + archivePath.string() + "'";
  double load = 0, dump = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &load, &dump) != 2) load = dump = 0;
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  const double mb = static_cast<double>(archiveBytes) / 1e6;
  std::printf("archive of citm_catalog.json: %.2f MB\n", mb);
  std::printf("  ours:     archive %.1f MB/s, unarchive %.1f MB/s\n", mb / (ourArchive * 1e-9),
              mb / (ourUnarchive * 1e-9));
  if (load > 0 && dump > 0) {
    std::printf(
        "  plistlib: dumps   %.1f MB/s, loads     %.1f MB/s (python3, plain property list)\n",
        mb / dump, mb / load);
    std::printf("  ratio ours/plistlib: archive %.2f, unarchive %.2f\n", dump / (ourArchive * 1e-9),
                load / (ourUnarchive * 1e-9));
  } else {
    std::printf("  plistlib: not measured (python3 with plistlib not available)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (dataDir().empty()) {
    // Not a failure of the code measured: say what is missing and let the other benchmarks run.
    std::fprintf(stderr,
                 "bench_json: skipped: the JSON benchmark documents (twitter.json, canada.json, "
                 "citm_catalog.json) were not found; set NRX_JSON_DATA to their folder\n");
    return kSkipped;
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const char* name : kFiles) {
      const std::string file = name;
      benchmark::RegisterBenchmark(("Parse/ours/" + file).c_str(), ParseOurs, file)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Parse/rapidjson/" + file).c_str(), ParseRapidJSON, file)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Parse/nlohmann/" + file).c_str(), ParseNlohmann, file)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Stringify/ours/twitter", StringifyOurs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stringify/rapidjson/twitter", StringifyRapidJSON)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Archive/ours/citm_catalog", ArchiveOurs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Unarchive/ours/citm_catalog", UnarchiveOurs)
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nRatios (peer time / our time, medians of %d alternating rounds; spread = "
      "(max-min)/min):\n",
      kRounds);
  for (const char* name : kFiles) {
    const std::string file = name;
    const double ours = reporter.median("Parse/ours/" + file);
    if (ours <= 0) continue;
    std::printf(
        "  parse %-13s vs RapidJSON %.2f (goal >= 0.5)   vs nlohmann %.2f (goal >= 3)   spread "
        "%.0f%%\n",
        name, reporter.median("Parse/rapidjson/" + file) / ours,
        reporter.median("Parse/nlohmann/" + file) / ours,
        100 * reporter.spread("Parse/ours/" + file));
  }
  if (double ours = reporter.median("Stringify/ours/twitter"); ours > 0) {
    std::printf("  stringify twitter     vs RapidJSON %.2f (goal >= 0.5)\n",
                reporter.median("Stringify/rapidjson/twitter") / ours);
  }
  const double archive = reporter.median("Archive/ours/citm_catalog");
  const double unarchive = reporter.median("Unarchive/ours/citm_catalog");
  if (archive > 0 && unarchive > 0) {
    // Medians are in the benchmarks' unit (milliseconds); the report wants nanoseconds.
    reportPlistlib(nrx::archivedDataWithRootObject(citm()).value()->length(), archive * 1e6,
                   unarchive * 1e6);
  }
  benchmark::Shutdown();
  return 0;
}

// SPDX-License-Identifier: MIT
// JSON and keyed archives, side by side with their peers in one run (bench/README.md's pairs).
//
//   Parse:      NRXJSON::parse of twitter.json, canada.json and citm_catalog.json into our objects
//               (made and freed), beside RapidJSON's DOM parse (default flags), nlohmann::json::parse
//               and CPython's json.loads of the same text. Goals: 0.5 of RapidJSON, 2x CPython, 3x
//               nlohmann.
//   Teardown:   freeing a parsed document, beside freeing RapidJSON's; the counter `parse_share` is
//               our teardown over our parse, measured in the same iterations (goal: at most 0.10).
//   Stringify:  NRXJSON::stringify of each parsed document beside RapidJSON's Writer over its DOM.
//               Goal: 0.8 of RapidJSON.
//   Archive:    archiving and unarchiving the parsed citm_catalog.json, beside python3's plistlib
//               dumping and loading the same binary property list.
//
// CPython runs as one helper process for the whole program, started on first use: each iteration
// asks it for one timed call and the figure is the processor time that call took (the garbage
// collector off while timing, as `timeit` does), so its rows interleave with ours like any other.
// The data files are found through NRX_JSON_DATA or, failing that, a folder shared/data/json above
// the working directory or the executable.
#include <NRFoundation/NRFoundation.h>
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RatioReporter.h"

extern char** environ;

namespace {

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

Ref<NSObject> citm() {
  static Ref<NSObject> value = NRXJSON::parse(Documents::get().strings["citm_catalog"]);
  return value;
}

// A folder of this run's files, removed when the program ends.
struct ScratchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("nrx-bench-json-" + std::to_string(getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  static ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }
};

// One python3 process that times single calls on request: "loads <name>" (json.loads of a
// document), "plistload" and "plistdump" (plistlib on the archive of citm_catalog.json). Each answer
// is the processor time of that one call in nanoseconds, or -1 when it cannot be made.
class PythonPeer {
 public:
  static PythonPeer& get() {
    static PythonPeer peer;
    return peer;
  }

  // The seconds one call took; nothing when python3 is not at hand.
  std::optional<double> time(const std::string& request) {
    if (!in_ || !out_) return std::nullopt;
    std::fprintf(in_, "%s\n", request.c_str());
    std::fflush(in_);
    long long nanoseconds = -1;
    if (std::fscanf(out_, "%lld", &nanoseconds) != 1 || nanoseconds < 0) return std::nullopt;
    return static_cast<double>(nanoseconds) * 1e-9;
  }

  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  ~PythonPeer() {
    if (in_) std::fclose(in_);  // end of input ends the helper
    if (out_) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  PythonPeer() {
    const auto& dir = ScratchDir::get().path;
    const auto archive = dir / "citm.archive";
    nrx_archiveRootObject(citm(), archive.string());
    const auto script = dir / "peer.py";
    std::ofstream(script) << R"(import gc, json, plistlib, sys, time
docs = {}
for name in ("twitter", "canada", "citm_catalog"):
    with open(sys.argv[1] + "/" + name + ".json", encoding="utf-8") as f:
        docs[name] = f.read()
with open(sys.argv[2], "rb") as f:
    archive = f.read()
plist = plistlib.loads(archive)
calls = {
    "plistload": lambda: plistlib.loads(archive),
    "plistdump": lambda: plistlib.dumps(plist, fmt=plistlib.FMT_BINARY),
}
for line in sys.stdin:
    words = line.split()
    if words[0] == "loads":
        text = docs[words[1]]
        call = lambda: json.loads(text)
    else:
        call = calls[words[0]]
    gc.disable()
    start = time.process_time_ns()
    call()
    took = time.process_time_ns() - start
    gc.enable()
    print(took, flush=True)
)";
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string python = "python3", path = script.string(), data = dataDir().string(),
                archivePath = archive.string();
    char* argv[] = {python.data(), path.data(), data.data(), archivePath.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(toChild[1]);
      close(fromChild[0]);
      return;
    }
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// A row whose figure is the processor time of one python3 call per iteration.
void RunPython(benchmark::State& state, const std::string& request) {
  for (auto _ : state) {
    const std::optional<double> seconds = PythonPeer::get().time(request);
    if (!seconds) {
      state.SkipWithError("python3 is not at hand");
      break;
    }
    state.SetIterationTime(*seconds);
  }
}

void ParseOurs(benchmark::State& state, const std::string& name) {
  const auto& text = Documents::get().strings[name];
  for (auto _ : state) {
    Ref<NSObject> value = NRXJSON::parse(text);
    if (!value) state.SkipWithError("refused");
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * text->lengthOfUTF8Bytes());
  state.counters["goal-rapidjson"] = 0.5;
  state.counters["goal-cpython"] = 2;
  state.counters["goal-nlohmann"] = 3;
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

// The processor time this thread has used, in seconds: the teardown rows time by hand, and a
// thread's own clock keeps the figure as steady on a loaded machine as the processor times of the
// other rows.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Manual time: only the freeing is the figure; the parse before it is timed too, for the share.
// Each teardown iteration parses a whole document to time a much shorter free, so the count is
// fixed: timing until the manual times add up to the usual minimum would take hours.
constexpr benchmark::IterationCount kTeardownIterations = 40;

void TeardownOurs(benchmark::State& state, const std::string& name) {
  const auto& text = Documents::get().strings[name];
  double parse = 0, teardown = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    Ref<NSObject> value = NRXJSON::parse(text);
    const double parsed = threadSeconds();
    value.reset();
    const double freed = threadSeconds();
    parse += parsed - start;
    teardown += freed - parsed;
    state.SetIterationTime(freed - parsed);
  }
  state.counters["parse_share"] = parse > 0 ? teardown / parse : 0;
}

void TeardownRapidJSON(benchmark::State& state, const std::string& name) {
  const std::string& text = Documents::get().texts[name];
  for (auto _ : state) {
    std::optional<rapidjson::Document> document(std::in_place);
    document->Parse(text.c_str(), text.size());
    const double parsed = threadSeconds();
    document.reset();
    state.SetIterationTime(threadSeconds() - parsed);
  }
}

void StringifyOurs(benchmark::State& state, const std::string& name) {
  Ref<NSObject> value = NRXJSON::parse(Documents::get().strings[name]);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Ref<NSString> text = NRXJSON::stringify(value);
    bytes = text->lengthOfUTF8Bytes();
    benchmark::DoNotOptimize(text.get());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["goal"] = 0.8;
}

void StringifyRapidJSON(benchmark::State& state, const std::string& name) {
  rapidjson::Document document;
  document.Parse(Documents::get().texts[name].c_str());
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

}  // namespace

int main(int argc, char** argv) {
  if (dataDir().empty()) {
    // Not a failure of the code measured: say what is missing and let the other benchmarks run.
    std::fprintf(stderr,
                 "bench_json: skipped: the JSON benchmark documents (twitter.json, canada.json, "
                 "citm_catalog.json) were not found; set NRX_JSON_DATA to their folder\n");
    return kSkipped;
  }
  using benchmark::RegisterBenchmark;
  for (const char* name : kFiles) {
    const std::string file = name;
    RegisterBenchmark(("Parse/ours/" + file).c_str(), ParseOurs, file)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Parse/peer-rapidjson/" + file).c_str(), ParseRapidJSON, file)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Parse/peer-nlohmann/" + file).c_str(), ParseNlohmann, file)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Parse/peer-cpython/" + file).c_str(), RunPython, "loads " + file)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Teardown/ours/" + file).c_str(), TeardownOurs, file)
        ->UseManualTime()
        ->Iterations(kTeardownIterations)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Teardown/peer-rapidjson/" + file).c_str(), TeardownRapidJSON, file)
        ->UseManualTime()
        ->Iterations(kTeardownIterations)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Stringify/ours/" + file).c_str(), StringifyOurs, file)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Stringify/peer-rapidjson/" + file).c_str(), StringifyRapidJSON, file)
        ->Unit(benchmark::kMillisecond);
  }
  RegisterBenchmark("Archive/ours/citm_catalog", ArchiveOurs)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("Archive/peer-plistlib/citm_catalog", RunPython, std::string("plistdump"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("Unarchive/ours/citm_catalog", UnarchiveOurs)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("Unarchive/peer-plistlib/citm_catalog", RunPython, std::string("plistload"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return nrx::bench::runWithRatios(argc, argv);
}

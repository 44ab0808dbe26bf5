// Reading and writing a typical show document (about 1 KB) and a large one
// (about 1 MB) with our JSON module, nlohmann::json and Boost.JSON, on the
// same text. Prints our time as a ratio to each of theirs at the end.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_report.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using namespace tarv;

// A show state as the controller keeps it: players, scores, names with
// Japanese text, image choices and counters.
json::Value showDocument(int seed) {
  // The seed reaches three places only: stingerRequestId, each pScore1 and the title. Seed 0 gives
  // 17, scores 0 to 3 and "Round 0"; a larger seed never makes the text shorter, which largeText
  // relies on for its size.
  json::Object doc;
  doc.Set("stingerRequestId", 17 + seed);
  doc.Set("winAnimeRequestId", 3);
  json::Object stinger;
  stinger.Set("mode", "folder");
  stinger.Set("file", "stinger/opening.webm");
  stinger.Set("folder", "stinger/round-2");
  json::Object tab;
  tab.Set("stingerImage", stinger);
  tab.Set("activeTab", "scoreboard");
  doc.Set("configTab", tab);
  json::Array players;
  for (int i = 0; i < 4; ++i) {
    json::Object p;
    // The escapes are multi-byte UTF-8, so readers and writers also work on text outside ASCII.
    // The last entry, i = 3, holds players 7 and 8.
    p.Set("pName1", "\xE5\xB1\xB1\xE7\x94\xB0 Player " + std::to_string(i * 2 + 1));
    p.Set("pName2", "Player <" + std::to_string(i * 2 + 2) + ">");
    p.Set("pScore1", i + seed);
    // A floating-point number (0, 2.5, 5, 7.5) beside the integer pScore1, so that both number
    // paths are timed.
    p.Set("pScore2", 2.5 * i);
    p.Set("team1", "team/red.png");
    p.Set("team2", "team/blue.png");
    p.Set("visible", i % 2 == 0);
    players.push_back(p);
  }
  doc.Set("tarv", players);
  doc.Set("title", "Grand Final \xE2\x80\x94 Round " + std::to_string(seed));
  doc.Set("notes", nullptr);
  doc.Set("updatedBy", "controller");
  return doc;
}

std::string compactText(const json::Value& v) {
  return json::Write(v, json::Style::kCompact).value();
}

const std::string& smallText() {
  // Built on the first call and kept until exit, so the benchmarks can hold a reference to it.
  static const std::string text = compactText(showDocument(0));
  return text;
}

const std::string& largeText() {
  static const std::string text = [] {
    // Rounds up: were the small text 1000 bytes, 1048576 / 1000 + 1 = 1049 entries. As no entry is
    // shorter than the small text, the result exceeds 1 MiB.
    const size_t count = (1u << 20) / smallText().size() + 1;
    json::Array history;
    for (size_t i = 0; i < count; ++i) history.push_back(showDocument(static_cast<int>(i)));
    json::Object doc;
    doc.Set("history", history);
    return compactText(doc);
  }();
  return text;
}

const std::string& textFor(const benchmark::State& state) {
  return state.range(0) == 0 ? smallText() : largeText();
}

void setLabel(benchmark::State& state) {
  // Call this after the loop, when iterations() is the final count. The size is that of the
  // compact text, in the indented benchmarks too, so their bytes per second do not count the added
  // white space.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textFor(state).size()));
}

void BM_ReadTarv(benchmark::State& state) {
  const std::string& text = textFor(state);
  // The result is a temporary, so freeing the parsed document is timed along with reading it, here
  // and in the two readers below.
  for (auto _ : state) benchmark::DoNotOptimize(json::Read(text, json::Mode::kExactlyOne));
  setLabel(state);
}

void BM_ReadNlohmann(benchmark::State& state) {
  const std::string& text = textFor(state);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  setLabel(state);
}

void BM_ReadBoost(benchmark::State& state) {
  const std::string& text = textFor(state);
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  setLabel(state);
}

void BM_WriteTarv(benchmark::State& state) {
  // Parsed before the loop, so that only writing is timed.
  const json::Value value = json::Read(textFor(state), json::Mode::kExactlyOne).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::Write(value, json::Style::kCompact));
  setLabel(state);
}

void BM_WriteNlohmann(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(textFor(state));
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  setLabel(state);
}

void BM_WriteBoost(benchmark::State& state) {
  const boost::json::value value = boost::json::parse(textFor(state));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(value));
  setLabel(state);
}

// Document files are indented; Boost.JSON has no indented writer.
void BM_WriteIndentedTarv(benchmark::State& state) {
  const json::Value value = json::Read(textFor(state), json::Mode::kExactlyOne).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::Write(value, json::Style::kIndented));
  setLabel(state);
}

void BM_WriteIndentedNlohmann(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(textFor(state));
  // Two spaces for each level; without an argument, as above, dump writes compact text.
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
  setLabel(state);
}

// Argument 0: the 1 KB document; 1: the 1 MB document.
BENCHMARK(BM_ReadTarv)->Arg(0)->Arg(1);
// The library names a run after its function and argument, as in BM_ReadNlohmann/1. main builds
// the same names, and a pair whose name does not match is left out without a message.
BENCHMARK(BM_ReadNlohmann)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadBoost)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteTarv)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteNlohmann)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteBoost)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteIndentedTarv)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteIndentedNlohmann)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Asking for the sizes also builds both texts before any benchmark starts.
  std::printf("documents: %zu bytes and %zu bytes\n", smallText().size(), largeText().size());
  tarv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time, ours to theirs (below 1 is faster):\n");
  for (const char* op : {"Read", "Write"}) {
    for (const char* size : {"0", "1"}) {
      // For "Read" and "1" this is BM_ReadTarv/1, set against BM_ReadNlohmann/1 and
      // BM_ReadBoost/1. A printed 0.50x means that ours took half the CPU time.
      const std::string ours = std::string("BM_") + op + "Tarv/" + size;
      reporter.PrintRatio(ours, std::string("BM_") + op + "Nlohmann/" + size);
      reporter.PrintRatio(ours, std::string("BM_") + op + "Boost/" + size);
    }
  }
  for (const char* size : {"0", "1"}) {
    reporter.PrintRatio(std::string("BM_WriteIndentedTarv/") + size,
                        std::string("BM_WriteIndentedNlohmann/") + size);
  }
  benchmark::Shutdown();
  return 0;
}

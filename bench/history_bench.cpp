// What the history costs: the time of one change of a large show state
// (about 4.6 MB), its longest change (a journal rewrite may fall on one),
// and the memory that 2000 changes of about 4 KB each hold.
//
//   BM_ChangeOfALargeState   one change of one score in the large state:
//                            mean, and `max_ms` over the run
//   BM_MemoryOf2000Changes   `heap_MB`: the heap that the history holds after
//                            2000 changes with 4 KB patches; `text_MB`:
//                            their patches' text
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "history/history.h"
#include "json/value.h"

namespace {

using namespace tarv;
namespace fs = std::filesystem;

// A state of `players` entries, about 230 bytes each.
json::Value largeState(int players, int score) {
  json::Array list;
  for (int i = 0; i < players; ++i) {
    json::Object p;
    p.Set("pName1", "Player " + std::to_string(2 * i) + " of the long qualifying round");
    p.Set("pName2", "Player " + std::to_string(2 * i + 1) + " of the long qualifying round");
    p.Set("pScore1", i == players / 2 ? score : i % 5);
    p.Set("pScore2", 2.5);
    p.Set("team1", "team/red-" + std::to_string(i) + ".png");
    p.Set("team2", "team/blue-" + std::to_string(i) + ".png");
    p.Set("visible", i % 2 == 0);
    list.push_back(std::move(p));
  }
  json::Object doc;
  doc.Set("tarv", std::move(list));
  doc.Set("title", "Grand Final");
  return doc;
}

fs::path journalIn(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("tarv-history-bench-" + std::string(name));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir / "history.jsonl";
}

// The history's Add, whichever form it takes: the document shared or as a value.
template <typename H>
void add(H& history, const json::Value& before, const json::Document& after,
         std::uint64_t version) {
  if constexpr (requires {
                  history.Add("state", before, after, version, history::By::kAdd, "b", 0);
                }) {
    history.Add("state", before, after, version, history::By::kAdd, "bench", 1000);
  } else {
    history.Add("state", before, *after, version, history::By::kAdd, "bench", 1000);
  }
}

void BM_ChangeOfALargeState(benchmark::State& state) {
  const fs::path file = journalIn("large");
  history::History history(file);
  history.Open(0);
  const json::Document a = json::MakeDocument(largeState(20000, 1));
  const json::Document b = json::MakeDocument(largeState(20000, 2));
  std::uint64_t version = 1;
  add(history, json::Value(), a, version++);
  double most = 0;
  for (auto _ : state) {
    const bool even = version % 2 == 0;
    const auto start = std::chrono::steady_clock::now();
    add(history, even ? *a : *b, even ? b : a, version++);
    most = std::max(
        most, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  state.counters["max_ms"] = most;
  state.counters["kept"] = static_cast<double>(history.Count("state"));
  state.counters["journal_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  fs::remove_all(file.parent_path());
}
BENCHMARK(BM_ChangeOfALargeState)->Unit(benchmark::kMillisecond)->Iterations(400);

std::size_t heapInUse() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

// A 10 KB document whose changes each replace one 2 KB text: 4 KB of patch.
json::Value textDocument(int changed, int version) {
  json::Object doc;
  for (int i = 0; i < 5; ++i) {
    std::string text(2000, static_cast<char>('a' + (i == changed ? version % 26 : 0)));
    doc.Set("text" + std::to_string(i), std::move(text));
  }
  return doc;
}

void BM_MemoryOf2000Changes(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path file = journalIn("memory");
    const std::size_t before = heapInUse();
    double text = 0;
    {
      history::History history(file);
      history.Open(0);
      json::Value previous = textDocument(0, 0);
      for (int n = 1; n <= 2000; ++n) {
        json::Document next = json::MakeDocument(textDocument(n % 5, n));
        add(history, previous, next, static_cast<std::uint64_t>(n));
        previous = *next;
      }
      previous = json::Value();
      if constexpr (requires { history.AwaitRewrite(); }) history.AwaitRewrite();
      state.counters["heap_MB"] = static_cast<double>(heapInUse() - before) / 1e6;
      state.counters["kept"] = static_cast<double>(history.Count("state"));
      text = static_cast<double>(fs::file_size(file)) / 1e6;
    }
    state.counters["journal_MB"] = text;
    fs::remove_all(file.parent_path());
  }
}
BENCHMARK(BM_MemoryOf2000Changes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

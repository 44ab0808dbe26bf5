// What one save of a typical 1 KB document costs: encoding, the temporary
// file, the rename; flushed to stable storage (file and folder) and not.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "bench_report.h"
#include "config/defaults.h"
#include "store/json_store.h"

namespace {

using namespace tarv;

std::filesystem::path benchFolder() {
  static const std::filesystem::path folder = [] {
    auto f =
        std::filesystem::temp_directory_path() / ("tarv-save-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

void save(benchmark::State& state, store::FileSystem& files) {
  const json::Value doc = config::DefaultAppConfig();
  const auto file = benchFolder() / "app-config.json";
  for (auto _ : state) {
    if (Error e = store::SaveJSONFile(file, doc, files)) state.SkipWithError(e.message().c_str());
  }
}

void BM_SaveDurable(benchmark::State& state) { save(state, store::DurableFileSystem()); }
void BM_SaveUnflushed(benchmark::State& state) { save(state, store::UnflushedFileSystem()); }

// Wall time: a flush waits for the disk, not the processor.
BENCHMARK(BM_SaveDurable)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveUnflushed)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchFolder());
  return 0;
}

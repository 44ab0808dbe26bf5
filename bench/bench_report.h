// A console reporter that also keeps each benchmark's CPU time per
// iteration, so that a benchmark's main can print ratios after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tarv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        nanos_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "name  ratio" of `ours` to `theirs` for every pair that ran.
  void PrintRatio(const std::string& ours, const std::string& theirs) const {
    const auto a = nanos_.find(ours);
    const auto b = nanos_.find(theirs);
    if (a == nanos_.end() || b == nanos_.end() || b->second == 0) return;
    std::printf("%-40s / %-40s %6.2fx\n", ours.c_str(), theirs.c_str(), a->second / b->second);
  }

 private:
  std::map<std::string, double> nanos_;
};

}  // namespace tarv::bench

// The chapters kept while OBS streams or records (see chapters.h): each
// change of the state made meanwhile gets its moments added in that change
// (an amendment of the change pipeline), and a start of an output begins a
// new list as the server's own change. The link tells it of the outputs
// from its own thread; the amendment runs on the changing threads. Made
// once at start, before the server serves; lives as long as the pipeline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "change/pipeline.h"

namespace tarv::broadcast {

enum class Output { kStream, kRecord };

class ChapterList {
 public:
  // Amends the changes of `state` through `changes`.
  ChapterList(change::Pipeline& changes, change::Document state);
  ChapterList(const ChapterList&) = delete;
  ChapterList& operator=(const ChapterList&) = delete;

  // OBS said that `output` started, at `now` (Unix ms, the server's clock):
  // a new list begins, unless the other output runs already and has one.
  void Started(Output output, std::int64_t now);
  // OBS said that `output` stopped: the list stays, and grows no more once
  // neither runs.
  void Stopped(Output output);
  // What OBS says runs after a (re)connect, `elapsed` ms each: the list
  // kept goes on when it is that output's (begun within seconds of its
  // start); else one begins at its start.
  void Running(bool stream, std::int64_t streamElapsed, bool record, std::int64_t recordElapsed,
               std::int64_t now);

  // Which list a new start keeps: none, any, or one begun at about the
  // same time.
  enum class Keep { kNone, kAny, kSameStart };

 private:
  bool running() const { return stream_.load() || record_.load(); }
  void begin(Output output, std::int64_t startedAt, Keep keep);

  change::Pipeline& changes_;
  const change::Document state_;
  std::atomic<bool> stream_{false};
  std::atomic<bool> record_{false};
};

// Tells `chapters` of OBS's event `eventType` with `data`, arrived at `at`:
// StreamStateChanged and RecordStateChanged started or stopped.
void FollowOutputs(ChapterList& chapters, std::string_view eventType, const json::Value& data,
                   std::chrono::steady_clock::time_point at);

}  // namespace tarv::broadcast

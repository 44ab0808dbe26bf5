/*
 * Turns OBS's output events into two running flags and into changes of the state that begin a
 * chapter list. While either flag is set, the amendment registered in the constructor passes
 * changes of the state through WithMoments, which adds to the list. Started and Running set the
 * flags first and then call begin, whose Keep decides whether a list already in the state
 * survives.
 */
#include "broadcast/chapter_list.h"

#include <optional>
#include <utility>

#include "broadcast/chapters.h"
#include "realtime/server_clock.h"
#include "util/log.h"

namespace tarv::broadcast {

namespace {

std::string_view nameOf(Output output) { return output == Output::kStream ? "stream" : "record"; }

// How far a kept list's start may lie from the one OBS's output duration
// gives after a reconnect (which lags by the encoder's delay) and still be
// that output's.
constexpr std::int64_t kSameStart = 10'000;

std::optional<std::int64_t> listStart(const json::Value& state) {
  const json::Value* chapters = state.Find("chapters");
  const json::Value* startedAt = chapters == nullptr ? nullptr : chapters->Find("startedAt");
  if (startedAt == nullptr || !startedAt->IsNumber()) return std::nullopt;
  return static_cast<std::int64_t>(startedAt->AsDouble());
}

bool keeps(const json::Value& state, std::int64_t startedAt, ChapterList::Keep keep) {
  const auto kept = listStart(state);
  if (!kept || keep == ChapterList::Keep::kNone) return false;
  if (keep == ChapterList::Keep::kAny) return true;
  // Both bounds are exclusive. With a list begun at 1,000,000, a start worked out as 1,004,000
  // keeps it, while 1,010,000 begins a new one.
  return *kept > startedAt - kSameStart && *kept < startedAt + kSameStart;
}

}  // namespace

ChapterList::ChapterList(change::Pipeline& changes, change::Document state)
    : changes_(changes), state_(std::move(state)) {
  changes_.Amend(state_.Key, [this](const json::Value& before, json::Value made) {
    if (!running()) return made;
    return WithMoments(before, std::move(made), realtime::ServerNowMillis());
  });
}

void ChapterList::begin(Output output, std::int64_t startedAt, Keep keep) {
  changes_.Change(
      state_, {}, change::ServerOrigin(),
      [output, startedAt, keep](const json::Value& current) {
        change::Made made;
        // Decided inside the change, against the state it will replace, so a list begun by another
        // change just before is seen here. A state that is no object could not take a list and is
        // left alone.
        if (!current.IsObject() || keeps(current, startedAt, keep)) {
          made.unchanged = true;
          return made;
        }
        made.value = BeginChapters(current, nameOf(output), startedAt);
        return made;
      },
      [](const change::Outcome& outcome) {
        if (outcome.status != 200) {
          log::Event("chapters: a new list was refused: " + outcome.message);
        }
      },
      [] {});
}

void ChapterList::Started(Output output, std::int64_t now) {
  // Looks at the other output's flag: a recording started during a stream goes on with the
  // stream's list, and begins one only if the state holds none.
  const bool otherRuns = output == Output::kStream ? record_.load() : stream_.load();
  (output == Output::kStream ? stream_ : record_).store(true);
  begin(output, now, otherRuns ? Keep::kAny : Keep::kNone);
}

void ChapterList::Stopped(Output output) {
  (output == Output::kStream ? stream_ : record_).store(false);
}

void ChapterList::Running(bool stream, std::int64_t streamElapsed, bool record,
                          std::int64_t recordElapsed, std::int64_t now) {
  // What OBS reports replaces both flags, since a start or stop may have gone unheard while the
  // link was down. When both outputs run, the stream's start decides: at 1,000,000 with 60,000
  // elapsed it is 940,000.
  stream_.store(stream);
  record_.store(record);
  if (stream) {
    begin(Output::kStream, now - streamElapsed, Keep::kSameStart);
  } else if (record) {
    begin(Output::kRecord, now - recordElapsed, Keep::kSameStart);
  }
}

void FollowOutputs(ChapterList& chapters, std::string_view eventType, const json::Value& data,
                   std::chrono::steady_clock::time_point at) {
  Output output = Output::kStream;
  if (eventType == "RecordStateChanged") {
    output = Output::kRecord;
  } else if (eventType != "StreamStateChanged") {
    return;
  }
  const json::Value* state = data.Find("outputState");
  if (state == nullptr || !state->IsString()) return;
  if (state->AsString() == "OBS_WEBSOCKET_OUTPUT_STARTED") {
    // When it arrived, on the server's clock.
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - at);
    // Taking off the event's age keeps a delay in handling it from shifting the start, and with it
    // each chapter's time.
    chapters.Started(output, realtime::ServerNowMillis() - ago.count());
  } else if (state->AsString() == "OBS_WEBSOCKET_OUTPUT_STOPPED") {
    chapters.Stopped(output);
  }
}

}  // namespace tarv::broadcast

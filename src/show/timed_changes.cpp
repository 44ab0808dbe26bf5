/*
 * Feeds a schedule from the stored state: NextDue gives it the next moment, and its work runs
 * DoDue as a change of that state through the pipeline. A stored change of the state's key
 * rebuilds the schedule.
 */
#include "show/timed_changes.h"

#include <utility>

#include "realtime/server_clock.h"
#include "show/due_work.h"
#include "show/scenes.h"
#include "util/log.h"

namespace tarv::show {

change::Made MadeOf(Ruling ruling) {
  return {ruling.status, std::move(ruling.message), std::move(ruling.state), ruling.unchanged};
}

TimedChanges::TimedChanges(change::Pipeline& changes, store::JSONStore& store,
                           change::Document state)
    : changes_(changes),
      store_(store),
      state_(std::move(state)),
      schedule_([this] { return NextDue(*store_.Get(state_.Key)); }, realtime::ServerNowMillis,
                [this] { work(); }) {
  // Other documents are passed over because the next due time is computed from the state alone.
  changes_.Watch([this](const std::string& key, const store::Versioned&) {
    if (key == state_.Key) schedule_.Rebuild();
  });
}

void TimedChanges::work() {
  // Read before the change, which holds the store.
  const bool stinger = StingerByDefault(*store_.Get("config:controller"));
  changes_.Change(
      state_, {}, change::ServerOrigin(),
      [stinger](const json::Value& current) {
        // The clock is read inside the change, so what is due is judged against the very document
        // being replaced.
        return MadeOf(DoDue(current, realtime::ServerNowMillis(), stinger));
      },
      [](const change::Outcome& outcome) {
        if (outcome.status != 200) {
          log::Event("the server's timed change of the state was refused: " + outcome.message);
        }
      },
      [] {});
}

}  // namespace tarv::show

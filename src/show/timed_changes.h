// The show's changes that the server makes on its own clock (see
// due_work.h): a schedule (schedule.h) rebuilt after every stored change of
// the state, whose work goes through the change pipeline as the server's
// own change (history "server", client "server"), so it is stored, recorded,
// broadcast and saved as a request's change is. The work checks under the
// change lock that what it does is still due. Made once at start; Start
// after the pipeline's other listeners are added, Stop before the store
// stops saving.
#pragma once

#include "change/pipeline.h"
#include "show/ruling.h"
#include "show/schedule.h"
#include "store/json_store.h"

namespace tarv::show {

// What the pipeline makes of a ruling.
change::Made MadeOf(Ruling ruling);

class TimedChanges {
 public:
  // Changes `state` through `changes`, whose listeners it joins; reads the
  // stinger's default from "config:controller" of `store` at each change.
  TimedChanges(change::Pipeline& changes, store::JSONStore& store, change::Document state);

  void Start() { schedule_.Start(); }
  void Stop() { schedule_.Stop(); }

 private:
  void work();

  change::Pipeline& changes_;
  store::JSONStore& store_;
  const change::Document state_;
  Schedule schedule_;
};

}  // namespace tarv::show

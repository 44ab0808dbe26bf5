// The score action for button panels: "POST /api/score?player=<1|2>&by=<n>"
// adds to a player's score in the show state as the controller's +1 and -1
// do, knowing the set's format (see match/format.h): a press up stops at
// the wins needed, a press down at 0. The change goes through
// the change pipeline, so it is stored, recorded, broadcast and answered as
// every change of the state is. Shared by every request thread.
#pragma once

#include "handlers/json_handlers.h"
#include "http/message.h"

namespace tarv::handlers {

// Answers the player's new score as plain text, with the state's version as
// the ETag; a press that changes nothing (the set won already, a score at 0)
// stores no new version and answers the score as it is. `by` is a whole
// number, 1 when absent. Refused with 400 for a player other than 1 or 2 or
// a `by` that is not a whole number, 409 when the state has no players' row
// `tarv[0]` or the score there is not a number, 412 when If-Match names
// another version, 403 when sent from another site's page, 405 for another
// method than POST.
http::LaterHandler HandleScore(JSONHandler& documents, JSONResource state);

inline bool ScoreBlocks(const http::Request& r) { return r.method == "POST"; }

}  // namespace tarv::handlers

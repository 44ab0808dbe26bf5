// The program's spine: start-up in its fixed order, then serving until the
// process is told to stop.
#pragma once

#include <string_view>

#include "config/paths.h"
#include "history/history.h"
#include "store/json_store.h"
#include "util/error.h"

namespace tarv::app {

// Runs the program. Returns an error when start-up fails (the executable's
// path is unknown, a folder or a missing document file cannot be created)
// with the failing operation's own error, unchanged.
Error Run();

// The URL of the update-information document that this build checks: the
// build setting TARV_UPDATE_URL. Defined by the executable, not the library.
std::string_view UpdateInfoURL();

// Creates the twelve folders of `paths` in order, then writes each missing
// document file with its default. Stops at the first failure and returns it.
Error ensureFiles(const config::Paths& paths);

// Loads the four documents into `store` (state, application config,
// controller config, overlay config), each file's default standing in for a
// file that cannot be read or parsed. A document that `history` last knew
// in the same form gets its version back; any other is recorded there as a
// change ("load", client "server"). Returns the listening port resolved
// from the application config, after logging an invalid one.
int loadDocuments(const config::Paths& paths, store::JSONStore& store, history::History& history);

}  // namespace tarv::app

// CSV data files by name: "/api/csv/<name>" or "/api/csv/<name>.csv" serves
// <name>.csv from the CSV folder, read from disk afresh on every request.
//
// The handler opens files: register it as a blocking route.
#pragma once

#include <filesystem>

#include "http/message.h"

namespace tarv::handlers {

// Every method is answered alike (HEAD without a body). A name that is
// empty or holds "..", "/" or "\" is 400 "Invalid CSV name"; a missing file
// is 404 "CSV not found"; otherwise the file is served with "Content-Type"
// "text/csv; charset=utf-8" and "Cache-Control" "no-store", conditional and
// range requests included.
http::Handler HandleCsv(std::filesystem::path csvDir);

}  // namespace tarv::handlers

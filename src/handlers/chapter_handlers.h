// The chapter list of the running (or last) stream or recording, for a
// video's description.
#pragma once

#include "http/message.h"
#include "store/json_store.h"

namespace tarv::handlers {

// GET only (405 with "Allow" "GET" otherwise): the state's chapters as
// {"startedAt": <Unix ms> | null, "by": "stream" | "record" | null, "items":
// [{"at", "title"}]} (empty when no stream or recording has begun one); with
// `format=text`, as text lines "mm:ss <title>" ready to paste. 400 for
// another format.
http::Handler HandleChapters(const store::JSONStore& store);

}  // namespace tarv::handlers

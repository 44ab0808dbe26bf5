// The list of connected WebSocket clients.
#pragma once

#include "http/message.h"
#include "realtime/hub.h"

namespace tarv::handlers {

// GET only (405 with "Allow" "GET" otherwise): {"clients":[...]}, one entry
// per joined client in the order they joined, each with "address", "id",
// "joinedAt" (Unix ms), "kind", "name" ("" when not given) and "rttMs"
// (null before the first pong). Nothing of a client's request is shown.
http::Handler HandleClients(const realtime::Hub& hub);

}  // namespace tarv::handlers

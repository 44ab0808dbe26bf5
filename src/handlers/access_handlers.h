// "/api/access-info": the URLs under which other devices on the local
// network reach the controller page, the overlay page and the WebSocket.
//
// The handler keeps no state and takes no lock; requests run concurrently.
#pragma once

#include "http/message.h"

namespace tarv::handlers {

// The handler for every method of "/api/access-info", bound to the port
// resolved at start. Each request asks for the LAN address afresh (see
// network::GetLANIP) and answers with WriteJSON:
// {"controllerUrl":"http://<ip>:<port>/controller/","ip":"<ip>",
//  "overlayUrl":"http://<ip>:<port>/overlay/","port":<port>,
//  "version":"2.0.0","wsUrl":"ws://<ip>:<port>/ws"}. Never fails.
http::Handler HandleAccessInfo(int serverPort);

}  // namespace tarv::handlers

// "/api/access-info": the URLs under which other devices on the local
// network reach the controller page, the overlay page and the WebSocket.
//
// The handler keeps no state and takes no lock; requests run concurrently.
#pragma once

#include <string_view>

#include "access/settings.h"
#include "http/message.h"

namespace tarv::handlers {

// The handler for every method of "/api/access-info", bound to the port
// resolved at start. Each request asks for the LAN address afresh (see
// network::GetLANIP) and answers with WriteJSON:
// {"controllerUrl":"http://<ip>:<port>/controller/","ip":"<ip>",
//  "overlayUrl":"http://<ip>:<port>/overlay/","port":<port>,
//  "version":"2.0.0","wsUrl":"ws://<ip>:<port>/ws"}. Never fails.
// In the "paired" and "local" access modes the document also names the mode
// in "access"; in "local" mode, where no other device reaches these URLs,
// "lanAccess" is false and "notice" says how to turn LAN access on.
http::Handler HandleAccessInfo(int serverPort, access::Mode mode = access::Mode::kLan);

// The text of "notice" in "local" mode.
inline constexpr std::string_view kLocalOnlyNotice =
    "LAN access is off: the server listens on this machine only. To reach it from tablets and "
    "other PCs, set the access mode to \"lan\" or \"paired\" in the controller's Settings "
    "(server.access in app-config.json) and restart the server.";

}  // namespace tarv::handlers

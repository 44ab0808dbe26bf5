/*
 * Builds the access document for each request from the current LAN address and from the port and
 * mode captured when the handler was made. A changed address therefore shows up at once, while
 * another port or mode needs a new handler.
 */
#include "handlers/access_handlers.h"

#include <string>

#include "handlers/system_handlers.h"
#include "json/value.h"
#include "network/lan.h"

namespace tarv::handlers {

namespace {

// A fixed text of this document, not the program's version.
constexpr const char* kAccessInfoVersion = "2.0.0";

}  // namespace

http::Handler HandleAccessInfo(int serverPort, access::Mode mode) {
  return [serverPort, mode](const http::Request&, http::Response& w) {
    const std::string ip = network::GetLANIP();
    const std::string hostPort = ip + ":" + std::to_string(serverPort);
    const std::string baseHTTP = "http://" + hostPort;
    const std::string baseWS = "ws://" + hostPort;
    json::Object info;
    // Plain LAN mode leaves "access" out, so a reader must take its absence as "lan".
    if (mode != access::Mode::kLan) info.Set("access", access::ModeName(mode));
    info.Set("controllerUrl", baseHTTP + "/controller/");
    info.Set("ip", ip);
    // The URLs are still given in local mode; these two members tell the reader that other devices
    // cannot use them.
    if (mode == access::Mode::kLocal) {
      info.Set("lanAccess", false);
      info.Set("notice", kLocalOnlyNotice);
    }
    info.Set("overlayUrl", baseHTTP + "/overlay/");
    info.Set("port", serverPort);
    info.Set("version", kAccessInfoVersion);
    info.Set("wsUrl", baseWS + "/ws");
    WriteJSON(w, json::Value(std::move(info)));
  };
}

}  // namespace tarv::handlers

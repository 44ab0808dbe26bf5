/*
 * Answers a GET with the hub's client list at that moment; the handler holds the hub by reference,
 * so the hub must outlive it.
 */
#include "handlers/client_handlers.h"

#include "handlers/system_handlers.h"

namespace tarv::handlers {

http::Handler HandleClients(const realtime::Hub& hub) {
  return [&hub](const http::Request& r, http::Response& w) {
    if (!http::AllowOnly(r, w, "GET")) return;
    WriteJSON(w, realtime::ClientsValue(hub.Clients()));
  };
}

}  // namespace tarv::handlers

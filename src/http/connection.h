// One HTTP connection, from its admission to its close: requests read,
// routed and answered in order while keep-alive holds, the lingering close
// that lets the client read the last answer, or the handover of an upgraded
// connection to its WebSocket session. Only the server's sources include
// this: it brings Asio.
//
// The connection's coroutine runs on the socket's executor (a strand of its
// own when the server has several I/O threads) and owns the socket; it is in
// `serving.connections` until its last request has been answered. An
// upgraded connection's session then keeps the connection's place of the
// ConnectionShare until it ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/listener.h"
#include "http/serving.h"

namespace tarv::http {

// Serves `socket`, admitted as `accepted`, until it ends. Nothing escapes:
// the ordinary endings of a connection are silent, and a failure (out of
// memory and the like) ends this connection only.
boost::asio::awaitable<void> ServeConnection(const Serving& serving,
                                             boost::asio::ip::tcp::socket socket,
                                             Accepted accepted);

}  // namespace tarv::http

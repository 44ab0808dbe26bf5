// Serving a request whose route streams its body (Router::HandleStreamed):
// the route's BodyOpener opens a sink on the head, the body goes to the
// sink a piece at a time as it comes, under the same time limits as any
// body, and the sink's End answers. Only the server's sources include this:
// it brings Beast and Asio.
//
// Runs on the connection's strand; the opener and the sink run on the
// blocking pool, one call at a time, and the sink is destroyed there too
// (that may remove a file). A sink or an opener that throws makes the answer
// a 500.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <string>

#include "http/connection_state.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "http/serving.h"

namespace tarv::http {

// Serves the request whose head `parser` holds, admitted already, through
// `route`'s opener: sends "100 Continue" first when `expectsContinue` and
// the sink wants the body, and writes the answer with `head`'s room. A
// request that the opener refuses is answered at once, before any more of
// its body is read, and its connection closes, lingering for the body that
// the client may still send (LingerFor); one whose body came whole with its
// head keeps its connection. A body that the sink refuses part-way
// is read to its end and dropped when its announced length is small enough,
// and then answered; else it is answered at once and the connection closes
// in the same way. Returns whether the connection may serve another
// request.
boost::asio::awaitable<bool> ServeStreamed(const Serving& serving,
                                           boost::asio::ip::tcp::socket& stream,
                                           boost::beast::flat_buffer& buffer, RequestParser& parser,
                                           ConnectionState& state, const Route& route,
                                           bool expectsContinue, bool keepAlive, std::string& head);

}  // namespace tarv::http

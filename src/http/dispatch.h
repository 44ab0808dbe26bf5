// Running a request's route: a redirect or a 404 when there is none, else
// its handler, on the connection's strand or, when the route says the
// request may block, on the blocking pool (the waiting pool for routes that
// wait long); a LaterHandler is awaited without holding a thread. Only the
// server's sources include this: it brings Asio.
//
// Called on the connection's strand, which it resumes on. The request and
// the response are the caller's and stay alive until it returns; a handler
// that throws makes the answer a 500.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/direct_send.h"
#include "http/message.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/serving.h"

namespace tarv::http {

// Answers `request`, admitted already on its head, into `response`. Where
// the handler ran, an answer whose body is streamed from a source is begun
// there too, so that a small file costs no second trip to the pool: sent
// straight from its file (`direct`, which then says `started`), or its first
// piece read into `firstPiece`; a source that gives nothing then makes the
// answer a 500.
boost::asio::awaitable<void> Dispatch(const Serving& serving, const Router::Match& match,
                                      Request& request, Response& response, Piece& firstPiece,
                                      DirectSend& direct);

}  // namespace tarv::http

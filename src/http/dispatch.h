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

// Answers `request`, admitted already on its head, into `response`, here
// and at once when that takes no pool and no wait: a redirect, a 404, or a
// handler that runs where it is called (the usual request). Where the
// handler ran, an answer whose body is streamed from a source is begun there
// too, so that a small file costs no second trip to the pool: sent straight
// from its file (`direct`, which then says `started`), or its first piece
// read into `firstPiece`; a source that gives nothing then makes the answer
// a 500. Returns false, having done nothing, when the request is Dispatch's.
bool DispatchHere(const Serving& serving, const Router::Match& match, Request& request,
                  Response& response, Piece& firstPiece, DirectSend& direct);

// Answers a request that DispatchHere left, as it would: its handler on the
// pool, or its LaterHandler awaited.
boost::asio::awaitable<void> Dispatch(const Serving& serving, const Router::Match& match,
                                      Request& request, Response& response, Piece& firstPiece,
                                      DirectSend& direct);

}  // namespace tarv::http

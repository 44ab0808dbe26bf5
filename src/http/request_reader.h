// Reading a request from a connection under the server's time limits (see
// ServerOptions): the wait for its first byte, its head, its body; and the
// answer to a request that could not be read. Only the server's sources
// include this: it brings Beast and Asio.
//
// Runs on the connection's strand. The caller owns the socket, the buffer
// of bytes read ahead, the parser and the connection's state; the deadline
// set here is enforced by the state's timer (connection_state.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>

#include "http/connection_state.h"
#include "http/coroutine.h"
#include "http/request_parser.h"
#include "http/server.h"

namespace tarv::http {

// Waits for the next request, at most the idle limit when none of it has
// been read ahead, then reads its head into `parser` within the head limit
// of its first byte. Returns false when there is none to serve: the
// connection ended or idled out (both without a word), or the head could not
// be read, which is answered (AnswerReadError). Shutdown may close the
// connection meanwhile: `state.idle` holds while nothing of a request has
// come.
boost::asio::awaitable<bool> ReadHead(boost::asio::ip::tcp::socket& stream,
                                      boost::beast::flat_buffer& buffer, RequestParser& parser,
                                      ConnectionState& state, const ServerOptions& options);

// Reads the rest of a request's body into `parser`, which must keep coming:
// bytes at least every stall limit, and all of it by BodyDeadline. Answers a
// failure itself (AnswerReadError). Returns whether the body is whole.
boost::asio::awaitable<bool> ReadBody(boost::asio::ip::tcp::socket& stream,
                                      boost::beast::flat_buffer& buffer, RequestParser& parser,
                                      ConnectionState& state, const ServerOptions& options);

// How many bytes of the body of the request whose head `parser` holds are
// still to come from the client, beyond those in `buffer` already; none when
// the body has no announced length (chunked).
std::optional<std::uint64_t> UnreadBody(const RequestParser& parser,
                                        const boost::beast::flat_buffer& buffer);

// When a body that starts now must be whole: after the stall limit plus its
// length at the least rate (a body without a length counts as the largest).
Clock::time_point BodyDeadline(const RequestParser& parser, const ServerOptions& options);

// Answers a request that could not be read whole: 408 when its time ran out
// (nothing more of it is read, and the answer has the head limit to go),
// 431 or 413 past a size limit (a body that goes on coming is lingered for:
// see LingerFor), 400 when it was malformed, nothing when the
// client went. The connection closes afterwards.
boost::asio::awaitable<void> AnswerReadError(boost::asio::ip::tcp::socket& stream,
                                             ConnectionState& state, const ServerOptions& options,
                                             const boost::system::error_code& error);

}  // namespace tarv::http

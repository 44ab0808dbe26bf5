/*
 * Reads one request from a connection in two steps, ReadHead and then ReadBody, which must share
 * the same buffer and parser: bytes that arrive behind the head wait in the buffer for the body.
 * Each step sets its deadline in the ConnectionState before it waits and lifts it on success. When
 * a step returns false, AnswerReadError has already sent whatever answer the failure calls for.
 */
#include "http/request_reader.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <tuple>

#include "http/response_writer.h"

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The endings of a connection that need no answer and no word.
bool quietEnd(const beast::error_code& ec) {
  // The client closed between requests or in the middle of one, or the socket itself is gone.
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected;
}

}  // namespace

asio::awaitable<bool> ReadHead(tcp::socket& stream, beast::flat_buffer& buffer,
                               RequestParser& parser, ConnectionState& state,
                               const ServerOptions& options) {
  // Bytes left from an earlier read may already hold the next request, so waiting for more first
  // could stall a client that has sent everything.
  if (buffer.size() == 0) {
    state.idle = true;
    SetDeadline(state, Clock::now() + options.idleLimit);
    auto [idleError, n] =
        co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kAwait);
    state.idle = false;
    // The idle limit, like the client's own closing, ends it without a word.
    if (idleError) co_return false;
    buffer.commit(n);
  }
  // A head that came whole, as nearly every one does, is parsed from what
  // was read: Beast's read would hand it over through the I/O loop again.
  beast::error_code parseError;
  // Only the bytes that the parser used are dropped; the rest stays for the body.
  buffer.consume(parser.put(buffer.data(), parseError));
  // Not a failure: the head is still incomplete. One deadline covers all the reads that finish it
  // and is not renewed for each piece.
  if (parseError == bhttp::error::need_more) {
    SetDeadline(state, Clock::now() + options.headLimit);
    std::tie(parseError, std::ignore) =
        co_await bhttp::async_read_header(stream, buffer, parser, kAwait);
  }
  if (parseError) {
    co_await AnswerReadError(stream, state, options, parseError);
    co_return false;
  }
  SetDeadline(state, kNever);
  co_return true;
}

asio::awaitable<bool> ReadBody(tcp::socket& stream, beast::flat_buffer& buffer,
                               RequestParser& parser, ConnectionState& state,
                               const ServerOptions& options) {
  const Clock::time_point whole = BodyDeadline(parser, options);
  while (!parser.is_done()) {
    // Two limits apply: the stall limit starts anew with each piece, while `whole` was fixed
    // before the loop, so steady but very slow sending ends too.
    SetDeadline(state, std::min(whole, Clock::now() + options.bodyStallLimit));
    auto [bodyError, n] = co_await bhttp::async_read_some(stream, buffer, parser, kAwait);
    if (!bodyError) continue;
    co_await AnswerReadError(stream, state, options, bodyError);
    co_return false;
  }
  SetDeadline(state, kNever);
  co_return true;
}

std::optional<std::uint64_t> UnreadBody(const RequestParser& parser,
                                        const beast::flat_buffer& buffer) {
  const auto remaining = parser.content_length_remaining();
  if (!remaining) return std::nullopt;
  // Counts what is still to come from the socket: with 1000 bytes remaining and 300 buffered, 700.
  // The buffer may hold more than this body, and the minimum then gives 0 instead of wrapping
  // around.
  return *remaining - std::min<std::uint64_t>(*remaining, buffer.size());
}

Clock::time_point BodyDeadline(const RequestParser& parser, const ServerOptions& options) {
  // A body without an announced length gets the time of the largest one allowed.
  const std::uint64_t length = parser.content_length().value_or(options.maxBodyBytes);
  // At a minimum of 2000 bytes per second, 3000 bytes get 1500 ms, on top of the stall limit. The
  // maximum with 1 avoids dividing by zero when the rate is set to 0.
  const auto allowed = std::chrono::milliseconds(
      length * 1000 / std::max<std::size_t>(1, options.minBodyBytesPerSecond));
  return Clock::now() + options.bodyStallLimit + allowed;
}

asio::awaitable<void> AnswerReadError(tcp::socket& stream, ConnectionState& state,
                                      const ServerOptions& options,
                                      const boost::system::error_code& error) {
  // Tested before the error itself, which may be one that quietEnd would pass over in silence. The
  // expired deadline is replaced so that sending the 408 has time of its own.
  if (state.timedOut) {
    state.timedOut = false;
    state.drainLimit = 0;
    SetDeadline(state, Clock::now() + options.headLimit);
    co_await WriteErrorAnswer(stream, 408);
  } else if (error == bhttp::error::header_limit) {
    co_await WriteErrorAnswer(stream, 431);
  } else if (error == bhttp::error::body_limit) {
    LingerFor(state, std::nullopt);
    co_await WriteErrorAnswer(stream, 413);
  } else if (!quietEnd(error)) {
    // What remains is mainly input that the parser refused as malformed.
    co_await WriteErrorAnswer(stream, 400);
  }
}

}  // namespace tarv::http

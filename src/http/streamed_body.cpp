#include "http/streamed_body.h"

#include <algorithm>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "http/coroutine.h"
#include "http/request_reader.h"
#include "http/response_writer.h"

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The longest body refused part-way by its sink that is read to its end and
// dropped before the answer, so that its client gets the answer and the
// connection serves on.
constexpr std::uint64_t kMaxDiscardedBytes = 64 * 1024 * 1024;

}  // namespace

asio::awaitable<bool> ServeStreamed(const Serving& serving, tcp::socket& stream,
                                    beast::flat_buffer& buffer, RequestParser& parser,
                                    ConnectionState& state, const Route& route,
                                    bool expectsContinue, bool keepAlive, std::string& head) {
  asio::thread_pool& pool = serving.pool;
  Request& request = parser.request;
  Response response;
  std::unique_ptr<BodySink> sink;
  // A sink that throws is done with: the request is answered 500.
  bool failed = false;
  auto guarded = [&](auto&& step) {
    try {
      step();
    } catch (const std::exception&) {
      failed = true;
      response = Response();
      WriteError(response, "Internal Server Error", 500);
    }
  };
  co_await RunOn(pool, [&] { guarded([&] { sink = route.open(request, response); }); });
  const std::optional<std::uint64_t> unread = UnreadBody(parser, buffer);
  if (!sink && !parser.is_done() && unread != 0) {
    // Refused on its head, with more of its body to come: answered at once,
    // also to a client that waits for the answer before it sends. Its body
    // is not read; the connection closes, lingering for a body that comes
    // anyway (a browser that is still sending would otherwise lose the
    // answer to the connection's reset). A body that has come whole with
    // the head is dropped below, and the connection serves on.
    if (expectsContinue) {
      state.drainLimit = kRefusedDrainBytes;
    } else {
      LingerFor(state, unread);
    }
    Piece piece;
    co_await WriteAnswer(stream, request, response, true, head, piece, pool);
    co_return false;
  }
  if (sink && !parser.is_done() && expectsContinue && !co_await SendContinue(stream, request)) {
    co_await RunOn(pool, [&sink] { sink.reset(); });
    co_return false;
  }
  // A body that the sink refuses part-way and that comes on is read to its
  // end and dropped when its announced length is small enough, and then
  // answered; else it is answered at once and the connection lingers as it
  // closes.
  const auto length = parser.content_length();
  const bool discards = !expectsContinue && length && *length <= kMaxDiscardedBytes;
  bool taking = sink != nullptr;
  const Clock::time_point deadline = BodyDeadline(parser, serving.options);
  for (;;) {
    // Pieces of kPieceBytes or so: each is one trip to the pool.
    if (!taking) {
      request.body.clear();
    } else if (request.body.size() >= kPieceBytes || (parser.is_done() && !request.body.empty())) {
      co_await RunOn(pool, [&] {
        guarded([&] { taking = sink->Write(request.body); });
        taking = taking && !failed;
      });
      request.body.clear();
    }
    if (parser.is_done() || (!taking && !discards)) break;
    SetDeadline(state, std::min(deadline, Clock::now() + serving.options.bodyStallLimit));
    auto [bodyError, n] = co_await bhttp::async_read_some(stream, buffer, parser, kAwait);
    if (!bodyError) continue;
    // Thrown away on the pool: that may remove a file.
    if (sink) co_await RunOn(pool, [&sink] { sink.reset(); });
    co_await AnswerReadError(stream, state, serving.options, bodyError);
    co_return false;
  }
  SetDeadline(state, kNever);
  if (sink) {
    co_await RunOn(pool, [&] {
      if (!failed) guarded([&] { sink->End(response); });
      sink.reset();
    });
  }
  // A body not read whole is not waited for: the connection closes.
  const bool whole = parser.is_done();
  if (!whole) LingerFor(state, UnreadBody(parser, buffer));
  const bool close = !whole || !keepAlive || serving.shuttingDown;
  Piece piece;
  const bool sent = co_await WriteAnswer(stream, request, response, close, head, piece, pool);
  co_return sent && !close;
}

}  // namespace tarv::http

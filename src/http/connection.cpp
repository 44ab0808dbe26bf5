#include "http/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "http/connection_state.h"
#include "http/coroutine.h"
#include "http/direct_send.h"
#include "http/dispatch.h"
#include "http/path.h"
#include "http/request_parser.h"
#include "http/request_reader.h"
#include "http/response_writer.h"
#include "http/streamed_body.h"
#include "http/websocket_session.h"
#include "platform/send_file.h"

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A request that a handler upgraded, and what its connection becomes.
struct Handover {
  std::string key;  // Sec-WebSocket-Key
  std::shared_ptr<const WebSocketUpgrade> upgrade;
};

// Runs an upgraded connection's task, holding the connection's place until
// the task ends.
asio::awaitable<void> holdingPlace(asio::awaitable<void> task,
                                   [[maybe_unused]] std::optional<ConnectionShare::Place> place) {
  co_await std::move(task);
}

// Serves requests until the connection ends or a handler upgrades it.
asio::awaitable<std::optional<Handover>> serveRequests(const Serving& serving, tcp::socket& stream,
                                                       beast::flat_buffer& buffer,
                                                       ConnectionState& state) {
  const ServerOptions& options = serving.options;
  std::string head;
  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
    // The body's limit counts once the request is admitted: a device that
    // may not come in hears that first, whatever length it announces.
    parser.body_limit(boost::none);

    if (!first && buffer.size() == 0) {
      // The other connections' work goes first: a client rarely sends its
      // next request the moment its answer is written, and a read tried
      // now would find nothing and cost a system call for it. A connection
      // just accepted reads at once: its first request often came with it.
      co_await asio::post(stream.get_executor(), asio::use_awaitable);
    }
    // Looked at after that wait: Shutdown closes only the connections that
    // wait idle, and this one did not yet.
    if (serving.shuttingDown) co_return std::nullopt;
    if (!co_await ReadHead(stream, buffer, parser, state, options)) co_return std::nullopt;

    Request& request = parser.request;
    auto target = ParseTarget(request.target);
    if (!target) {
      co_await WriteErrorAnswer(stream, 400);
      co_return std::nullopt;
    }
    request.path = std::move(target->path);
    request.rawPath = std::move(target->rawPath);
    request.query = std::move(target->query);
    request.remoteAddress = state.remoteAddress;
    request.localAddress = state.localAddress;
    const bool keepAlive = parser.keep_alive();
    Response response;
    if (!serving.router.Admits(request, response)) {
      // Refused on its head: its body, whatever it announces, is not read,
      // and the connection closes after the refusal.
      state.drainLimit = kRefusedDrainBytes;
      co_await WriteWhole(stream, request, response, true, head);
      co_return std::nullopt;
    }

    const std::string* expect = request.headers.Get("Expect");
    const bool expectsContinue = expect != nullptr && EqualsIgnoreCase(*expect, "100-continue");
    if (expect != nullptr && !expectsContinue) {
      co_await WriteErrorAnswer(stream, 417);
      co_return std::nullopt;
    }
    const Router::Match match = serving.router.Find(request);
    if (match.route != nullptr && match.route->open && match.route->streams(request)) {
      const bool more = co_await ServeStreamed(serving, stream, buffer, parser, state, *match.route,
                                               expectsContinue, keepAlive, head);
      if (!more) co_return std::nullopt;
      continue;
    }
    if (const auto length = parser.content_length(); length && *length > options.maxBodyBytes) {
      // Answered on the head; a client that sends its body anyway reads the
      // answer when it is done.
      if (!expectsContinue) LingerFor(state, UnreadBody(parser, buffer));
      co_await WriteErrorAnswer(stream, 413);
      co_return std::nullopt;
    }
    parser.body_limit(options.maxBodyBytes);
    if (!parser.is_done()) {
      if (expectsContinue && !co_await SendContinue(stream, request)) co_return std::nullopt;
      if (!co_await ReadBody(stream, buffer, parser, state, options)) co_return std::nullopt;
    }

    Piece piece;
    DirectSend direct;
    direct.socket = static_cast<std::intptr_t>(stream.native_handle());
    direct.keepAlive = keepAlive;
    // The usual request is answered here, without a coroutine's frame.
    if (!DispatchHere(serving, match, request, response, piece, direct)) {
      co_await Dispatch(serving, match, request, response, piece, direct);
    }
    if (direct.started) {
      // Sent whole by Start, as a small file usually is, or sent on.
      bool sent = direct.done() && !direct.failed;
      if (!sent) sent = co_await FinishDirect(stream, direct, serving.pool);
      if (!sent || direct.close) co_return std::nullopt;
      continue;
    }

    if (response.upgrade) {
      // Bytes after the upgrade request came before the handshake ended:
      // such a connection is closed without an answer.
      if (buffer.size() != 0) co_return std::nullopt;
      const std::string* key = request.headers.Get("Sec-WebSocket-Key");
      co_return Handover{key != nullptr ? *key : std::string(), std::move(response.upgrade)};
    }

    const bool close = !keepAlive || serving.shuttingDown;
    const bool sent =
        co_await WriteAnswer(stream, request, response, close, head, piece, serving.pool);
    if (!sent || close) co_return std::nullopt;
  }
}

// Closes a connection whose last answer is written, having read and dropped
// what the client sends meanwhile (see kMaxDrainBytes and kMaxLingerBytes).
asio::awaitable<void> closeLingering(tcp::socket socket, const ConnectionState& state) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const bool lingers = state.lingers && state.drainLimit > 0;
  if (lingers || (state.drainLimit > 0 && socket.available(ec) > 0 && !ec)) {
    beast::tcp_stream draining(std::move(socket));
    draining.expires_after(lingers ? kLingerTime : std::chrono::seconds(1));
    char scratch[16384];
    for (std::size_t total = 0; total < state.drainLimit;) {
      auto [readError, n] = co_await draining.async_read_some(asio::buffer(scratch), kAwait);
      if (readError) break;
      total += n;
    }
    draining.close();
  }
  socket.close(ec);
}

}  // namespace

asio::awaitable<void> ServeConnection(const Serving& serving, tcp::socket socket,
                                      Accepted accepted) {
  auto state = std::make_shared<ConnectionState>(socket.get_executor());
  state->remoteAddress = std::move(accepted.remoteAddress);
  state->localAddress = std::move(accepted.localAddress);
  serving.connections.Add(state);
  state->stream = &socket;
  WatchDeadline(state);
  if constexpr (platform::kCanSendFile) {
    // Direct sends and whole answers write to the socket at once and must
    // never wait.
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
  }
  beast::flat_buffer buffer;
  std::optional<Handover> handover;
  try {
    handover = co_await serveRequests(serving, socket, buffer, *state);
  } catch (const std::exception&) {
    // Out of memory and the like: this connection ends, the server goes on.
  }
  state->stream = nullptr;
  state->timer.cancel();
  // An upgraded connection is no longer the HTTP server's to wait for.
  serving.connections.Remove(state);
  if (!handover) {
    co_await closeLingering(std::move(socket), *state);
    co_return;
  }
  // The session's own task serves the connection from here on, and this
  // one's frame, with its buffers, is freed.
  const auto executor = socket.get_executor();
  auto session =
      std::make_shared<WebSocketSession>(std::move(socket), handover->key, serving.options);
  asio::co_spawn(
      executor,
      holdingPlace(WebSocketSession::Run(std::move(session), std::move(handover->upgrade)),
                   std::move(accepted.place)),
      asio::detached);
}

}  // namespace tarv::http

/*
 * Blocking clients for HTTP, raw TCP and WebSocket, built on Boost.Asio and Beast. Reads and
 * SendWithin start an asynchronous operation and pass it to runWithin, which drives the
 * connection's own io_context until the operation ends or its time is up; connecting, the
 * handshake, closing and the other writes block with no limit of their own. That context runs just
 * inside such calls, so between them no handler runs and no ping is answered. The address to
 * connect to comes from serverAddress, which belongs to the calling thread.
 */
#include "client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <stdexcept>

namespace tarv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The casts matter: std::tolower is undefined for negative values, which bytes above 0x7F have
// where char is signed.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

thread_local std::string serverAddress = "127.0.0.1";

// make_address takes numeric addresses and throws on a name such as "localhost".
tcp::endpoint serverEndpoint(int port) {
  return tcp::endpoint(asio::ip::make_address(serverAddress), static_cast<unsigned short>(port));
}

// The colons of an IPv6 address would run into the port, hence the brackets: "::1" with 8080 gives
// "[::1]:8080".
std::string hostOf(int port) {
  const bool v6 = serverAddress.find(':') != std::string::npos;
  return (v6 ? "[" + serverAddress + "]" : serverAddress) + ":" + std::to_string(port);
}

void connect(tcp::socket& socket, int port) { socket.connect(serverEndpoint(port)); }

// Runs one asynchronous operation to its end, or for at most `limit`;
// returns its error, or timed_out after cancelling it.
template <typename Start>
beast::error_code runWithin(asio::io_context& ioc, tcp::socket& socket,
                            std::chrono::milliseconds limit, Start start) {
  bool done = false;
  beast::error_code result;
  // The extra arguments are dropped, so one handler fits operations that report a byte count and
  // callers that pass the error alone.
  start([&](beast::error_code ec, auto&&...) {
    done = true;
    result = ec;
  });
  // A context that ran out of work stays stopped, and run_for would return at once without this.
  ioc.restart();
  ioc.run_for(limit);
  if (!done) {
    // The operation must end before this frame does, as its handler refers
    // to it. A cancelled WebSocket read may still keep work queued (its
    // answer to a ping), so the loop looks at `done` rather than waiting
    // for the context to run dry; a socket that a cancel does not free
    // within a second is closed.
    beast::error_code ignored;
    socket.cancel(ignored);
    // Slices last up to 100 ms: the socket is closed after about one second, and after about ten
    // the process aborts, since returning would leave a handler that writes into a dead frame.
    for (int slice = 0; !done; ++slice) {
      if (slice == 10) socket.close(ignored);
      if (slice == 100) std::abort();
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(100));
    }
    // Holds even if the operation completed while it was being cancelled; its own result is
    // dropped.
    return asio::error::timed_out;
  }
  return result;
}

}  // namespace

void ConnectTo(std::string address) { serverAddress = std::move(address); }

std::string HttpResult::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoreCase(n, name)) return v;
  }
  return "<none>";
}

bool HttpResult::has(std::string_view name) const { return header(name) != "<none>"; }

HttpResult Fetch(int port, std::string_view method, std::string_view target,
                 const HeaderList& headers, std::string_view body,
                 std::chrono::milliseconds limit) {
  // Declared before the socket, so that it is destroyed after it.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  connect(socket, port);
  bhttp::request<bhttp::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(bhttp::field::host, hostOf(port));
  // set replaces: a Host among `headers` wins over the one above, and of two equal names the last
  // is sent.
  for (const auto& [n, v] : headers) request.set(n, v);
  // An empty PUT or POST still gets "Content-Length: 0" from prepare_payload; a GET without a body
  // gets no length.
  if (!body.empty() || method == "PUT" || method == "POST") {
    request.body() = std::string(body);
    request.prepare_payload();
  }
  // A server that refuses the body may answer and close before it has all
  // of it: the answer is read all the same, as browsers do.
  beast::error_code sendError;
  bhttp::write(socket, request, sendError);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to a HEAD may announce a length, and the parser would wait for a body that does not
  // come.
  if (method == "HEAD") parser.skip(true);
  const auto ec = runWithin(ioc, socket, limit, [&](auto handler) {
    bhttp::async_read(socket, buffer, parser, handler);
  });
  // If both directions failed, the send error is thrown, as it came first; a send error with a
  // whole answer is ignored.
  if (ec) throw beast::system_error(sendError ? sendError : ec);
  HttpResult result;
  const auto& response = parser.get();
  result.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    result.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  result.body = response.body();
  return result;
}

struct RawConnection::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  // Set by Receive on any error but a timeout, and not reset.
  bool ended = false;
};

RawConnection::RawConnection(int port) : impl_(std::make_unique<Impl>()) {
  connect(impl_->socket, port);
}

RawConnection::~RawConnection() = default;

void RawConnection::Send(std::string_view bytes) {
  // The server may close before it has read everything: keep what it said.
  beast::error_code ignored;
  asio::write(impl_->socket, asio::buffer(bytes), ignored);
}

// After false, part of `bytes` may have gone out.
bool RawConnection::SendWithin(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto ec = runWithin(impl_->ioc, impl_->socket, limit, [&](auto handler) {
    asio::async_write(impl_->socket, asio::buffer(bytes), handler);
  });
  return !ec;
}

// The quiet time starts anew with each piece, so a server that keeps sending keeps this running.
std::string RawConnection::Receive(std::chrono::milliseconds quiet) {
  std::string received;
  char chunk[65536];
  for (;;) {
    size_t n = 0;
    const auto ec = runWithin(impl_->ioc, impl_->socket, quiet, [&](auto handler) {
      impl_->socket.async_read_some(asio::buffer(chunk),
                                    [&n, handler](beast::error_code e, size_t got) mutable {
                                      n = got;
                                      handler(e);
                                    });
    });
    // Done before the error is looked at: a read that completed while being cancelled has set n,
    // and its bytes are kept.
    received.append(chunk, n);
    if (ec) {
      if (ec != asio::error::timed_out) impl_->ended = true;
      return received;
    }
  }
}

bool RawConnection::Ended() const { return impl_->ended; }

std::string Exchange(int port, std::string_view bytes, std::chrono::milliseconds quiet) {
  RawConnection connection(port);
  connection.Send(bytes);
  return connection.Receive(quiet);
}

bool CanConnect(int port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(serverEndpoint(port), ec);
  return !ec;
}

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  std::string lastPong = "<no pong>";
  int pings = 0;
};

WsClient::WsClient(int port, const HeaderList& headers, std::string_view target)
    : impl_(std::make_unique<Impl>()) {
  connect(impl_->ws.next_layer(), port);
  // The options must be set before the handshake, which calls this decorator to build its request.
  // The stream keeps the decorator, hence the copy of `headers`.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
    for (const auto& [n, v] : headers) r.set(n, v);
  }));
  // Captures the Impl and not `this`, so the callback stays valid when the WsClient is moved.
  impl_->ws.control_callback(
      [impl = impl_.get()](websocket::frame_type kind, beast::string_view data) {
        if (kind == websocket::frame_type::pong) impl->lastPong = std::string(data);
        if (kind == websocket::frame_type::ping) ++impl->pings;
      });
  // Documents as large as the server takes: far beyond the default of 16 MB.
  impl_->ws.read_message_max(256 * 1024 * 1024);
  impl_->ws.handshake(hostOf(port), target);
}

WsClient::~WsClient() = default;
// A client that was moved from has no Impl, and its methods must not be called.
WsClient::WsClient(WsClient&&) noexcept = default;

std::string WsClient::Read(std::chrono::milliseconds limit) {
  // async_read appends; the previous message would come back in front of the new one.
  impl_->buffer.clear();
  const auto ec = runWithin(impl_->ioc, impl_->ws.next_layer(), limit,
                            [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
  if (ec) throw beast::system_error(ec);
  return beast::buffers_to_string(impl_->buffer.data());
}

bool WsClient::EndsWithin(std::chrono::milliseconds limit) {
  // One deadline for all messages, so steady traffic cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    impl_->buffer.clear();
    const auto ec = runWithin(impl_->ioc, impl_->ws.next_layer(), left,
                              [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
  }
}

void WsClient::Write(std::string_view text) {
  impl_->ws.text(true);
  // A server that closes in the middle is seen by the next read.
  beast::error_code ignored;
  impl_->ws.write(asio::buffer(text), ignored);
}

// A control frame holds at most 125 bytes; a longer payload makes ping_data throw.
void WsClient::Ping(std::string_view payload) {
  impl_->ws.ping(websocket::ping_data(payload.data(), payload.size()));
}

std::string WsClient::LastPong() const { return impl_->lastPong; }

int WsClient::PingsSeen() const { return impl_->pings; }

// Blocks until the server's close frame is in, dropping messages that arrive before it; reason()
// then holds the server's code.
int WsClient::Close(int code) {
  impl_->ws.close(websocket::close_reason(static_cast<std::uint16_t>(code)));
  return impl_->ws.reason().code;
}

int WsClient::ServerCloseCode() const { return impl_->ws.reason().code; }

}  // namespace tarv::testing

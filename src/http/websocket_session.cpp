#include "http/websocket_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

std::string handshakeAnswer(std::string_view key) {
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, key);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nSec-WebSocket-Accept: " +
         std::string(accept.data(), accept.size()) + "\r\n\r\n";
}

}  // namespace

void teardown(beast::role_type role, UpgradedStream& stream, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer().socket(), ec);
}

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, std::string_view key,
                                   const ServerOptions& options)
    : ws_(std::move(stream), handshakeAnswer(key)),
      writeTimer_(ws_.get_executor()),
      options_(options) {}

asio::awaitable<void> WebSocketSession::Run(beast::http::request<beast::http::string_body> request,
                                            std::shared_ptr<const WebSocketUpgrade> upgrade) {
  // No handshake or idle limit, no compression, no subprotocol.
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  ws_.read_message_max(options_.maxClientMessageBytes);
  ws_.text(true);

  auto [acceptError] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (acceptError) co_return;

  const auto self = shared_from_this();
  watchWrites();
  upgrade->open(self);
  beast::flat_buffer buffer;
  for (;;) {
    auto [readError, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (readError) break;
    buffer.consume(buffer.size());
  }
  markClosed();
  closeSocket();
  upgrade->closed(self);
}

void WebSocketSession::Send(std::shared_ptr<const std::string> message) {
  bool startWriting = false;
  bool overflow = false;
  {
    std::lock_guard lock(queueMu_);
    if (closed_) return;
    overflow = queuedBytes_ + message->size() > options_.maxQueuedBytes;
    if (!overflow) {
      queuedBytes_ += message->size();
      queue_.push_back(std::move(message));
      startWriting = !writing_;
      writing_ = true;
    }
  }
  if (overflow) {
    // A client that stops reading is dropped rather than memory grown.
    markClosed();
    Close();
  } else if (startWriting) {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }
}

void WebSocketSession::markClosed() {
  std::lock_guard lock(queueMu_);
  closed_ = true;
  writing_ = false;
  queue_.clear();
  queuedBytes_ = 0;
}

void WebSocketSession::Close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void WebSocketSession::closeSocket() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  writeTimer_.cancel();
}

void WebSocketSession::writeNext() {
  {
    std::lock_guard lock(queueMu_);
    if (closed_ || queue_.empty()) {
      writing_ = false;
      inFlight_.reset();
      writeStarted_.reset();
      return;
    }
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= inFlight_->size();
  }
  writeStarted_ = std::chrono::steady_clock::now();
  ws_.async_write(asio::buffer(*inFlight_),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (!ec) {
                      self->writeNext();
                      return;
                    }
                    self->markClosed();
                    self->inFlight_.reset();
                    self->writeStarted_.reset();
                    self->closeSocket();
                  });
}

void WebSocketSession::watchWrites() {
  writeTimer_.expires_after(std::chrono::seconds(1));
  writeTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    const auto self = weak.lock();
    if (ec || !self) return;
    if (self->writeStarted_ &&
        std::chrono::steady_clock::now() - *self->writeStarted_ > self->options_.writeTimeLimit) {
      self->closeSocket();
      return;
    }
    self->watchWrites();
  });
}

}  // namespace tarv::http

#include "http/websocket_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
  upgrade->open(self);
  beast::flat_buffer buffer;
  for (;;) {
    auto [readError, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (readError) break;
    buffer.consume(buffer.size());
  }
  {
    std::lock_guard lock(queueMu_);
    closed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  closeSocket();
  upgrade->closed(self);
}

void WebSocketSession::Send(std::shared_ptr<const std::string> message) {
  bool overflow = false;
  bool startWriting = false;
  {
    std::lock_guard lock(queueMu_);
    if (closed_) return;
    queuedBytes_ += message->size();
    if (queuedBytes_ <= options_.maxQueuedBytes) {
      queue_.push_back(std::move(message));
      startWriting = !writing_;
      writing_ = true;
    } else {
      // A client that stops reading is dropped rather than memory grown.
      overflow = true;
      closed_ = true;
      queue_.clear();
      queuedBytes_ = 0;
    }
  }
  if (overflow) {
    Close();
  } else if (startWriting) {
    // Started outside the lock: on the strand's own thread it runs at once.
    asio::co_spawn(ws_.get_executor(), [self = shared_from_this()] { return self->writeLoop(); },
                   asio::detached);
  }
}

void WebSocketSession::Close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void WebSocketSession::closeSocket() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  writeTimer_.cancel();
}

asio::awaitable<void> WebSocketSession::writeLoop() {
  for (;;) {
    std::shared_ptr<const std::string> message;
    {
      std::lock_guard lock(queueMu_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        co_return;
      }
      message = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= message->size();
    }
    // A write that outlives its limit closes the connection; the timer of
    // an earlier write that has ended finds the count moved on.
    const std::uint64_t count = ++writeCount_;
    writeTimer_.expires_after(options_.writeTimeLimit);
    writeTimer_.async_wait([weak = weak_from_this(), count](beast::error_code ec) {
      const auto self = weak.lock();
      if (!ec && self && self->writeCount_ == count) self->closeSocket();
    });
    auto [ec, n] =
        co_await ws_.async_write(asio::buffer(*message), asio::as_tuple(asio::use_awaitable));
    ++writeCount_;
    writeTimer_.cancel();
    if (ec) {
      {
        std::lock_guard lock(queueMu_);
        closed_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        writing_ = false;
      }
      closeSocket();
      co_return;
    }
  }
}

}  // namespace tarv::http

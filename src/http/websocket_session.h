// An upgraded connection: Beast's WebSocket stream with an outbound queue.
// Only the server's sources include this header.
//
// Everything runs on the connection's strand but Send and Close, which may
// come from any thread: Send queues under `queueMu_` and starts the write
// loop when none runs; Close posts to the strand. One read (which discards
// what the client sends) and one write are outstanding at a time; Beast
// answers pings and close frames itself.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/server.h"
#include "http/websocket.h"

namespace tarv::http {

// The connection under the WebSocket stream. Its first write sends our own
// handshake answer in place of Beast's, which always adds a Server header:
// the 101 carries Upgrade, Connection and Sec-WebSocket-Accept and nothing
// else.
class UpgradedStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  UpgradedStream(boost::beast::tcp_stream&& stream, std::string handshake)
      : stream_(std::move(stream)), handshake_(std::move(handshake)) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) { writeSome(b, std::move(handler)); }, token,
        buffers);
  }

 private:
  template <typename Buffers, typename Handler>
  void writeSome(const Buffers& buffers, Handler handler) {
    if (handshake_.empty()) {
      stream_.async_write_some(buffers, std::move(handler));
      return;
    }
    // Beast's answer is taken as written; ours goes out instead.
    const std::size_t size = boost::beast::buffer_bytes(buffers);
    auto text = std::make_shared<std::string>(std::move(handshake_));
    handshake_.clear();
    boost::asio::async_write(stream_, boost::asio::buffer(*text),
                             [text, size, handler = std::move(handler)](boost::beast::error_code ec,
                                                                        std::size_t) mutable {
                               std::move(handler)(ec, ec ? 0 : size);
                             });
  }

  boost::beast::tcp_stream stream_;
  std::string handshake_;
};

void teardown(boost::beast::role_type role, UpgradedStream& stream, boost::beast::error_code& ec);

template <typename Handler>
void async_teardown(boost::beast::role_type role, UpgradedStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer().socket(), std::forward<Handler>(handler));
}

class WebSocketSession final : public WebSocketPeer,
                               public std::enable_shared_from_this<WebSocketSession> {
 public:
  // `key` is the request's Sec-WebSocket-Key, checked already.
  WebSocketSession(boost::beast::tcp_stream&& stream, std::string_view key,
                   const ServerOptions& options);

  // Answers the upgrade (101), joins through `upgrade.open`, reads until the
  // connection ends, then leaves through `upgrade.closed`.
  boost::asio::awaitable<void> Run(
      boost::beast::http::request<boost::beast::http::string_body> request,
      std::shared_ptr<const WebSocketUpgrade> upgrade);

  void Send(std::shared_ptr<const std::string> message) override;
  void Close() override;

 private:
  // Takes no more messages and drops those queued.
  void markClosed();
  // Writes the queue's front, then the next, until the queue is empty.
  void writeNext();
  // Closes the connection when one write has outlived the time limit;
  // checked once a second rather than with a timer per write.
  void watchWrites();
  void closeSocket();

  boost::beast::websocket::stream<UpgradedStream> ws_;
  boost::asio::steady_timer writeTimer_;
  const ServerOptions& options_;

  std::mutex queueMu_;  // guards the four members below
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;

  // On the strand: when the write in flight began, if one is.
  std::optional<std::chrono::steady_clock::time_point> writeStarted_;
  std::shared_ptr<const std::string> inFlight_;
};

}  // namespace tarv::http

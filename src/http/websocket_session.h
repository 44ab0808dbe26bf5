// An upgraded connection: Beast's WebSocket stream with an outbound queue.
// Only the server's sources include this header.
//
// Everything runs on the connection's strand but Send and Close, which may
// come from any thread: Send queues under `queueMu_` and starts the write
// loop when none runs; Close posts to the strand. One read (which discards
// what the client sends) and one write are outstanding at a time; Beast
// answers pings and close frames itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "http/message.h"
#include "http/server.h"
#include "http/websocket.h"

namespace tarv::http {

class WebSocketSession final : public WebSocketPeer,
                               public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::beast::tcp_stream&& stream, const ServerOptions& options);

  // Answers the upgrade (101), joins through `upgrade.open`, reads until the
  // connection ends, then leaves through `upgrade.closed`.
  boost::asio::awaitable<void> Run(
      boost::beast::http::request<boost::beast::http::string_body> request,
      std::shared_ptr<const WebSocketUpgrade> upgrade);

  void Send(std::shared_ptr<const std::string> message) override;
  void Close() override;

 private:
  boost::asio::awaitable<void> writeLoop();
  void closeSocket();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::asio::steady_timer writeTimer_;
  const ServerOptions& options_;

  std::mutex queueMu_;  // guards the four members below
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;

  std::uint64_t writeCount_ = 0;  // on the strand: tells a stale write timer from a live one
};

}  // namespace tarv::http

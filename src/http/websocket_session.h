// An upgraded connection: the WebSocket protocol over its TCP socket, with
// an outbound queue. Only the server's sources include this header.
//
// Frames go out in the order they were queued. A frame is written either by
// the connection's own write loop, which runs on its strand, or, when
// nothing is queued or being written, by a send batch on the broadcasting
// thread, which writes straight to the socket and hands back what the socket
// did not take. `queueMu_` guards the queue and says which of the two owns
// the socket's sending side; the socket is never closed while a batch
// writes to it. What the client sends is read on the strand: text messages
// are handed to the upgrade's `text` (dropped when it has none), binary ones
// dropped, pings answered with pongs, pongs handed to the upgrade's `pong`,
// a close frame answered with a close frame,
// and a protocol fault with close status 1002 (1009 for a message over the
// size limit), queued like any frame.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "http/websocket.h"

namespace tarv::http {

class WebSocketSession final : public WebSocketPeer,
                               public std::enable_shared_from_this<WebSocketSession> {
 public:
  // `key` is the request's Sec-WebSocket-Key, checked already.
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, std::string_view key,
                   const ServerOptions& options);

  // Answers the upgrade (101), joins through `upgrade.open`, reads until the
  // connection ends, then leaves through `upgrade.closed`. The task holds
  // `session` for its whole life.
  static boost::asio::awaitable<void> Run(std::shared_ptr<WebSocketSession> session,
                                          std::shared_ptr<const WebSocketUpgrade> upgrade);

  void Send(Frame frame) override;
  void SendOwed(Frame frame) override;
  void SendInBatch(const Frame& frame, SendBatch& batch) override;
  void BatchSendDone(const Frame& frame, std::size_t sent, bool failed) override;
  void Close() override;
  std::chrono::steady_clock::time_point LastHeard() const override;

 private:
  // Under `queueMu_`: queues `frame`, or tells that the queue would grow
  // past its limit; an owed frame is always queued.
  bool queueLocked(Frame frame, bool owed = false);
  // Queues `frame` (as queueLocked) and has it written; closes the
  // connection when the queue would grow past its limit.
  void send(Frame frame, bool owed);
  // The body of Run.
  boost::asio::awaitable<void> serve(const WebSocketUpgrade& upgrade);
  // Queues the close frame that answers the client's, or its fault: nothing
  // follows it, and the connection closes once it is written.
  void sendClose(std::string frame);
  // Takes no more frames and drops those queued.
  void markClosed();
  // Writes what is left of a batch's write, then the queue, until it is
  // empty. On the strand.
  void writeNext();
  // Closes the connection when one write has outlived the time limit;
  // checked once a second while a write is under way.
  void watchWrites();
  // Closes the socket, or has the batch writing to it close it afterwards.
  void closeSocket();

  boost::asio::ip::tcp::socket socket_;
  const std::intptr_t nativeSocket_;
  boost::asio::steady_timer writeTimer_;
  const ServerOptions& options_;
  std::string handshake_;
  // When a read last gave bytes: the steady clock's ticks.
  std::atomic<std::chrono::steady_clock::rep> lastHeard_;

  std::mutex queueMu_;        // guards the members down to `closeWhenWritten_`
  std::vector<Frame> queue_;  // from `queueHead_` on
  std::size_t queueHead_ = 0;
  std::size_t queuedBytes_ = 0;  // counted towards the limit
  // The owed frames still queued, which come first in the queue, and their bytes.
  std::size_t owedFrames_ = 0;
  std::size_t owedBytes_ = 0;
  // What a batch's write left over, written before the queue.
  Frame rest_;
  std::size_t restOffset_ = 0;
  bool writing_ = false;       // the write loop or a batch owns the sending side
  bool batchWriting_ = false;  // a batch owns it
  bool closed_ = false;        // no more frames are taken
  bool closeAfterBatch_ = false;
  bool closeWhenWritten_ = false;  // a close frame is queued: nothing follows it

  // On the strand: when the write in flight began, if one is.
  std::optional<std::chrono::steady_clock::time_point> writeStarted_;
  bool watching_ = false;
  Frame inFlight_;
};

}  // namespace tarv::http

/*
 * Runs one upgraded connection: a coroutine reads frames and calls the upgrade's handlers, while
 * senders on any thread queue frames for a chain of writeNext calls or claim the socket for a
 * batch. The flag writing_ is the claim: whoever turns it on under queueMu_ must get the write
 * going, and it goes off only when nothing is left or the connection is closed. Functions that
 * take queueMu_ themselves are called after it is released, as it is not recursive.
 */
#include "http/websocket_session.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "http/websocket_frame.h"

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Errors come back as values beside the result, so a broken connection ends a loop instead of
// throwing.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string handshakeAnswer(std::string_view key) {
  beast::websocket::detail::sec_ws_accept_type accept;
  beast::websocket::detail::make_sec_ws_accept(accept, key);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nSec-WebSocket-Accept: " +
         std::string(accept.data(), accept.size()) + "\r\n\r\n";
}

}  // namespace

// Keeps a reference to `options`, which must outlive the session. The handle and the executor are
// taken from socket_, which is declared first and so already holds the connection.
WebSocketSession::WebSocketSession(asio::ip::tcp::socket&& socket, std::string_view key,
                                   const ServerOptions& options)
    : socket_(std::move(socket)),
      nativeSocket_(static_cast<std::intptr_t>(socket_.native_handle())),
      writeTimer_(socket_.get_executor()),
      options_(options),
      handshake_(handshakeAnswer(key)),
      lastHeard_(std::chrono::steady_clock::now().time_since_epoch().count()) {
  // Batches write to the socket themselves and must never wait.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<void> WebSocketSession::Run(std::shared_ptr<WebSocketSession> session,
                                            std::shared_ptr<const WebSocketUpgrade> upgrade) {
  // The two shared pointers live in this coroutine's frame, which keeps the session and the
  // upgrade alive while serve uses them by reference.
  co_await session->serve(*upgrade);
}

asio::awaitable<void> WebSocketSession::serve(const WebSocketUpgrade& upgrade) {
  auto [handshakeError, n] = co_await asio::async_write(socket_, asio::buffer(handshake_), kAwait);
  handshake_ = std::string();
  // A failed handshake calls neither `open` nor `closed`; once `open` has returned, the normal way
  // out ends with `closed`.
  if (handshakeError) co_return;

  const auto self = shared_from_this();
  // Joining comes after the 101 is written whole, so no frame that `open` sends can get ahead of
  // it.
  upgrade.open(self);
  // The reader keeps text only when there is a handler for it, which is why a kText event below
  // calls upgrade.text without a check.
  ws::FrameReader reader(options_.maxClientMessageBytes, static_cast<bool>(upgrade.text));
  std::array<char, 512> buffer;
  bool closing = false;
  while (!closing) {
    auto [readError, got] = co_await socket_.async_read_some(asio::buffer(buffer), kAwait);
    if (readError) break;
    lastHeard_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
    std::string_view data(buffer.data(), got);
    // One read may bring several frames, and Read stops after each event, so the rest is fed back
    // until it is used up or a close is due.
    while (!data.empty() && !closing) {
      ws::FrameReader::Event event;
      data.remove_prefix(reader.Read(data, event));
      using Kind = ws::FrameReader::Event::Kind;
      if (event.kind == Kind::kPing) {
        Send(std::make_shared<const std::string>(ws::Frame(ws::Opcode::kPong, event.payload)));
      } else if (event.kind == Kind::kPong) {
        if (upgrade.pong) upgrade.pong(self, event.payload);
      } else if (event.kind == Kind::kText) {
        upgrade.text(self, event.payload);
      } else if (event.kind == Kind::kClose || event.kind == Kind::kError) {
        // The answer goes out after what is queued; then the connection closes.
        sendClose(ws::CloseFrame(event.status));
        closing = true;
      }
    }
  }
  // After a failed read the socket is closed here. When a close frame was queued, it stays open
  // for writeNext, which closes it once that frame is out.
  if (!closing) {
    markClosed();
    closeSocket();
  }
  upgrade.closed(self);
}

bool WebSocketSession::queueLocked(Frame frame, bool owed) {
  // Owed frames stay at the front only while nothing else has come.
  if (owed && queue_.size() - queueHead_ == owedFrames_) {
    ++owedFrames_;
    owedBytes_ += frame->size();
  } else {
    // Owed bytes are not in queuedBytes_, so the first ordinary frame behind them is taken
    // whatever its size. With a limit of 100 and 90 bytes queued, a frame of 10 is taken and one
    // of 11 refused.
    if (!QueueTakes(queuedBytes_, frame->size(), options_.maxQueuedBytes)) return false;
    queuedBytes_ += frame->size();
  }
  queue_.push_back(std::move(frame));
  return true;
}

void WebSocketSession::Send(Frame frame) { send(std::move(frame), false); }

void WebSocketSession::SendOwed(Frame frame) { send(std::move(frame), true); }

void WebSocketSession::send(Frame frame, bool owed) {
  bool startWriting = false;
  bool overflow = false;
  {
    std::lock_guard lock(queueMu_);
    // Frames that come after closing has begun are dropped without a word to the caller.
    if (closed_ || closeWhenWritten_) return;
    overflow = !queueLocked(std::move(frame), owed);
    if (!overflow) {
      // Test and set happen under one lock, so of several threads sending at once just one starts
      // the write loop; the others only queue.
      startWriting = !writing_;
      writing_ = true;
    }
  }
  if (overflow) {
    // A client that stops reading is dropped rather than memory grown.
    markClosed();
    Close();
  } else if (startWriting) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }
}

void WebSocketSession::SendInBatch(const Frame& frame, SendBatch& batch) {
  bool overflow = false;
  {
    std::lock_guard lock(queueMu_);
    if (closed_ || closeWhenWritten_) return;
    // While writing_ is off nothing is queued, so a direct write cannot overtake an earlier frame.
    // Otherwise the frame joins the queue like any other.
    if (writing_) {
      if (queueLocked(frame)) return;
      overflow = true;
    } else {
      writing_ = true;
      batchWriting_ = true;
    }
  }
  if (overflow) {
    markClosed();
    Close();
    return;
  }
  batch.Add(*this, nativeSocket_, frame);
}

void WebSocketSession::BatchSendDone(const Frame& frame, std::size_t sent, bool failed) {
  bool write = false;
  bool close = false;
  {
    std::lock_guard lock(queueMu_);
    batchWriting_ = false;
    if (failed || closed_) {
      closed_ = true;
      writing_ = false;
      close = true;
    } else if (sent < frame->size()) {
      // Of a 1000-byte frame with 600 sent, the last 400 go out from restOffset_ 600. Here and
      // when frames are queued, writing_ stays on, so ownership passes to the write loop without a
      // gap.
      rest_ = frame;
      restOffset_ = sent;
      write = true;
    } else if (queueHead_ < queue_.size()) {
      write = true;
    } else {
      writing_ = false;
    }
    // A closeSocket call that found the batch writing left this flag instead of closing; the close
    // is carried out now.
    close = close || closeAfterBatch_;
  }
  if (close) {
    markClosed();
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
  } else if (write) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }
}

void WebSocketSession::sendClose(std::string frame) {
  bool startWriting = false;
  {
    std::lock_guard lock(queueMu_);
    // Only the first close frame is queued. It skips QueueTakes, so a full queue cannot keep it
    // out.
    if (closed_ || closeWhenWritten_) return;
    // A close frame is owed whatever the queue holds.
    queuedBytes_ += frame.size();
    queue_.push_back(std::make_shared<const std::string>(std::move(frame)));
    closeWhenWritten_ = true;
    startWriting = !writing_;
    writing_ = true;
  }
  if (startWriting) writeNext();  // already on the strand
}

// Leaves inFlight_ alone, because a write under way may still be reading its bytes; that member
// belongs to the strand.
void WebSocketSession::markClosed() {
  std::lock_guard lock(queueMu_);
  closed_ = true;
  queue_.clear();
  queue_.shrink_to_fit();
  queueHead_ = 0;
  queuedBytes_ = 0;
  owedFrames_ = 0;
  owedBytes_ = 0;
  rest_.reset();
}

std::chrono::steady_clock::time_point WebSocketSession::LastHeard() const {
  using Clock = std::chrono::steady_clock;
  return Clock::time_point(Clock::duration(lastHeard_.load(std::memory_order_relaxed)));
}

void WebSocketSession::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void WebSocketSession::closeSocket() {
  {
    std::lock_guard lock(queueMu_);
    // Check and close share the lock with SendInBatch, so no batch can claim the handle between
    // them. Closing also makes a pending read or write fail, which ends the read loop.
    if (batchWriting_) {
      closeAfterBatch_ = true;
      return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  writeTimer_.cancel();
}

void WebSocketSession::writeNext() {
  std::size_t offset = 0;
  bool drainedForClose = false;
  {
    std::lock_guard lock(queueMu_);
    if (closed_) {
      writing_ = false;
    } else if (rest_) {
      // The rest of a batch's frame must come before the queue, or another frame would land in its
      // middle. Moving from rest_ empties it, so the next round goes on to the queue.
      inFlight_ = std::move(rest_);
      offset = restOffset_;
    } else if (queueHead_ < queue_.size()) {
      // Taking a frame advances queueHead_ rather than shifting the vector; the slots are cleared
      // once the last one is taken. Its bytes leave the count now, so a frame in flight does not
      // weigh on the limit.
      inFlight_ = std::move(queue_[queueHead_++]);
      if (owedFrames_ > 0) {
        --owedFrames_;
        owedBytes_ -= inFlight_->size();
      } else {
        queuedBytes_ -= inFlight_->size();
      }
      if (queueHead_ == queue_.size()) {
        queue_.clear();
        queueHead_ = 0;
      }
    } else {
      writing_ = false;
      // An empty queue means that the close frame, queued last, has been written whole.
      drainedForClose = closeWhenWritten_;
    }
    if (!writing_) {
      inFlight_.reset();
      writeStarted_.reset();
    }
  }
  if (drainedForClose) closeSocket();
  if (!inFlight_) return;

  // The clock restarts for each frame, so the limit applies to a single write and not to the whole
  // queue.
  writeStarted_ = std::chrono::steady_clock::now();
  if (!watching_) watchWrites();
  // inFlight_ keeps the bytes alive until the handler runs, and the handler starts the next write,
  // so there is one at a time.
  asio::async_write(socket_, asio::buffer(inFlight_->data() + offset, inFlight_->size() - offset),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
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
  watching_ = true;
  writeTimer_.expires_after(std::chrono::seconds(1));
  // The weak pointer keeps a waiting timer from prolonging the session's life.
  writeTimer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    const auto self = weak.lock();
    if (!self) return;
    self->watching_ = false;
    // With no write in flight the watch lapses, and writeNext starts it again with the next write.
    if (ec || !self->writeStarted_) return;
    if (std::chrono::steady_clock::now() - *self->writeStarted_ > self->options_.writeTimeLimit) {
      // Closing makes the stalled write fail, and its handler then drops the queue and the frame
      // in flight.
      self->closeSocket();
      return;
    }
    self->watchWrites();
  });
}

}  // namespace tarv::http

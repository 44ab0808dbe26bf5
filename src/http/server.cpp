#include "http/server.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/connection_share.h"
#include "http/path.h"
#include "http/request_parser.h"
#include "http/websocket_session.h"
#include "platform/clock.h"
#include "platform/send_file.h"

#if defined(_WIN32)
#include <boost/asio/windows/overlapped_ptr.hpp>
#endif

namespace tarv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The most that a closing connection reads and drops; after a refused
// request, whose body is not wanted, only enough for a small one.
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
constexpr std::size_t kRefusedDrainBytes = 64 * 1024;
// The longest refused body of a streamed request that is read to its end so
// that its client gets the answer (see serveStreamed).
constexpr std::uint64_t kMaxDiscardedBytes = 64 * 1024 * 1024;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();
// How long a passed deadline waits while the client's bytes wait unread.
constexpr auto kBehindGrace = std::chrono::seconds(1);

// The endings of a connection that need no answer and no word.
bool quietEnd(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected;
}

// Accept failures that pass: too many open files and the like.
bool temporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted;
}

// The longest wait before accepting again after such a failure: a
// descriptor freed meanwhile serves the next connection soon after.
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(50);

// The Date header's value for now, made once a second per thread.
const std::string& httpDate() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    const std::tm tm = platform::UtcTime(now);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    text = buffer;
  }
  return text;
}

bool hasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// Runs `work` (a plain function) on `pool`; the awaiting coroutine resumes
// on its own executor afterwards.
template <typename Work>
asio::awaitable<void> runOn(asio::thread_pool& pool, Work work) {
  co_await asio::co_spawn(
      pool,
      [&work]() -> asio::awaitable<void> {
        work();
        co_return;
      },
      asio::use_awaitable);
}

// How much of a streamed body is read and written at a time.
constexpr std::size_t kPieceBytes = 128 * 1024;

// The body's text, when it is not streamed from a source.
std::string_view bodyText(const Response& w) {
  return w.sharedBody ? std::string_view(*w.sharedBody) : std::string_view(w.body);
}

std::uint64_t bodySize(const Response& w) {
  return w.source ? w.source->Size() : bodyText(w).size();
}

// The buffer that one streamed body is read into, a piece at a time.
// Buffers are kept for reuse: fresh ones would be zeroed, mapped and
// returned to the system for every file sent.
class Piece {
 public:
  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() {
    if (!buffer_) return;
    std::lock_guard lock(spareMu_);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(buffer_));
  }

  // Reads the next bytes of `source` (at most kPieceBytes, never beyond
  // `left`). Returns false when none could be had.
  bool Read(BodySource& source, std::uint64_t left) {
    if (!buffer_) buffer_ = take();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes));
    Result<std::size_t> got = source.Read(buffer_.get(), want);
    size_ = got ? got.value() : 0;
    return size_ > 0;
  }

  asio::const_buffer bytes() const { return asio::buffer(buffer_.get(), size_); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kMaxSpare = 16;

  static std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(spareMu_);
      if (!spare_.empty()) {
        auto buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kPieceBytes);
  }

  static inline std::mutex spareMu_;
  static inline std::vector<std::unique_ptr<char[]>> spare_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
};

// A header value may not break the head: line breaks become blanks.
void appendValue(std::string& head, std::string_view value) {
  const std::size_t start = head.size();
  head += value;
  std::replace_if(
      head.begin() + static_cast<std::ptrdiff_t>(start), head.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

// Writes the response's head into `head`, whose room is kept from the
// connection's earlier answers.
void serializeHead(const Response& w, bool close, std::string& head) {
  head.clear();
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(w.status);
  head += ' ';
  head += StatusText(w.status);
  head += "\r\n";
  for (const auto& [name, value] : w.headers) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection")) continue;
    head += name;
    head += ": ";
    appendValue(head, value);
    head += "\r\n";
  }
  if (hasBody(w.status)) {
    head += "Content-Length: ";
    head += std::to_string(bodySize(w));
    head += "\r\n";
  }
  head += "Date: ";
  head += httpDate();
  head += "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
}

std::string serializeHead(const Response& w, bool close) {
  std::string head;
  serializeHead(w, close, head);
  return head;
}

// A body that is one stretch of one file, sent with its head straight from
// the file to the socket: on Linux where the handler ran (off the I/O
// thread), leaving what the socket does not take at once for the
// connection's coroutine; on server editions of Windows by the coroutine,
// with TransmitFile.
struct DirectSend {
  std::intptr_t socket = -1;
  bool keepAlive = true;
  bool started = false;  // this response goes this way
  bool close = false;    // the head says "Connection: close"
  bool failed = false;
  std::string head;
  std::size_t headSent = 0;
  BodySource::FileStretch left;  // of the body, not sent yet

  bool done() const { return headSent == head.size() && left.length == 0; }

  // Sends what the socket takes now.
  void pump() {
    while (!failed && headSent < head.size()) {
      const auto r = platform::SendSome(socket, head.data() + headSent, head.size() - headSent,
                                        left.length > 0);
      if (r.wouldBlock) return;
      failed = r.failed;
      headSent += r.sent;
    }
    while (!failed && left.length > 0) {
      const auto r = platform::SendFileSome(socket, *left.file, left.offset, left.length);
      if (r.wouldBlock) return;
      failed = r.failed;
      left.offset += r.sent;
      left.length -= r.sent;
    }
  }
};

#if defined(_WIN32)
// Sends what `direct` holds with TransmitFile, a stretch of at most
// kMaxTransmitBytes at a time; the coroutine waits on the I/O completion
// port, holding no thread. False when the connection broke or the file sent
// less than was promised.
asio::awaitable<bool> transmitFile(tcp::socket& socket, DirectSend& direct) {
  while (!direct.done()) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(direct.left.length, platform::kMaxTransmitBytes));
    const std::string_view head = std::string_view(direct.head).substr(direct.headSent);
    auto [ec, sent] =
        co_await asio::async_initiate<decltype(kAwait), void(beast::error_code, std::size_t)>(
            [&](auto handler) {
              asio::windows::overlapped_ptr overlapped(socket.get_executor(), std::move(handler));
              const unsigned long code = platform::StartTransmitFile(
                  static_cast<std::intptr_t>(socket.native_handle()), *direct.left.file,
                  direct.left.offset, length, head, overlapped.get());
              if (code != 0) {
                overlapped.complete(
                    beast::error_code(static_cast<int>(code), asio::error::get_system_category()),
                    0);
              } else {
                overlapped.release();
              }
            },
            kAwait);
    if (ec || sent != head.size() + length) co_return false;
    direct.headSent = direct.head.size();
    direct.left.offset += length;
    direct.left.length -= length;
  }
  co_return true;
}
#endif

// A request that a handler upgraded, and what its connection becomes.
struct Handover {
  std::string key;  // Sec-WebSocket-Key
  std::shared_ptr<const WebSocketUpgrade> upgrade;
};

// What Shutdown and the time limits need of a connection; touched only on
// the connection's strand.
struct ConnectionState {
  explicit ConnectionState(asio::any_io_executor e) : executor(std::move(e)), timer(executor) {
    timer.expires_at(kNever);
  }
  asio::any_io_executor executor;
  tcp::socket* stream = nullptr;  // null once the connection has ended or been handed over
  bool idle = false;              // waiting for a request, none of it read yet
  // The connection's ends, read once (see Request::remoteAddress).
  std::string remoteAddress;
  std::string localAddress;
  // When the read under way must have ended; the timer wakes at or before
  // it and, once it has passed, cancels the read and sets `timedOut`.
  Clock::time_point deadline = kNever;
  asio::steady_timer timer;
  bool timedOut = false;
  std::size_t drainLimit = kMaxDrainBytes;  // see kMaxDrainBytes
};

// Keeps watching `state`'s deadline until its connection ends. The timer
// is only moved earlier (setDeadline), so a deadline moved later costs no
// timer operation: the timer wakes at the old one and sleeps on.
void watchDeadline(std::shared_ptr<ConnectionState> state) {
  state->timer.async_wait([state](const beast::error_code&) mutable {
    if (state->stream == nullptr) return;
    if (Clock::now() >= state->deadline) {
      beast::error_code ec;
      if (state->stream->available(ec) > 0 && !ec) {
        // Bytes wait unread: this server fell behind (a long stretch of
        // work on the I/O thread), not the client. Looked at again once
        // the read has had them.
        state->deadline = Clock::now() + kBehindGrace;
      } else {
        state->timedOut = true;
        state->deadline = kNever;
        state->stream->cancel(ec);
      }
    }
    state->timer.expires_at(state->deadline);
    watchDeadline(std::move(state));
  });
}

void setDeadline(ConnectionState& state, Clock::time_point at) {
  state.deadline = at;
  if (at < state.timer.expiry()) state.timer.expires_at(at);
}

// An endpoint's address; an IPv4-mapped IPv6 address in its IPv4 form.
asio::ip::address plainAddress(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// A connection just accepted, and its place among other devices'.
struct Accepted {
  std::string remoteAddress;
  std::string localAddress;
  std::optional<ConnectionShare::Place> place;  // none for this machine's own
};

// Runs an upgraded connection's task, holding the connection's place until
// the task ends.
asio::awaitable<void> holdingPlace(asio::awaitable<void> task,
                                   [[maybe_unused]] std::optional<ConnectionShare::Place> place) {
  co_await std::move(task);
}

}  // namespace

struct Server::Impl {
  Impl(const Router& r, ServerOptions o)
      : router(r),
        options(o),
        pool(o.blockingThreads),
        waitPool(o.waitingThreads),
        acceptor(asio::make_strand(ioc)),
        loopback6(acceptor.get_executor()),
        work(asio::make_work_guard(ioc)),
        share({o.maxConnectionsPerAddress, o.maxOtherDeviceConnections}) {}

  ~Impl() { stop(); }

  void stop() {
    work.reset();
    ioc.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    pool.join();
    waitPool.join();
  }

  asio::awaitable<void> acceptLoop(tcp::acceptor& listener);
  Error open(tcp::acceptor& on, const tcp::endpoint& endpoint);
  // The accepted connection's ends and its place; none when it must be
  // closed at once: another device's beyond its share, or one that has
  // ended already.
  std::optional<Accepted> admitConnection(const tcp::socket& socket);
  asio::awaitable<void> serveConnection(tcp::socket socket, Accepted accepted);
  asio::awaitable<std::optional<Handover>> serveRequests(tcp::socket& stream,
                                                         beast::flat_buffer& buffer,
                                                         ConnectionState& state);
  asio::awaitable<bool> readBody(tcp::socket& stream, beast::flat_buffer& buffer,
                                 RequestParser& parser, ConnectionState& state);
  asio::awaitable<void> answerReadError(tcp::socket& stream, ConnectionState& state,
                                        const beast::error_code& error);
  asio::awaitable<bool> writeWhole(tcp::socket& stream, const Request& request,
                                   const Response& response, bool close, std::string& head);
  asio::awaitable<bool> writeAnswer(tcp::socket& stream, const Request& request,
                                    const Response& response, bool close, std::string& head,
                                    Piece& piece);
  asio::awaitable<bool> sendContinue(tcp::socket& stream, const Request& request);
  asio::awaitable<void> route(const Router::Match& match, Request& request, Response& response,
                              Piece& firstPiece, DirectSend& direct);
  asio::awaitable<bool> serveStreamed(tcp::socket& stream, beast::flat_buffer& buffer,
                                      RequestParser& parser, ConnectionState& state,
                                      const Route& route, bool expectsContinue, bool keepAlive,
                                      std::string& head);
  Clock::time_point bodyDeadline(const RequestParser& parser) const;
  asio::awaitable<void> answerLater(const Route& route, const Request& request, Response& response);
  asio::awaitable<bool> finishDirect(tcp::socket& stream, DirectSend& direct);
  asio::awaitable<bool> writeStreamed(tcp::socket& stream, const std::string& head,
                                      BodySource& source, Piece& piece);
  asio::awaitable<void> writeError(tcp::socket& stream, int status);

  void finishServing(Error error) {
    std::lock_guard lock(mu);
    served = true;
    servingError = std::move(error);
    cv.notify_all();
  }

  const Router& router;
  ServerOptions options;
  asio::io_context ioc;
  asio::thread_pool pool;
  asio::thread_pool waitPool;
  tcp::acceptor acceptor;
  // The IPv6 loopback address, beside IPv4's in `acceptor`, when only
  // loopback is served; closed otherwise.
  tcp::acceptor loopback6;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::string address;
  std::atomic<bool> shuttingDown{false};
  ConnectionShare share;

  std::mutex mu;  // guards the members below
  std::condition_variable cv;
  bool served = false;
  Error servingError;
  std::unordered_set<std::shared_ptr<ConnectionState>> connections;
};

asio::awaitable<void> Server::Impl::acceptLoop(tcp::acceptor& listener) {
  asio::steady_timer backoff(listener.get_executor());
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    // Several I/O threads need a strand per connection; one needs none.
    auto [ec, socket] = co_await listener.async_accept(
        options.ioThreads > 1 ? asio::any_io_executor(asio::make_strand(ioc))
                              : asio::any_io_executor(ioc.get_executor()),
        kAwait);
    if (ec) {
      if (ec == asio::error::operation_aborted || shuttingDown) {
        finishServing({});
        co_return;
      }
      if (temporaryAcceptError(ec)) {
        backoff.expires_after(delay);
        co_await backoff.async_wait(kAwait);
        delay = std::min(delay * 2, kMaxAcceptBackoff);
        continue;
      }
      finishServing(Error::New("accept tcp " + address + ": " + ec.message()));
      co_return;
    }
    delay = std::chrono::milliseconds(5);
    beast::error_code ignored;
    std::optional<Accepted> accepted = admitConnection(socket);
    if (!accepted) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serveConnection(std::move(socket), std::move(*accepted)),
                   asio::detached);
  }
}

std::optional<Accepted> Server::Impl::admitConnection(const tcp::socket& socket) {
  beast::error_code remoteError;
  beast::error_code localError;
  const tcp::endpoint remoteEnd = socket.remote_endpoint(remoteError);
  const tcp::endpoint localEnd = socket.local_endpoint(localError);
  if (remoteError || localError) return std::nullopt;
  const asio::ip::address remote = plainAddress(remoteEnd);
  const asio::ip::address local = plainAddress(localEnd);
  Accepted accepted{remote.to_string(), local.to_string(), std::nullopt};
  // This machine's own connections are never refused for another device's sake.
  if (remote.is_loopback() || remote == local) return accepted;
  accepted.place = share.Take(accepted.remoteAddress);
  if (!accepted.place) return std::nullopt;
  return accepted;
}

asio::awaitable<void> Server::Impl::serveConnection(tcp::socket socket, Accepted accepted) {
  auto state = std::make_shared<ConnectionState>(socket.get_executor());
  state->remoteAddress = std::move(accepted.remoteAddress);
  state->localAddress = std::move(accepted.localAddress);
  {
    std::lock_guard lock(mu);
    connections.insert(state);
  }
  state->stream = &socket;
  watchDeadline(state);
  if constexpr (platform::kCanSendFile) {
    // Direct sends write to the socket themselves and must never wait.
    beast::error_code ignored;
    socket.native_non_blocking(true, ignored);
  }
  beast::flat_buffer buffer;
  std::optional<Handover> handover;
  try {
    handover = co_await serveRequests(socket, buffer, *state);
  } catch (const std::exception&) {
    // Out of memory and the like: this connection ends, the server goes on.
  }
  state->stream = nullptr;
  state->timer.cancel();
  {
    // An upgraded connection is no longer the HTTP server's to wait for.
    std::lock_guard lock(mu);
    connections.erase(state);
    cv.notify_all();
  }
  if (!handover) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Closing with unread bytes would reset the connection, and the client
    // could lose the answer it has not read yet: what it still sends is read
    // and dropped for a moment first.
    if (state->drainLimit > 0 && socket.available(ec) > 0 && !ec) {
      beast::tcp_stream draining(std::move(socket));
      draining.expires_after(std::chrono::seconds(1));
      char scratch[16384];
      for (std::size_t total = 0; total < state->drainLimit;) {
        auto [readError, n] = co_await draining.async_read_some(asio::buffer(scratch), kAwait);
        if (readError) break;
        total += n;
      }
      draining.close();
    }
    socket.close(ec);
    co_return;
  }
  // The session's own task serves the connection from here on, and this
  // one's frame, with its buffers, is freed.
  const auto executor = socket.get_executor();
  auto session = std::make_shared<WebSocketSession>(std::move(socket), handover->key, options);
  asio::co_spawn(
      executor,
      holdingPlace(WebSocketSession::Run(std::move(session), std::move(handover->upgrade)),
                   std::move(accepted.place)),
      asio::detached);
}

asio::awaitable<void> Server::Impl::writeError(tcp::socket& stream, int status) {
  Response w;
  WriteError(w, std::string(StatusText(status)), status);
  const std::string head = serializeHead(w, true);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(w.body)};
  co_await asio::async_write(stream, buffers, kAwait);
}

// Runs the handler; for a streamed body that will be sent, also sends it
// straight from its file there, or reads its first piece there, so that a
// small file costs no second trip to the pool.
asio::awaitable<void> Server::Impl::route(const Router::Match& match, Request& request,
                                          Response& response, Piece& firstPiece,
                                          DirectSend& direct) {
  // Admitted already, on its head.
  if (!match.redirect.empty()) {
    Redirect(request, response, match.redirect, 307);
    co_return;
  }
  if (match.route == nullptr) {
    WriteError(response, "404 page not found", 404);
    co_return;
  }
  const Route& matched = *match.route;
  if (matched.later && (!matched.handler || (matched.blocks && matched.blocks(request)))) {
    co_await answerLater(matched, request, response);
    co_return;
  }
  auto invoke = [&] {
    try {
      matched.handler(request, response);
      const bool sendsBody =
          response.source && request.method != "HEAD" && hasBody(response.status);
      const BodySource::FileStretch stretch =
          sendsBody && (platform::kCanSendFile ||
                        (platform::kCanTransmitFile && platform::TransmitFileUnlimited()))
              ? response.source->WholeFile()
              : BodySource::FileStretch{};
      if (stretch.file != nullptr) {
        direct.started = true;
        direct.close = !direct.keepAlive || shuttingDown;
        direct.head = serializeHead(response, direct.close);
        direct.left = stretch;
        if constexpr (platform::kCanSendFile) direct.pump();
      } else if (sendsBody && response.source->Size() > 0) {
        if (!firstPiece.Read(*response.source, response.source->Size())) {
          response = Response();
          WriteError(response, "Internal Server Error", 500);
        }
      }
    } catch (const std::exception&) {
      response = Response();
      WriteError(response, "Internal Server Error", 500);
    }
  };
  if (matched.blocks != nullptr && matched.blocks(request)) {
    // Off the I/O thread: this coroutine resumes on its strand afterwards.
    co_await runOn(matched.waitsLong ? waitPool : pool, invoke);
  } else {
    invoke();
  }
}

// Calls a route's LaterHandler, on a pool when it blocks, and resumes on
// this coroutine's executor when the handler calls `done`: the wait holds
// no thread.
asio::awaitable<void> Server::Impl::answerLater(const Route& route, const Request& request,
                                                Response& response) {
  const bool blocks = route.blocks != nullptr && route.blocks(request);
  asio::thread_pool& where = route.waitsLong ? waitPool : pool;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto resume) {
        // `done` may come from any thread, and only the first call counts.
        using Resume = decltype(resume);
        struct Pending {
          std::mutex mu;
          std::optional<Resume> handler;
        };
        auto pending = std::make_shared<Pending>();
        pending->handler.emplace(std::move(resume));
        Done done = [pending] {
          std::unique_lock lock(pending->mu);
          if (!pending->handler) return;
          Resume handler = std::move(*pending->handler);
          pending->handler.reset();
          lock.unlock();
          asio::post(std::move(handler));
        };
        auto call = [&route, &request, &response, done] {
          try {
            route.later(request, response, done);
          } catch (const std::exception&) {
            response = Response();
            WriteError(response, "Internal Server Error", 500);
            done();
          }
        };
        if (blocks) {
          asio::post(where, std::move(call));
        } else {
          call();
        }
      },
      asio::use_awaitable);
}

// Serves requests until the connection ends or a handler upgrades it.
asio::awaitable<std::optional<Handover>> Server::Impl::serveRequests(tcp::socket& stream,
                                                                     beast::flat_buffer& buffer,
                                                                     ConnectionState& state) {
  std::string head;
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
    // The body's limit counts once the request is admitted: a device that
    // may not come in hears that first, whatever length it announces.
    parser.body_limit(boost::none);

    if (shuttingDown) co_return std::nullopt;
    if (buffer.size() == 0) {
      state.idle = true;
      setDeadline(state, Clock::now() + options.idleLimit);
      auto [idleError, n] =
          co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kAwait);
      state.idle = false;
      // The idle limit, like the client's own closing, ends it without a word.
      if (idleError) co_return std::nullopt;
      buffer.commit(n);
    }
    setDeadline(state, Clock::now() + options.headLimit);
    auto [readError, headerBytes] =
        co_await bhttp::async_read_header(stream, buffer, parser, kAwait);
    if (readError) {
      co_await answerReadError(stream, state, readError);
      co_return std::nullopt;
    }
    setDeadline(state, kNever);

    Request& request = parser.request;
    auto target = ParseTarget(request.target);
    if (!target) {
      co_await writeError(stream, 400);
      co_return std::nullopt;
    }
    request.path = std::move(target->path);
    request.rawPath = std::move(target->rawPath);
    request.query = std::move(target->query);
    request.remoteAddress = state.remoteAddress;
    request.localAddress = state.localAddress;
    const bool keepAlive = parser.keep_alive();
    Response response;
    if (!router.Admits(request, response)) {
      // Refused on its head: its body, whatever it announces, is not read,
      // and the connection closes after the refusal.
      state.drainLimit = kRefusedDrainBytes;
      co_await writeWhole(stream, request, response, true, head);
      co_return std::nullopt;
    }

    const std::string* expect = request.headers.Get("Expect");
    const bool expectsContinue = expect != nullptr && EqualsIgnoreCase(*expect, "100-continue");
    if (expect != nullptr && !expectsContinue) {
      co_await writeError(stream, 417);
      co_return std::nullopt;
    }
    const Router::Match match = router.Find(request);
    if (match.route != nullptr && match.route->open && match.route->streams(request)) {
      const bool more = co_await serveStreamed(stream, buffer, parser, state, *match.route,
                                               expectsContinue, keepAlive, head);
      if (!more) co_return std::nullopt;
      continue;
    }
    if (const auto length = parser.content_length(); length && *length > options.maxBodyBytes) {
      co_await writeError(stream, 413);
      co_return std::nullopt;
    }
    parser.body_limit(options.maxBodyBytes);
    if (!parser.is_done()) {
      if (expectsContinue && !co_await sendContinue(stream, request)) co_return std::nullopt;
      if (!co_await readBody(stream, buffer, parser, state)) co_return std::nullopt;
    }

    Piece piece;
    DirectSend direct;
    direct.socket = static_cast<std::intptr_t>(stream.native_handle());
    direct.keepAlive = keepAlive;
    co_await route(match, request, response, piece, direct);
    if (direct.started) {
      const bool sent = co_await finishDirect(stream, direct);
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

    const bool close = !keepAlive || shuttingDown;
    const bool sent = co_await writeAnswer(stream, request, response, close, head, piece);
    if (!sent || close) co_return std::nullopt;
  }
}

// Sends "100 Continue" to a client that waits for it before its body (never
// to an HTTP/1.0 one). Returns whether it was sent.
asio::awaitable<bool> Server::Impl::sendContinue(tcp::socket& stream, const Request& request) {
  if (request.version < 11) co_return true;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kAwait);
  co_return !ec;
}

// Writes an answer: its body streamed from its source, whose first piece
// may be in `piece` already, or held whole. Returns whether it was written.
asio::awaitable<bool> Server::Impl::writeAnswer(tcp::socket& stream, const Request& request,
                                                const Response& response, bool close,
                                                std::string& head, Piece& piece) {
  if (response.source && request.method != "HEAD" && hasBody(response.status)) {
    serializeHead(response, close, head);
    co_return co_await writeStreamed(stream, head, *response.source, piece);
  }
  co_return co_await writeWhole(stream, request, response, close, head);
}

// Reads the rest of a request's body, which must keep coming (see
// ServerOptions); answers a failure itself. Returns whether the body is
// whole.
asio::awaitable<bool> Server::Impl::readBody(tcp::socket& stream, beast::flat_buffer& buffer,
                                             RequestParser& parser, ConnectionState& state) {
  const Clock::time_point whole = bodyDeadline(parser);
  while (!parser.is_done()) {
    setDeadline(state, std::min(whole, Clock::now() + options.bodyStallLimit));
    auto [bodyError, n] = co_await bhttp::async_read_some(stream, buffer, parser, kAwait);
    if (!bodyError) continue;
    co_await answerReadError(stream, state, bodyError);
    co_return false;
  }
  setDeadline(state, kNever);
  co_return true;
}

// When a body that starts now must be whole: after the stall limit plus its
// length at the least rate (a body without a length counts as the largest).
Clock::time_point Server::Impl::bodyDeadline(const RequestParser& parser) const {
  const std::uint64_t length = parser.content_length().value_or(options.maxBodyBytes);
  const auto allowed = std::chrono::milliseconds(
      length * 1000 / std::max<std::size_t>(1, options.minBodyBytesPerSecond));
  return Clock::now() + options.bodyStallLimit + allowed;
}

// A request whose route streams its body: the route opens a sink on the
// head, the body goes to it a piece at a time as it comes, under the same
// time limits as any body, and the sink's End answers. The sink works on the
// pool. Returns whether the connection may serve another request.
asio::awaitable<bool> Server::Impl::serveStreamed(tcp::socket& stream, beast::flat_buffer& buffer,
                                                  RequestParser& parser, ConnectionState& state,
                                                  const Route& route, bool expectsContinue,
                                                  bool keepAlive, std::string& head) {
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
  co_await runOn(pool, [&] { guarded([&] { sink = route.open(request, response); }); });
  if (sink && !parser.is_done() && expectsContinue && !co_await sendContinue(stream, request)) {
    co_await runOn(pool, [&sink] { sink.reset(); });
    co_return false;
  }
  // A body that is refused (on the head, or by the sink part-way) and that
  // comes anyway is read to its end and dropped when its announced length is
  // small enough: a browser that is still sending would otherwise lose the
  // answer to the connection's reset. A client that asked whether to send
  // it is answered at once.
  const auto length = parser.content_length();
  const bool discards = !expectsContinue && length && *length <= kMaxDiscardedBytes;
  bool taking = sink != nullptr;
  const Clock::time_point deadline = bodyDeadline(parser);
  for (;;) {
    // Pieces of kPieceBytes or so: each is one trip to the pool.
    if (!taking) {
      request.body.clear();
    } else if (request.body.size() >= kPieceBytes || (parser.is_done() && !request.body.empty())) {
      co_await runOn(pool, [&] {
        guarded([&] { taking = sink->Write(request.body); });
        taking = taking && !failed;
      });
      request.body.clear();
    }
    if (parser.is_done() || (!taking && !discards)) break;
    setDeadline(state, std::min(deadline, Clock::now() + options.bodyStallLimit));
    auto [bodyError, n] = co_await bhttp::async_read_some(stream, buffer, parser, kAwait);
    if (!bodyError) continue;
    // Thrown away on the pool: that may remove a file.
    if (sink) co_await runOn(pool, [&sink] { sink.reset(); });
    co_await answerReadError(stream, state, bodyError);
    co_return false;
  }
  setDeadline(state, kNever);
  if (sink) {
    co_await runOn(pool, [&] {
      if (!failed) guarded([&] { sink->End(response); });
      sink.reset();
    });
  }
  // A body not read whole is not waited for: the connection closes.
  const bool whole = parser.is_done();
  if (!whole) state.drainLimit = kRefusedDrainBytes;
  const bool close = !whole || !keepAlive || shuttingDown;
  Piece piece;
  const bool sent = co_await writeAnswer(stream, request, response, close, head, piece);
  co_return sent && !close;
}

// Answers a request that could not be read whole: 408 when its time ran out
// (nothing more of it is read), 431 or 413 past a size limit, 400 when it
// was malformed, nothing when the client went.
asio::awaitable<void> Server::Impl::answerReadError(tcp::socket& stream, ConnectionState& state,
                                                    const beast::error_code& error) {
  if (state.timedOut) {
    state.timedOut = false;
    state.drainLimit = 0;
    setDeadline(state, Clock::now() + options.headLimit);
    co_await writeError(stream, 408);
  } else if (error == bhttp::error::header_limit) {
    co_await writeError(stream, 431);
  } else if (error == bhttp::error::body_limit) {
    co_await writeError(stream, 413);
  } else if (!quietEnd(error)) {
    co_await writeError(stream, 400);
  }
}

// Writes an answer whose body is held whole (none for HEAD and the
// statuses without one). Returns whether it was written.
asio::awaitable<bool> Server::Impl::writeWhole(tcp::socket& stream, const Request& request,
                                               const Response& response, bool close,
                                               std::string& head) {
  serializeHead(response, close, head);
  const bool sendBody = request.method != "HEAD" && hasBody(response.status);
  const std::string_view body = bodyText(response);
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head), asio::buffer(body.data(), sendBody ? body.size() : 0)};
  auto [sendError, written] = co_await asio::async_write(stream, buffers, kAwait);
  co_return !sendError;
}

// Sends what a direct send left, each time the socket has room again.
asio::awaitable<bool> Server::Impl::finishDirect(tcp::socket& stream, DirectSend& direct) {
#if defined(_WIN32)
  if constexpr (platform::kCanTransmitFile) co_return co_await transmitFile(stream, direct);
#endif
  while (!direct.failed && !direct.done()) {
    auto [ec] = co_await stream.async_wait(tcp::socket::wait_write, kAwait);
    if (ec) co_return false;
    co_await runOn(pool, [&direct] { direct.pump(); });
  }
  co_return !direct.failed;
}

// Writes the head and a streamed body whose first piece is in `piece`; the
// later pieces are read on the pool. Fails when the body cannot be sent
// whole: the connection must then close, since its length is promised.
asio::awaitable<bool> Server::Impl::writeStreamed(tcp::socket& stream, const std::string& head,
                                                  BodySource& source, Piece& piece) {
  std::uint64_t left = source.Size() - piece.size();
  const std::array<asio::const_buffer, 2> first{asio::buffer(head), piece.bytes()};
  auto [ec, n] = co_await asio::async_write(stream, first, kAwait);
  if (ec) co_return false;
  while (left > 0) {
    bool ok = false;
    co_await runOn(pool, [&] { ok = piece.Read(source, left); });
    if (!ok) co_return false;
    left -= piece.size();
    auto [writeError, written] = co_await asio::async_write(stream, piece.bytes(), kAwait);
    if (writeError) co_return false;
  }
  co_return true;
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() = default;

// Opens, binds and listens on `on`; on failure it is closed again.
Error Server::Impl::open(tcp::acceptor& on, const tcp::endpoint& endpoint) {
  auto fail = [&](std::string_view step, const beast::error_code& ec) {
    beast::error_code ignored;
    on.close(ignored);
    return Error::New("listen tcp " + address + ": " + std::string(step) + ": " + ec.message());
  };
  beast::error_code ec;
  on.open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  if (endpoint.protocol() == tcp::v6()) {
    // The IPv6 wildcard takes IPv4 too; the IPv6 loopback only itself.
    on.set_option(asio::ip::v6_only(!endpoint.address().is_unspecified()), ec);
  }
#if !defined(_WIN32)
  // On Windows this option would let another program take the port.
  on.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  on.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  on.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

Error Server::Listen(int port) {
  impl_->address = ":" + std::to_string(port);
  const auto at = static_cast<unsigned short>(port);
  beast::error_code ec;
  impl_->acceptor.open(tcp::v6(), ec);
  if (ec) {
    // No IPv6 on this machine: every IPv4 address.
    return impl_->open(impl_->acceptor, tcp::endpoint(asio::ip::address_v4::any(), at));
  }
  impl_->acceptor.close(ec);
  return impl_->open(impl_->acceptor, tcp::endpoint(asio::ip::address_v6::any(), at));
}

Error Server::ListenLoopback(int port) {
  const auto at = static_cast<unsigned short>(port);
  impl_->address = "127.0.0.1:" + std::to_string(port);
  if (Error e = impl_->open(impl_->acceptor, tcp::endpoint(asio::ip::address_v4::loopback(), at))) {
    return e;
  }
  // Without IPv6 (or without its loopback address), IPv4's alone.
  if (!impl_->open(impl_->loopback6, tcp::endpoint(asio::ip::address_v6::loopback(), at))) {
    impl_->address += " [::1]:" + std::to_string(port);
  }
  return {};
}

void Server::Stop() { impl_->stop(); }

const std::string& Server::Address() const { return impl_->address; }

void Server::Start() {
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->acceptLoop(impl_->acceptor),
                 asio::detached);
  if (impl_->loopback6.is_open()) {
    asio::co_spawn(impl_->loopback6.get_executor(), impl_->acceptLoop(impl_->loopback6),
                   asio::detached);
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->options.ioThreads); ++i) {
    impl_->threads.emplace_back([this] {
      // Connections catch their own failures; this only keeps a thread
      // serving the others should something slip through.
      for (;;) {
        try {
          impl_->ioc.run();
          return;
        } catch (const std::exception&) {
        }
      }
    });
  }
}

Error Server::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->served; });
  return impl_->servingError;
}

Error Server::Shutdown(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  impl_->shuttingDown = true;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->loopback6.close(ignored);
  });
  std::unique_lock lock(impl_->mu);
  for (const auto& state : impl_->connections) {
    asio::post(state->executor, [state] {
      // Bytes that have come but not been read yet start a request too.
      beast::error_code ec;
      if (state->stream == nullptr || !state->idle) return;
      if (state->stream->available(ec) > 0 && !ec) return;
      state->stream->close(ec);
    });
  }
  if (!impl_->cv.wait_until(lock, deadline, [&] { return impl_->connections.empty(); })) {
    return Error::New("context deadline exceeded");
  }
  return {};
}

}  // namespace tarv::http

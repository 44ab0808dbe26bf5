// Our HTTP/1.1 server over Beast and Asio.
//
// One io_context served by `ioThreads` threads; each connection is a
// coroutine on a strand of its own: read a request, route it, write the
// answer, and again while keep-alive holds (pipelined requests are answered
// in order). A request whose route may block runs on a separate pool of
// `blockingThreads`, so no I/O thread waits on a disk or a lock held across
// one. A handler's exception becomes a 500; the ordinary endings of a
// connection (end of stream, reset, closed) are silent.
//
// Against clients that hold the server's resources without using them: the
// router's admission check runs on a request's head, before any body is
// read or "100 Continue" is sent, and a refused request's connection closes
// after the refusal. Reading a request has time limits (see ServerOptions);
// writing an answer has none, and neither has a route's handler. Another
// device's connection gets a place of a ConnectionShare before a byte of it
// is read, or is closed at once; this machine's own connections (loopback,
// or the same address at both ends) always get one.
//
// The Server object is made and started by one thread; Shutdown may come
// from any thread. Beast and Asio stay inside the source files.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/router.h"
#include "util/error.h"

namespace tarv::http {

struct ServerOptions {
  std::size_t ioThreads = 1;
  std::size_t blockingThreads = 2;
  // For blocking routes that wait long (Route::waitsLong).
  std::size_t waitingThreads = 2;
  std::size_t maxHeaderBytes = 1024 * 1024;  // request line and headers together
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // WebSocket clients: the largest message taken from a client (a larger one
  // closes the connection with 1009), the most bytes queued to one client,
  // and how long one write to a client may take.
  std::size_t maxClientMessageBytes = 64 * 1024;
  std::size_t maxQueuedBytes = 8 * 1024 * 1024;
  std::chrono::milliseconds writeTimeLimit{10'000};
  // Reading a request (an upgraded WebSocket has its pings instead): an
  // idle connection waits at most `idleLimit` for the next request's first
  // byte and is then closed without a word; its head must be whole within
  // `headLimit` of that byte; a body must bring bytes at least every
  // `bodyStallLimit` and be whole within `bodyStallLimit` plus its length at
  // `minBodyBytesPerSecond` (a chunked body: the largest one's). A request
  // that outlives a limit is answered 408 and its connection closed.
  std::chrono::milliseconds idleLimit{60'000};
  std::chrono::milliseconds headLimit{10'000};
  std::chrono::milliseconds bodyStallLimit{10'000};
  std::size_t minBodyBytesPerSecond = 32 * 1024;
  // Connections from other devices, WebSockets included: at most this many
  // from one address, and this many from all of them together.
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t maxOtherDeviceConnections = 512;
};

class Server {
 public:
  Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on `port` of every local address: IPv6 and
  // IPv4 on one socket where the system has IPv6, else IPv4. Fails with the
  // system's error ("listen tcp :14597: bind: Address already in use").
  Error Listen(int port);

  // Opens listening sockets on `port` of the loopback addresses only:
  // 127.0.0.1, and ::1 where the system has IPv6. Fails as Listen does
  // when 127.0.0.1 cannot be had.
  Error ListenLoopback(int port);

  // The address text: ":<port>", or after ListenLoopback
  // "127.0.0.1:<port>" with " [::1]:<port>" when that is served too.
  const std::string& Address() const;

  // Starts serving on background threads; returns at once.
  void Start();

  // Waits until serving has ended. Returns no error when it ended through
  // Shutdown, otherwise the error that ended it (a failure to accept).
  Error Wait();

  // Closes the listening socket at once, closes idle connections, and waits
  // until every connection has finished its request in progress and closed,
  // or until `limit` has passed ("context deadline exceeded"). Connections
  // handed over to a WebSocket are not waited for.
  Error Shutdown(std::chrono::steady_clock::duration limit);

  // Stops every thread of the server at once; what is still open is
  // dropped when the server is destroyed.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarv::http

// Sending an answer whose body is one stretch of one file straight from the
// file to the socket, with its head, without reading it through this
// process: on Linux with sendfile where the handler ran (off the I/O
// thread), leaving what the socket does not take at once for the
// connection's coroutine; on server editions of Windows by the coroutine,
// with TransmitFile. Elsewhere, and on client editions of Windows, the
// response is left to be read and written (response_writer.h). Only the
// server's sources include this: it brings Asio.
//
// A DirectSend belongs to one request of one connection, and is used by one
// thread at a time: the handler's, then the connection's strand. The file
// stays open through the response's source, which the caller keeps alive
// until the send has ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/message.h"

namespace tarv::http {

struct DirectSend {
  std::intptr_t socket = -1;  // the connection's, non-blocking where sendfile serves
  bool keepAlive = true;      // the request's
  bool started = false;       // this response goes this way
  bool close = false;         // the head says "Connection: close"
  bool failed = false;
  std::string head;
  std::size_t headSent = 0;
  BodySource::FileStretch left;  // of the body, not sent yet

  bool done() const { return headSent == head.size() && left.length == 0; }

  // Takes `response`, whose body is streamed from its source, this way when
  // this system sends files directly and the body is one stretch of one
  // file; with sendfile, sends what the socket takes at once. Returns
  // whether it took it (`started`); a response it leaves is untouched. The
  // connection closes after the answer when the request does not keep it
  // alive or the server `shuttingDown`.
  bool Start(const Response& response, bool shuttingDown);

  // Sends what the socket takes now, without waiting; a broken connection
  // sets `failed`.
  void pump();
};

// Sends what `direct` left after Start, on the connection's strand: with
// TransmitFile, holding no thread while it runs; else each time the socket
// has room again, pumping on `pool`. Returns false when the connection broke
// or the file gave less than its head promised: the connection must close.
boost::asio::awaitable<bool> FinishDirect(boost::asio::ip::tcp::socket& stream, DirectSend& direct,
                                          boost::asio::thread_pool& pool);

}  // namespace tarv::http

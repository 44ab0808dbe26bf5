// Writing an answer to a connection's socket: its head (the status line,
// the response's headers, Content-Length, Date and, when the connection
// closes after it, "Connection: close"), then its body, held whole or
// streamed from its BodySource a piece at a time. Only the server's sources
// include this: it brings Asio.
//
// The writes run on the connection's strand; a streamed body's pieces are
// read on the blocking pool given. The caller owns the socket, the request,
// the response and the head's room, and keeps them alive until the write
// has ended. A failed write leaves the connection to be closed: a body's
// length is promised in its head.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/message.h"

namespace tarv::http {

// Whether an answer of `status` has a body: none for 1xx, 204 and 304.
bool HasBody(int status);

// Whether the answer to `request` sends a body streamed from its source.
bool StreamsBody(const Request& request, const Response& response);

// Writes the head of `w` into `head`, whose room is kept from the
// connection's earlier answers. The response's own Content-Length and
// Connection headers are left out for the server's; line breaks in a
// header value become blanks.
void SerializeHead(const Response& w, bool close, std::string& head);
std::string SerializeHead(const Response& w, bool close);

// How much of a streamed body is read and written at a time.
inline constexpr std::size_t kPieceBytes = 128 * 1024;

// The buffer that one streamed body is read into, a piece at a time. The
// buffers are kept for reuse across answers and threads: fresh ones would be
// zeroed, mapped and returned to the system for every file sent. A Piece is
// used by one thread at a time.
class Piece {
 public:
  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece();

  // Reads the next bytes of `source` (at most kPieceBytes, never beyond
  // `left`); blocks on the source. Returns false when none could be had.
  bool Read(BodySource& source, std::uint64_t left);

  boost::asio::const_buffer bytes() const { return boost::asio::buffer(buffer_.get(), size_); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
};

// Writes `response` to `request`: its body streamed from its source, whose
// first piece may be in `piece` already (read on `pool` if not), or held
// whole (none for HEAD and the statuses without one). Returns whether all of
// it was written.
boost::asio::awaitable<bool> WriteAnswer(boost::asio::ip::tcp::socket& stream,
                                         const Request& request, const Response& response,
                                         bool close, std::string& head, Piece& piece,
                                         boost::asio::thread_pool& pool);

// Writes an answer whose body is held whole, as WriteAnswer does; on a
// non-blocking socket, what it takes at once is written before any wait.
boost::asio::awaitable<bool> WriteWhole(boost::asio::ip::tcp::socket& stream,
                                        const Request& request, const Response& response,
                                        bool close, std::string& head);

// Writes the plain-text error answer of `status` (WriteError with its
// reason phrase), saying "Connection: close"; a failure is not told: the
// connection closes anyway.
boost::asio::awaitable<void> WriteErrorAnswer(boost::asio::ip::tcp::socket& stream, int status);

// Sends "100 Continue" to a client that waits for it before its body (never
// to an HTTP/1.0 one). Returns false when the connection broke.
boost::asio::awaitable<bool> SendContinue(boost::asio::ip::tcp::socket& stream,
                                          const Request& request);

}  // namespace tarv::http

// What the server knows of each open HTTP connection besides its socket:
// its two ends, whether it waits idle for a request (which Shutdown closes),
// how much a closing connection reads and drops, and the deadline of the
// read under way, which a timer watches and enforces by cancelling the read.
// ConnectionSet holds the open connections, for Shutdown to close the idle
// ones and wait for the others. Only the server's sources include this: it
// brings Asio.
//
// A ConnectionState is shared by its connection's coroutine and its timer,
// and touched only on the connection's strand. A ConnectionSet may be used
// from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "http/coroutine.h"

namespace tarv::http {

// A connection closes after its last answer without resetting it: the
// bytes that the client has sent meanwhile are read and dropped first (a
// close with unread bytes resets the connection, and the client could lose
// the answer it has not read yet). The most that a closing connection reads
// and drops, of what has come already, for a second at most; after a request
// refused on its admission, whose body is not wanted, only enough for a
// small one.
inline constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kRefusedDrainBytes = 64 * 1024;
// After an answer that refused a body the client may still be sending (a
// client that waits for the answer before it sends hears it at once), the
// close lingers: it waits for what is still to come of the body, reading and
// dropping at most kMaxLingerBytes for at most kLingerTime, so that a
// browser that sends its whole body before it reads gets the answer too.
// 64 MB: twice the largest upload that the server takes.
inline constexpr std::size_t kMaxLingerBytes = 64 * 1024 * 1024;
inline constexpr auto kLingerTime = std::chrono::seconds(5);

struct ConnectionState {
  explicit ConnectionState(boost::asio::any_io_executor e);

  boost::asio::any_io_executor executor;
  boost::asio::ip::tcp::socket* stream = nullptr;  // null once ended or handed over
  bool idle = false;                               // waiting for a request, none of it read yet
  // The connection's ends, read once (see Request::remoteAddress).
  std::string remoteAddress;
  std::string localAddress;
  // When the read under way must have ended; the timer wakes at or before
  // it and, once it has passed, cancels the read and sets `timedOut`.
  Clock::time_point deadline = kNever;
  boost::asio::steady_timer timer;
  bool timedOut = false;
  std::size_t drainLimit = kMaxDrainBytes;  // see kMaxDrainBytes
  bool lingers = false;                     // see LingerFor
};

// Has `state`'s connection linger when it closes (see kMaxLingerBytes) for
// the `unread` bytes of a refused body that are still to come; for at most
// kMaxLingerBytes when its length is not known (none).
void LingerFor(ConnectionState& state, std::optional<std::uint64_t> unread);

// Keeps watching `state`'s deadline until its connection ends (`stream`
// null and the timer cancelled). A deadline that passes while the client's
// bytes wait unread is the server's delay, not the client's: it is given a
// moment more. Otherwise the read under way is cancelled and `timedOut` set.
void WatchDeadline(std::shared_ptr<ConnectionState> state);

// Sets when the read under way must have ended (kNever: no limit). The timer
// is only moved earlier, so a deadline moved later costs no timer operation:
// the timer wakes at the old one and sleeps on.
void SetDeadline(ConnectionState& state, Clock::time_point at);

class ConnectionSet {
 public:
  void Add(std::shared_ptr<ConnectionState> state);
  // Takes `state` out, and wakes WaitEmpty.
  void Remove(const std::shared_ptr<ConnectionState>& state);
  // Calls `visit` for each open connection, holding the set's lock: it must
  // not block (it may post to the connection's executor).
  void ForEach(const std::function<void(const std::shared_ptr<ConnectionState>&)>& visit);
  // Waits until no connection is open, or until `deadline`; returns whether
  // none is.
  bool WaitEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;  // guards `open_`
  std::condition_variable cv_;
  std::unordered_set<std::shared_ptr<ConnectionState>> open_;
};

}  // namespace tarv::http

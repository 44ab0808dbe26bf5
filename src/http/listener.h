// Accepting connections: opening a listening socket, the accept loop, and
// the admission of each connection before a byte of it is read: its two
// ends, and for another device's connection a place of the ConnectionShare,
// without which it is closed at once. Only the server's sources include
// this: it brings Asio.
//
// The accept loop runs on its acceptor's strand and hands each admitted
// connection to `serve` there; the caller owns the acceptor, the io_context
// and the share, and keeps them alive until the loop has ended.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/connection_share.h"
#include "util/error.h"

namespace tarv::http {

// A connection just accepted, and its place among other devices'.
struct Accepted {
  std::string remoteAddress;  // as Request::remoteAddress
  std::string localAddress;
  std::optional<ConnectionShare::Place> place;  // none for this machine's own
};

// Opens, binds and listens on `endpoint` with `on` (an IPv6 wildcard takes
// IPv4 too). Fails with the step and the system's error, under `address`
// ("listen tcp :14597: bind: Address already in use"); `on` is closed then.
Error OpenListener(boost::asio::ip::tcp::acceptor& on,
                   const boost::asio::ip::tcp::endpoint& endpoint, std::string_view address);

// The ends of an accepted connection and its place; none when it must be
// closed at once: another device's beyond its share, or one that has ended
// already. This machine's own connections (loopback, or the same address at
// both ends) always pass.
std::optional<Accepted> Admit(const boost::asio::ip::tcp::socket& socket, ConnectionShare& share);

// Accepts connections on `listener` until it is closed, each on a strand of
// its own when `strandEach` (several I/O threads), and hands each admitted
// one, with no delay set, to `serve`. Failures that pass (too many open
// files and the like) are waited out. Returns no error when the listener
// was closed or `shuttingDown` holds, else the failure that ended it
// ("accept tcp <address>: ...").
boost::asio::awaitable<Error> AcceptLoop(
    boost::asio::ip::tcp::acceptor& listener, boost::asio::io_context& ioc, bool strandEach,
    ConnectionShare& share, const std::atomic<bool>& shuttingDown, std::string address,
    std::function<void(boost::asio::ip::tcp::socket, Accepted)> serve);

}  // namespace tarv::http

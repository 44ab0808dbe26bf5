#include "http/listener.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <utility>

#include "http/coroutine.h"

namespace tarv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Accept failures that pass: too many open files and the like.
bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted;
}

// The longest wait before accepting again after such a failure: a
// descriptor freed meanwhile serves the next connection soon after.
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(50);

// An endpoint's address; an IPv4-mapped IPv6 address in its IPv4 form.
asio::ip::address plainAddress(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

Error OpenListener(tcp::acceptor& on, const tcp::endpoint& endpoint, std::string_view address) {
  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    boost::system::error_code ignored;
    on.close(ignored);
    return Error::New("listen tcp " + std::string(address) + ": " + std::string(step) + ": " +
                      ec.message());
  };
  boost::system::error_code ec;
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

std::optional<Accepted> Admit(const tcp::socket& socket, ConnectionShare& share) {
  boost::system::error_code remoteError;
  boost::system::error_code localError;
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

asio::awaitable<Error> AcceptLoop(tcp::acceptor& listener, asio::io_context& ioc, bool strandEach,
                                  ConnectionShare& share, const std::atomic<bool>& shuttingDown,
                                  std::string address,
                                  std::function<void(tcp::socket, Accepted)> serve) {
  asio::steady_timer backoff(listener.get_executor());
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    // Several I/O threads need a strand per connection; one needs none.
    auto [ec, socket] =
        co_await listener.async_accept(strandEach ? asio::any_io_executor(asio::make_strand(ioc))
                                                  : asio::any_io_executor(ioc.get_executor()),
                                       kAwait);
    if (ec) {
      if (ec == asio::error::operation_aborted || shuttingDown) co_return Error();
      if (temporaryAcceptError(ec)) {
        backoff.expires_after(delay);
        co_await backoff.async_wait(kAwait);
        delay = std::min(delay * 2, kMaxAcceptBackoff);
        continue;
      }
      co_return Error::New("accept tcp " + address + ": " + ec.message());
    }
    delay = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    std::optional<Accepted> accepted = Admit(socket, share);
    if (!accepted) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    serve(std::move(socket), std::move(*accepted));
  }
}

}  // namespace tarv::http

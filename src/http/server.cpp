/*
 * Opens the listening sockets, runs one io_context on a group of threads and turns each accepted
 * socket into a connection coroutine. Listen or ListenLoopback must come before Start, which
 * queues an accept coroutine for each open listener and then makes the threads. Those coroutines
 * report their end through a flag that Wait sleeps on, while Shutdown posts its closings to the
 * strands that own the sockets and waits for the connection set to empty. The threads outlive a
 * Shutdown: Stop or the destructor joins them.
 */
#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/connection_share.h"
#include "http/connection_state.h"
#include "http/listener.h"
#include "http/serving.h"

namespace tarv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Server::Impl {
  // Relies on the order in which the members are declared: `acceptor` needs `ioc`, and `loopback6`
  // takes the acceptor's strand, so that one posted handler may touch both listeners.
  Impl(const Router& r, ServerOptions o)
      : options(o),
        pool(o.blockingThreads),
        waitPool(o.waitingThreads),
        acceptor(asio::make_strand(ioc)),
        loopback6(acceptor.get_executor()),
        work(asio::make_work_guard(ioc)),
        share({o.maxConnectionsPerAddress, o.maxOtherDeviceConnections}),
        serving{r, options, pool, waitPool, shuttingDown, connections} {}

  ~Impl() { stop(); }

  // Joins the I/O threads, so it must not be called on one of them. A second call, as by the
  // destructor after Stop, finds none left to join. The pools' joins wait for blocking work
  // already handed to them.
  void stop() {
    work.reset();
    ioc.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    pool.join();
    waitPool.join();
  }

  // Accepts on `listener` until it closes, then tells Wait how serving ended.
  asio::awaitable<void> accept(tcp::acceptor& listener) {
    Error ended = co_await AcceptLoop(
        listener, ioc, options.ioThreads > 1, share, shuttingDown, address,
        [this](tcp::socket socket, Accepted accepted) {
          auto executor = socket.get_executor();
          asio::co_spawn(executor, ServeConnection(serving, std::move(socket), std::move(accepted)),
                         asio::detached);
        });
    finishServing(std::move(ended));
  }

  // With two listeners, the first accept loop to end wakes Wait. `served` stays set, so a Wait
  // that comes later returns at once.
  void finishServing(Error error) {
    std::lock_guard lock(mu);
    served = true;
    servingError = std::move(error);
    cv.notify_all();
  }

  ServerOptions options;
  asio::io_context ioc;
  asio::thread_pool pool;
  asio::thread_pool waitPool;
  tcp::acceptor acceptor;
  // The IPv6 loopback address, beside IPv4's in `acceptor`, when only
  // loopback is served; closed otherwise.
  tcp::acceptor loopback6;
  // Keeps `ioc.run()` from returning when nothing is pending, until stop() resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  // Written before Start, then read without a lock.
  std::string address;
  std::atomic<bool> shuttingDown{false};
  ConnectionShare share;
  ConnectionSet connections;
  const Serving serving;

  std::mutex mu;  // guards the members below
  std::condition_variable cv;
  bool served = false;
  Error servingError;
};

// Keeps a reference to `router`, which must outlive the server; the options are copied.
Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

// Defined here because the unique_ptr can delete Impl only where it is complete.
Server::~Server() = default;

Error Server::Listen(int port) {
  impl_->address = ":" + std::to_string(port);
  const auto at = static_cast<unsigned short>(port);
  boost::system::error_code ec;
  impl_->acceptor.open(tcp::v6(), ec);
  if (ec) {
    // No IPv6 on this machine: every IPv4 address.
    return OpenListener(impl_->acceptor, tcp::endpoint(asio::ip::address_v4::any(), at),
                        impl_->address);
  }
  // That open only probed for IPv6; OpenListener gets a closed acceptor on either path.
  impl_->acceptor.close(ec);
  return OpenListener(impl_->acceptor, tcp::endpoint(asio::ip::address_v6::any(), at),
                      impl_->address);
}

Error Server::ListenLoopback(int port) {
  const auto at = static_cast<unsigned short>(port);
  impl_->address = "127.0.0.1:" + std::to_string(port);
  if (Error e = OpenListener(impl_->acceptor, tcp::endpoint(asio::ip::address_v4::loopback(), at),
                             impl_->address)) {
    return e;
  }
  // Without IPv6 (or without its loopback address), IPv4's alone.
  if (!OpenListener(impl_->loopback6, tcp::endpoint(asio::ip::address_v6::loopback(), at),
                    impl_->address)) {
    impl_->address += " [::1]:" + std::to_string(port);
  }
  return {};
}

void Server::Stop() { impl_->stop(); }

const std::string& Server::Address() const { return impl_->address; }

void Server::Start() {
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept(impl_->acceptor), asio::detached);
  if (impl_->loopback6.is_open()) {
    asio::co_spawn(impl_->loopback6.get_executor(), impl_->accept(impl_->loopback6),
                   asio::detached);
  }
  // At least one thread: with `ioThreads` 0 nothing would run the accept coroutines.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->options.ioThreads); ++i) {
    impl_->threads.emplace_back([this] {
      // Connections catch their own failures; this only keeps a thread
      // serving the others should something slip through.
      for (;;) {
        try {
          // After an exception run() can be called again without a restart; a plain return means
          // the context has stopped.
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
  // Set before the connections are visited, so that one busy now sees it when its answer is done.
  impl_->shuttingDown = true;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->loopback6.close(ignored);
  });
  impl_->connections.ForEach([](const std::shared_ptr<ConnectionState>& state) {
    // Posted to the connection's own executor, since its coroutine uses `stream` and `idle` there;
    // the captured pointer keeps the state alive until then.
    asio::post(state->executor, [state] {
      // Bytes that have come but not been read yet start a request too.
      boost::system::error_code ec;
      if (state->stream == nullptr || !state->idle) return;
      if (state->stream->available(ec) > 0 && !ec) return;
      state->stream->close(ec);
    });
  });
  if (!impl_->connections.WaitEmpty(deadline)) return Error::New("context deadline exceeded");
  return {};
}

}  // namespace tarv::http

// What a connection's coroutine uses of the server that accepted it. The
// Server owns all of it and keeps it alive until every connection's
// coroutine has ended; the router and the options are only read, the pools
// and the set are safe to use from any thread. Only the server's sources
// include this: it brings Asio.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>

#include "http/connection_state.h"
#include "http/router.h"
#include "http/server.h"

namespace tarv::http {

struct Serving {
  const Router& router;
  const ServerOptions& options;
  // Where routes that block run (Route::blocks), and those that wait long.
  boost::asio::thread_pool& pool;
  boost::asio::thread_pool& waitPool;
  // Set once by Shutdown: no connection serves another request after it.
  const std::atomic<bool>& shuttingDown;
  ConnectionSet& connections;
};

}  // namespace tarv::http

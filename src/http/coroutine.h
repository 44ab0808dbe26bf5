// What the HTTP server's coroutines share: the completion token that hands
// back an error code instead of throwing, the steady clock of the time
// limits, and a way to run blocking work on a pool and resume where the
// coroutine ran before. Only the server's sources include this: it brings
// Asio.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace tarv::http {

// `co_await op(..., kAwait)` gives a tuple of the error and the results.
inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// Runs `work` (a plain function) on `pool`; the awaiting coroutine resumes
// on its own executor afterwards. What `work` throws comes out of the
// co_await.
template <typename Work>
boost::asio::awaitable<void> RunOn(boost::asio::thread_pool& pool, Work work) {
  co_await boost::asio::co_spawn(
      pool,
      [&work]() -> boost::asio::awaitable<void> {
        work();
        co_return;
      },
      boost::asio::use_awaitable);
}

}  // namespace tarv::http

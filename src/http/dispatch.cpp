/*
 * Decides where a matched request is answered and turns a handler's exception into a 500.
 * DispatchHere runs first and settles what needs no pool and no wait; when it returns false it has
 * written nothing, and Dispatch is to be awaited with the same arguments. Dispatch then awaits a
 * LaterHandler through answerLater or runs invoke on a pool. Both functions test for the
 * LaterHandler with the same condition, so the two must change together.
 */
#include "http/dispatch.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "http/coroutine.h"

namespace tarv::http {

namespace asio = boost::asio;

namespace {

// Calls a route's LaterHandler, on a pool when it blocks, and resumes on
// this coroutine's executor when the handler calls `done`: the wait holds
// no thread.
asio::awaitable<void> answerLater(const Serving& serving, const Route& route,
                                  const Request& request, Response& response) {
  const bool blocks = route.blocks != nullptr && route.blocks(request);
  asio::thread_pool& where = route.waitsLong ? serving.waitPool : serving.pool;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto resume) {
        // `done` may come from any thread, and only the first call counts.
        using Resume = decltype(resume);
        struct Pending {
          std::mutex mu;
          std::optional<Resume> handler;
        };
        // Shared, because every copy of `done` refers to the same handler and may outlive this
        // initiating function.
        auto pending = std::make_shared<Pending>();
        pending->handler.emplace(std::move(resume));
        Done done = [pending] {
          std::unique_lock lock(pending->mu);
          if (!pending->handler) return;
          // Taken out under the lock, so a second call finds the optional empty; posted after
          // unlocking, which queues the resumption instead of running it inside `done`.
          Resume handler = std::move(*pending->handler);
          pending->handler.reset();
          lock.unlock();
          asio::post(std::move(handler));
        };
        // The references stay good because the coroutine is suspended, with its caller's objects
        // alive, until `done` is called.
        auto call = [&route, &request, &response, done] {
          try {
            route.later(request, response, done);
          } catch (const std::exception&) {
            response = Response();
            WriteError(response, "Internal Server Error", 500);
            // Without this call the coroutine would stay suspended after a throw.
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

// Runs the route's handler where it is called, and begins the answer's body
// there (see Dispatch).
void invoke(const Serving& serving, const Route& route, Request& request, Response& response,
            Piece& firstPiece, DirectSend& direct) {
  try {
    route.handler(request, response);
    // The order matters: a first piece is read only when Start declined the response, and an empty
    // body needs no read.
    if (StreamsBody(request, response) && !direct.Start(response, serving.shuttingDown) &&
        response.source->Size() > 0) {
      if (!firstPiece.Read(*response.source, response.source->Size())) {
        response = Response();
        WriteError(response, "Internal Server Error", 500);
      }
    }
  } catch (const std::exception&) {
    response = Response();
    WriteError(response, "Internal Server Error", 500);
  }
}

}  // namespace

bool DispatchHere(const Serving& serving, const Router::Match& match, Request& request,
                  Response& response, Piece& firstPiece, DirectSend& direct) {
  if (!match.redirect.empty()) {
    Redirect(request, response, match.redirect, 307);
    return true;
  }
  if (match.route == nullptr) {
    WriteError(response, "404 page not found", 404);
    return true;
  }
  const Route& matched = *match.route;
  // A route with both handlers uses the LaterHandler only for requests that block.
  if (matched.later && (!matched.handler || (matched.blocks && matched.blocks(request)))) {
    return false;
  }
  if (matched.blocks != nullptr && matched.blocks(request)) return false;
  invoke(serving, matched, request, response, firstPiece, direct);
  return true;
}

asio::awaitable<void> Dispatch(const Serving& serving, const Router::Match& match, Request& request,
                               Response& response, Piece& firstPiece, DirectSend& direct) {
  // Dereferenced without a check: DispatchHere has already answered a match that has no route.
  const Route& matched = *match.route;
  if (matched.later && (!matched.handler || (matched.blocks && matched.blocks(request)))) {
    co_await answerLater(serving, matched, request, response);
    co_return;
  }
  // Off the I/O thread: this coroutine resumes on its strand afterwards.
  co_await RunOn(matched.waitsLong ? serving.waitPool : serving.pool,
                 [&] { invoke(serving, matched, request, response, firstPiece, direct); });
}

}  // namespace tarv::http

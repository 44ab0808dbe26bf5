// The route table: exact patterns and subtree patterns (ending in "/").
//
// The longest matching pattern wins; method and host play no part. A path
// that is not in clean form, and the root of a subtree asked for without its
// slash, are answered with a 307 redirect that keeps the query. Built once
// before serving, then only read: safe to share between threads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/message.h"

namespace tarv::http {

// A check in front of every route: returns false to refuse the request,
// having filled the response with the refusal.
using Admission = std::function<bool(const Request&, Response&)>;

// Picks requests of a route by their head.
using RequestTest = std::function<bool(const Request&)>;

// Whether a request to a route may block (a file write, a wait). Such
// requests run where blocking stalls no other client.
using BlockingTest = RequestTest;

struct Route {
  Handler handler;
  // Instead of `handler`, when set: for every request when `handler` is
  // not, else for those that `blocks` picks.
  LaterHandler later;
  BlockingTest blocks;  // empty: never blocks
  // Blocking requests that wait long on something else (a network
  // exchange) run apart from those that wait on the disk.
  bool waitsLong = false;
  // The requests that `streams` picks take their body through `open`
  // (see BodyOpener) instead of `handler`.
  RequestTest streams;
  BodyOpener open;
};

class Router {
 public:
  void Handle(std::string pattern, Handler handler, BlockingTest blocks = nullptr,
              bool waitsLong = false);
  // A route whose handler may answer later (see LaterHandler). `blocks`
  // and `waitsLong` say where the handler itself is called.
  void HandleLater(std::string pattern, LaterHandler handler, BlockingTest blocks = nullptr,
                   bool waitsLong = false);
  // A route whose requests that `blocks` picks go to `later`, called on the
  // pool, and the rest to `handler`, on the I/O thread.
  void Handle(std::string pattern, Handler handler, LaterHandler later, BlockingTest blocks);

  // A route whose requests that `streams` picks stream their body to a
  // sink that `open` makes; the rest go to `handler` as for Handle.
  void HandleStreamed(std::string pattern, Handler handler, BlockingTest blocks,
                      RequestTest streams, BodyOpener open);

  // Sets the check that every request passes before it is routed.
  void SetAdmission(Admission admission) { admission_ = std::move(admission); }
  // Whether `r` passes that check (always, when none is set); otherwise
  // `w` holds the refusal. The server asks on the request's head, before
  // any of its body is read: `r.body` is still empty. Runs on the I/O
  // thread: it must stay cheap.
  bool Admits(const Request& r, Response& w) const { return !admission_ || admission_(r, w); }

  struct Match {
    const Route* route = nullptr;  // the route, unless a redirect is due
    std::string redirect;          // the Location of a 307, when not empty
  };
  // The route for `r`, or the redirect that the path calls for. A request
  // that no pattern matches (possible only without a "/" route) has neither.
  Match Find(const Request& r) const;

 private:
  void add(std::string pattern, Route route);

  Admission admission_;
  std::unordered_map<std::string, Route> exact_;
  // Subtree patterns, longest first.
  std::map<std::string, Route, std::greater<>> subtrees_;
};

}  // namespace tarv::http

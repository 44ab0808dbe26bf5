/*
 * Routes a client's message to the handler added for its `type`, which runs on the thread that
 * called Receive, before Receive returns. The routes are read without a lock, which is why each On
 * has to come before the first Receive.
 */
#include "realtime/inbox.h"

#include <algorithm>

#include "json/reader.h"

namespace tarv::realtime {

namespace {

// A client's message is a small object: its payload is never a document.
constexpr int kMaxDepth = 32;

}  // namespace

void Inbox::On(std::string type, std::vector<std::string> kinds, Handler handler) {
  routes_.push_back({std::move(type), std::move(kinds), std::move(handler)});
}

bool Inbox::Receive(const Sender& sender, std::string_view text) const {
  auto message = json::Read(text, json::Mode::kExactlyOne, kMaxDepth);
  if (!message || !message.value().IsObject()) return false;
  const json::Value* type = message.value().Find("type");
  if (type == nullptr || !type->IsString()) return false;
  // The first route of the type decides. After two calls of On with one type the second handler is
  // not reached, even when only its `kinds` would admit the sender.
  const auto route = std::find_if(routes_.begin(), routes_.end(),
                                  [type](const Route& r) { return r.type == type->AsString(); });
  if (route == routes_.end() ||
      (!route->kinds.empty() &&
       std::find(route->kinds.begin(), route->kinds.end(), sender.kind) == route->kinds.end())) {
    return false;
  }
  const json::Value* payload = message.value().Find("payload");
  route->handler(sender, payload != nullptr ? *payload : json::Value());
  return true;
}

}  // namespace tarv::realtime

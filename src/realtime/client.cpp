/*
 * Reads the options in a WebSocket upgrade's query, and writes joined clients as the JSON object
 * that the presence messages carry. Parsing stops at the first member that fails, so a caller gets
 * either complete options or one error. Nothing is shared between calls.
 */
#include "realtime/client.h"

#include <charconv>
#include <cmath>

#include "realtime/client_name.h"

namespace tarv::realtime {

namespace {

// Tells an absent member from one with a broken escape, since QueryText gives nullopt for both.
// Names are compared undecoded, and one without "=" counts: "client&name=a" has both.
bool hasParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    if (parameter.substr(0, parameter.find('=')) == name) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

Result<ClientOptions> ParseClientOptions(std::string_view query) {
  ClientOptions options;
  for (const std::string_view member : {"heartbeat", "client", "name"}) {
    if (!hasParameter(query, member)) continue;
    auto value = QueryText(query, member);
    if (!value) return Error::New("the query's " + std::string(member) + " has a broken escape");
    options.extended = true;
    if (member == "client") {
      options.kind = CleanName(*value, kMaxKindCharacters);
    } else if (member == "name") {
      options.name = CleanName(*value, kMaxNameCharacters);
    } else {
      // The whole value must be the number: "1.5" gives 1500 ms, while "1.5s" leaves `end` short
      // of `last`. A NaN would pass both range comparisons, hence isfinite.
      double seconds = 0;
      const char* first = value->data();
      const char* last = first + value->size();
      const auto [end, ec] = std::from_chars(first, last, seconds);
      const double ms = seconds * 1000;
      if (value->empty() || ec != std::errc() || end != last || !std::isfinite(seconds) ||
          ms < static_cast<double>(kMinHeartbeat.count()) ||
          ms > static_cast<double>(kMaxHeartbeat.count())) {
        return Error::New("heartbeat must be a number of seconds from 1 to 60");
      }
      options.heartbeat = std::chrono::milliseconds(std::llround(ms));
    }
  }
  return options;
}

json::Value ClientsValue(const std::vector<ClientInfo>& clients) {
  json::Array list;
  list.reserve(clients.size());
  for (const ClientInfo& client : clients) {
    json::Object entry;
    entry.Set("address", client.address);
    entry.Set("id", client.id);
    entry.Set("joinedAt", client.joinedAt);
    entry.Set("kind", client.kind);
    entry.Set("name", client.name);
    if (client.rttMs) {
      entry.Set("rttMs", *client.rttMs);
    } else {
      entry.Set("rttMs", nullptr);
    }
    if (client.onAir) entry.Set("onAir", *client.onAir);
    list.push_back(std::move(entry));
  }
  json::Object out;
  out.Set("clients", std::move(list));
  return out;
}

}  // namespace tarv::realtime

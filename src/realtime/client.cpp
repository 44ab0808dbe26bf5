#include "realtime/client.h"

#include <charconv>
#include <cmath>

#include "http/path.h"
#include "json/utf8.h"

namespace tarv::realtime {

namespace {

// `text` as valid UTF-8 without control characters, at most `limit` bytes.
std::string labelOf(std::string_view text, std::size_t limit) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = json::utf8::SequenceLength(p, end);
    if (length == 0) {
      if (out.size() + 3 > limit) break;
      json::utf8::Append(out, 0xFFFD);
      ++p;
      continue;
    }
    if (out.size() + length > limit) break;
    if (length == 1 && (*p < 0x20 || *p == 0x7F)) {
      out += ' ';
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  return out;
}

// A query value as a form sends it: "+" is a space.
std::string formValue(std::string value) {
  for (char& ch : value) {
    if (ch == '+') ch = ' ';
  }
  return value;
}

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
    auto value = http::QueryValue(query, member);
    if (!value) return Error::New("the query's " + std::string(member) + " has a broken escape");
    options.extended = true;
    if (member == "client") {
      options.kind = labelOf(formValue(std::move(*value)), kMaxKindBytes);
    } else if (member == "name") {
      options.name = labelOf(formValue(std::move(*value)), kMaxNameBytes);
    } else {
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
    list.push_back(std::move(entry));
  }
  json::Object out;
  out.Set("clients", std::move(list));
  return out;
}

}  // namespace tarv::realtime

// The messages of OBS Studio's WebSocket protocol (obs-websocket 5, RPC
// version 1): what the link sends and how it reads what OBS sends. Text in,
// text out; no sockets here. Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tarv::broadcast {

// The WebSocket subprotocol that OBS speaks JSON under.
inline constexpr std::string_view kSubprotocol = "obswebsocket.json";
inline constexpr int kRpcVersion = 1;

// The op codes of the messages the link uses.
enum class Op : int {
  kHello = 0,
  kIdentify = 1,
  kIdentified = 2,
  kEvent = 5,
  kRequest = 6,
  kRequestResponse = 7,
};

// The event categories the link subscribes to: all the ordinary ones, and
// the inputs' active and showing state, which the tally follows.
inline constexpr std::uint32_t kEventsAll = 2047;
inline constexpr std::uint32_t kEventsInputActiveState = 1U << 17;
inline constexpr std::uint32_t kEventsInputShowState = 1U << 18;
inline constexpr std::uint32_t kEventSubscriptions =
    kEventsAll | kEventsInputActiveState | kEventsInputShowState;

// The close codes the link tells apart.
inline constexpr int kCloseAuthenticationFailed = 4009;
inline constexpr int kCloseUnsupportedRpcVersion = 4010;

// Request status codes.
inline constexpr int kStatusSuccess = 100;
inline constexpr int kStatusOutputRunning = 500;
inline constexpr int kStatusOutputNotRunning = 501;
inline constexpr int kStatusResourceNotFound = 600;

// The answer to the authentication challenge:
// base64(sha256(base64(sha256(password + salt)) + challenge)), over the
// UTF-8 bytes, salt and challenge taken as the texts they are.
std::string AuthenticationString(std::string_view password, std::string_view salt,
                                 std::string_view challenge);

// A message as it arrives: its op code and its `d`.
struct Message {
  int op = -1;
  json::Value data;
};
// The message in `text`; nothing when it is no JSON object with a numeric
// `op` and an object `d`.
std::optional<Message> ReadMessage(std::string_view text);

// What Hello asks for: the challenge and salt, when OBS wants a password.
struct Hello {
  std::optional<std::string> challenge;
  std::optional<std::string> salt;
  int rpcVersion = 0;
  std::string obsWebSocketVersion;
};
std::optional<Hello> ReadHello(const json::Value& data);

// Identify, with the authentication string when OBS asked for one.
std::string IdentifyText(const std::optional<std::string>& authentication,
                         std::uint32_t eventSubscriptions = kEventSubscriptions);

// A request: its type, its id and its data (an object, or null for none).
std::string RequestText(std::string_view requestType, std::string_view requestId,
                        const json::Value& requestData);

// The answer to a request.
struct Response {
  std::string requestType;
  std::string requestId;
  bool result = false;
  int code = 0;
  std::string comment;       // OBS's own words; often none
  json::Value responseData;  // an object; null when OBS sent none
};
std::optional<Response> ReadResponse(const json::Value& data);

struct Event {
  std::string eventType;
  json::Value eventData;  // an object; null when OBS sent none
};
std::optional<Event> ReadEvent(const json::Value& data);

// Reading members of OBS's objects: the value, or `otherwise` when the
// member is missing or of another kind.
std::string StringMember(const json::Value& object, std::string_view key,
                         std::string otherwise = {});
bool BoolMember(const json::Value& object, std::string_view key, bool otherwise = false);
double NumberMember(const json::Value& object, std::string_view key, double otherwise = 0);

}  // namespace tarv::broadcast

/*
 * Turns protocol text into small structs and back. An incoming text goes through ReadMessage
 * first, which checks the envelope; its data then goes to ReadHello, ReadResponse or ReadEvent,
 * and the op code tells which one fits. Outgoing texts are built as JSON objects and written
 * compactly by one helper. A member that a reader cannot do without makes it return nothing when
 * missing, and the others fall back to defaults.
 */
#include "broadcast/protocol.h"

#include <cmath>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sha256.h"
#include "util/base64.h"

namespace tarv::broadcast {

namespace {

std::string compact(const json::Value& value) {
  auto text = json::Write(value, json::Style::kCompact);
  // Only NaN or infinity fail, and no message holds a number of ours.
  return text ? std::move(text).value() : std::string("{}");
}

// Encodes the 32 raw digest bytes, not their hex form, which gives 44 characters.
std::string base64Sha256(std::string_view text) {
  const platform::Digest256 digest = platform::Sha256(text);
  return util::Base64(digest);
}

}  // namespace

std::string AuthenticationString(std::string_view password, std::string_view salt,
                                 std::string_view challenge) {
  std::string secret(password);
  secret += salt;
  std::string answer = base64Sha256(secret);
  // The challenge is joined to the base64 text, not to the digest's bytes: with a 44-character
  // challenge the second hash runs over 88 characters.
  answer += challenge;
  return base64Sha256(answer);
}

std::optional<Message> ReadMessage(std::string_view text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  if (!value || !value.value().IsObject()) return std::nullopt;
  const json::Value* op = value.value().Find("op");
  const json::Value* d = value.value().Find("d");
  if (op == nullptr || !op->IsNumber() || d == nullptr || !d->IsObject()) return std::nullopt;
  const double number = op->AsDouble();
  // Checked before the cast, which is undefined for a number too big for int: 7.0 passes as 7, 5.5
  // fails on the floor, 1e10 on the upper bound, and NaN because it never equals itself.
  if (number < 0 || number > 255 || std::floor(number) != number) return std::nullopt;
  return Message{static_cast<int>(number), *d};
}

std::optional<Hello> ReadHello(const json::Value& data) {
  if (!data.IsObject()) return std::nullopt;
  Hello hello;
  hello.rpcVersion = static_cast<int>(NumberMember(data, "rpcVersion"));
  hello.obsWebSocketVersion = StringMember(data, "obsWebSocketVersion");
  // No authentication object means no password is asked for, and both fields stay unset. One that
  // lacks its challenge or salt refuses the whole Hello, so a caller never sees one without the
  // other.
  if (const json::Value* auth = data.Find("authentication"); auth && auth->IsObject()) {
    const json::Value* challenge = auth->Find("challenge");
    const json::Value* salt = auth->Find("salt");
    if (challenge == nullptr || !challenge->IsString() || salt == nullptr || !salt->IsString()) {
      return std::nullopt;
    }
    hello.challenge = challenge->AsString();
    hello.salt = salt->AsString();
  }
  return hello;
}

std::string IdentifyText(const std::optional<std::string>& authentication,
                         std::uint32_t eventSubscriptions) {
  json::Object d = json::Object::FromMembers(
      {{"rpcVersion", kRpcVersion}, {"eventSubscriptions", std::int64_t{eventSubscriptions}}});
  if (authentication) d.Set("authentication", *authentication);
  return compact(json::Object::FromMembers(
      {{"op", static_cast<int>(Op::kIdentify)}, {"d", json::Value(std::move(d))}}));
}

std::string RequestText(std::string_view requestType, std::string_view requestId,
                        const json::Value& requestData) {
  json::Object d =
      json::Object::FromMembers({{"requestType", requestType}, {"requestId", requestId}});
  // Anything but an object leaves the member out altogether, rather than sending null.
  if (requestData.IsObject()) d.Set("requestData", requestData);
  return compact(json::Object::FromMembers(
      {{"op", static_cast<int>(Op::kRequest)}, {"d", json::Value(std::move(d))}}));
}

std::optional<Response> ReadResponse(const json::Value& data) {
  const json::Value* status = data.Find("requestStatus");
  const json::Value* id = data.Find("requestId");
  // Without its id an answer cannot be matched to its request, so it is dropped whole. A missing
  // result reads as false and a missing code as 0, so a thin answer does not look like success.
  if (status == nullptr || !status->IsObject() || id == nullptr || !id->IsString()) {
    return std::nullopt;
  }
  Response response;
  response.requestType = StringMember(data, "requestType");
  response.requestId = id->AsString();
  response.result = BoolMember(*status, "result");
  response.code = static_cast<int>(NumberMember(*status, "code"));
  response.comment = StringMember(*status, "comment");
  if (const json::Value* answer = data.Find("responseData"); answer && answer->IsObject()) {
    response.responseData = *answer;
  }
  return response;
}

std::optional<Event> ReadEvent(const json::Value& data) {
  const json::Value* type = data.Find("eventType");
  if (type == nullptr || !type->IsString()) return std::nullopt;
  Event event{type->AsString(), nullptr};
  // Data of another kind is left null, so a caller has just two cases to tell apart.
  if (const json::Value* eventData = data.Find("eventData"); eventData && eventData->IsObject()) {
    event.eventData = *eventData;
  }
  return event;
}

std::string StringMember(const json::Value& object, std::string_view key, std::string otherwise) {
  const json::Value* member = object.Find(key);
  return member && member->IsString() ? member->AsString() : std::move(otherwise);
}

bool BoolMember(const json::Value& object, std::string_view key, bool otherwise) {
  const json::Value* member = object.Find(key);
  return member && member->IsBool() ? member->AsBool() : otherwise;
}

double NumberMember(const json::Value& object, std::string_view key, double otherwise) {
  const json::Value* member = object.Find(key);
  return member && member->IsNumber() ? member->AsDouble() : otherwise;
}

}  // namespace tarv::broadcast

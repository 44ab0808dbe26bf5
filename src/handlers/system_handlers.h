// JSON responses, the root redirect and the health document.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "http/message.h"
#include "json/value.h"

namespace tarv::handlers {

// A JSON response: "Content-Type" "application/json; charset=utf-8",
// "Cache-Control" "no-store", and the compact text of `data` with a line
// feed as the body. A value JSON cannot hold is answered with 500.
void WriteJSON(http::Response& w, const json::Value& data);

// Writes `text`, JSON already in compact form, as WriteJSON does.
void WriteJSONText(http::Response& w, std::string text);

// The same for a text made once and sent by many answers: compact JSON that
// already ends with its line feed, shared as the body (see Response).
void WriteSharedJSONText(http::Response& w, std::shared_ptr<const std::string> text);

// "/" redirects to the controller page (302); every other path that no
// route takes is 404 "404 page not found".
void HandleRoot(const http::Request& r, http::Response& w);

// {"message":"TARV-Server is running","ok":true,"time":"<RFC 3339 local>"}.
void HandleHealth(const http::Request& r, http::Response& w);

// `t` as RFC 3339 local time to the second: 2025-03-01T14:05:09+09:00, or
// with "Z" where the local offset is zero.
std::string LocalRFC3339(std::time_t t);

}  // namespace tarv::handlers

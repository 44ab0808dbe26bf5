/*
 * Fills in JSON answers, the root redirect and the health document. HandleHealth builds an object
 * and passes it to WriteJSON, which encodes it and leaves the headers and the closing line feed to
 * WriteJSONText.
 */
#include "handlers/system_handlers.h"

#include <cstdlib>

#include "json/writer.h"
#include "platform/clock.h"

namespace tarv::handlers {

void WriteJSONText(http::Response& w, std::string text) {
  w.headers.Set("Content-Type", "application/json; charset=utf-8");
  w.headers.Set("Cache-Control", "no-store");
  text += '\n';
  w.body = std::move(text);
}

void WriteSharedJSONText(http::Response& w, std::shared_ptr<const std::string> text) {
  w.headers.Set("Content-Type", "application/json; charset=utf-8");
  w.headers.Set("Cache-Control", "no-store");
  w.body.clear();
  w.sharedBody = std::move(text);
}

void WriteJSON(http::Response& w, const json::Value& data) {
  // Encoded before w is touched, so a value that fails leaves no half-made answer under the 500.
  auto text = json::Write(data, json::Style::kCompact);
  if (!text) {
    http::WriteError(w, text.error().message(), 500);
    return;
  }
  WriteJSONText(w, std::move(text).value());
}

void HandleRoot(const http::Request& r, http::Response& w) {
  if (r.path == "/") {
    http::Redirect(r, w, "/controller/", 302);
    return;
  }
  http::WriteError(w, "404 page not found", 404);
}

std::string LocalRFC3339(std::time_t t) {
  const std::tm tm = platform::LocalTime(t);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // n leaves out the terminator; a four-digit year gives 19 characters, well within the buffer.
  std::string out(text, n);
  const long offset = platform::UtcOffsetSeconds(t);
  if (offset == 0) return out + "Z";
  // The sign is dropped here and written from offset below, so that division and remainder work on
  // a positive number: -12600 seconds gives 210 minutes, written as -03:30.
  const long minutes = std::labs(offset) / 60;
  auto twoDigits = [&](long v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  out += offset < 0 ? '-' : '+';
  twoDigits(minutes / 60);
  out += ':';
  twoDigits(minutes % 60);
  return out;
}

void HandleHealth(const http::Request&, http::Response& w) {
  json::Object health;
  health.Set("message", "TARV-Server is running");
  health.Set("ok", true);
  health.Set("time", LocalRFC3339(std::time(nullptr)));
  WriteJSON(w, json::Value(std::move(health)));
}

}  // namespace tarv::handlers

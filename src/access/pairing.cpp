/*
 * Serves the link that pairs a device and the two routes that show or replace the key. Each
 * factory returns a lambda that holds references, so the gate and the key store must outlive the
 * handlers. A guard that refuses has already written the answer, and the handler returns at once.
 * The key routes hand out links through writePairing; such a link comes back to HandlePair, which
 * has the gate check its key, sets the cookie and redirects.
 */
#include "access/pairing.h"

#include <chrono>

#include "handlers/system_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "json/value.h"
#include "network/lan.h"
#include "util/log.h"

namespace tarv::access {

namespace {

// A year: a paired device stays paired until the key is replaced.
constexpr std::string_view kCookieLifetime = "31536000";

// Whether `r` reads (GET or HEAD); otherwise answers 405.
bool allowReading(const http::Request& r, http::Response& w) {
  if (r.method == "GET" || r.method == "HEAD") return true;
  w.headers.Set("Allow", "GET, HEAD");
  http::WriteError(w, "Method Not Allowed", 405);
  return false;
}

// Returns true when it refused, the opposite sense to allowReading, which returns true to go on.
bool refuseOthers(Gate& gate, const http::Request& r, http::Response& w) {
  if (gate.IsThisMachine(r)) return false;
  http::WriteError(w, "Only the desk PC that runs TARV-Server may see or replace the pairing key.",
                   403);
  return true;
}

void writePairing(http::Response& w, const std::string& key, int serverPort) {
  // The key goes into the query as it is, since hex digits need no escaping.
  const std::string base =
      "http://" + network::GetLANIP() + ":" + std::to_string(serverPort) + "/pair?key=" + key;
  json::Object pairing;
  pairing.Set("controller", base + "&to=/controller/");
  pairing.Set("key", key);
  pairing.Set("overlay", base + "&to=/overlay/");
  handlers::WriteJSON(w, json::Value(std::move(pairing)));
}

}  // namespace

std::string PairingTarget(std::string_view to) {
  constexpr std::string_view kDefault = "/controller/";
  // The fixed beginnings keep the redirect on this server: "//host/" or a text with a scheme gets
  // the default, as does the empty text that HandlePair passes when `to` is missing.
  if (!to.starts_with("/controller/") && !to.starts_with("/overlay/")) {
    return std::string(kDefault);
  }
  for (char c : to) {
    // Holds for signed and unsigned char: a byte from 0x80 up is either negative, and so below '
    // ', or above 0x7f.
    if (c <= ' ' || c >= 0x7f || c == '\\') return std::string(kDefault);
  }
  return std::string(to);
}

http::Handler HandlePair(Gate& gate) {
  return [&gate](const http::Request& r, http::Response& w) {
    if (!allowReading(r, w)) return;
    const auto key = http::QueryValue(r.query, "key");
    std::chrono::seconds retryAfter{0};
    // A link without a key is answered as wrong without asking the gate, so it is not counted
    // against the device.
    const Gate::KeyCheck check = key ? gate.CheckKey(r, *key, retryAfter) : Gate::KeyCheck::kWrong;
    switch (check) {
      case Gate::KeyCheck::kCurrent: {
        const auto to = http::QueryValue(r.query, "to");
        w.headers.Add("Set-Cookie", std::string(kCookieName) + "=" + *key +
                                        "; Path=/; Max-Age=" + std::string(kCookieLifetime) +
                                        "; HttpOnly; SameSite=Strict");
        w.headers.Set("Cache-Control", "no-store");
        http::Redirect(r, w, PairingTarget(to ? *to : std::string_view()), 303);
        return;
      }
      case Gate::KeyCheck::kRefused:
        RefuseWrongKeys(w, retryAfter);
        return;
      case Gate::KeyCheck::kReplaced:
      case Gate::KeyCheck::kWrong:
        break;
    }
    http::WriteError(w,
                     "This pairing link is not valid (any more). Open the Access panel of the "
                     "controller on the desk PC and scan one of its QR codes again.",
                     401);
    AskForKey(w);
  };
}

http::Handler HandlePairing(Gate& gate, KeyStore& keys, int serverPort) {
  return [&gate, &keys, serverPort](const http::Request& r, http::Response& w) {
    // `||` stops at the first guard that refuses, so only one answer is written; another device
    // gets 403 whatever its method.
    if (refuseOthers(gate, r, w) || !allowReading(r, w)) return;
    writePairing(w, keys.Current(), serverPort);
  };
}

http::Handler HandlePairingReset(Gate& gate, KeyStore& keys, int serverPort) {
  return [&gate, &keys, serverPort](const http::Request& r, http::Response& w) {
    if (refuseOthers(gate, r, w)) return;
    if (!http::AllowOnly(r, w, "POST")) return;
    // Any page open in the desk PC's browser could post here: only our own.
    if (!http::SameOrigin(r)) {
      http::WriteError(w, "Forbidden", 403);
      return;
    }
    const std::uint64_t before = keys.generation();
    const Error e = keys.Replace();
    // Replace also returns an error when the new key is in use but not saved. An unchanged
    // generation means that no key was made and the old one still holds.
    if (keys.generation() == before) {
      log::Event("access: " + e.message());
      http::WriteError(w, e.message(), 500);
      return;
    }
    if (e) log::Event("access: " + e.message() + " (the new key holds until the server stops)");
    // Reached only once the key has changed, so a failed reset disconnects no device.
    gate.CloseReplaced();
    log::Event("access: pairing key replaced; every paired device must pair again");
    writePairing(w, keys.Current(), serverPort);
  };
}

}  // namespace tarv::access

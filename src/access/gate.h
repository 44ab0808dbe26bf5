// The gate in front of every route and the WebSocket upgrade: the Host rule,
// always, and in "paired" mode the pairing check for every device but this
// machine.
//
// The router calls Admit for each request on the I/O thread before routing.
// In "lan" and "local" mode, and for this machine's own requests, Admit
// reads the headers once and neither allocates nor locks. A request from
// another device in "paired" mode shows its key: the cookie that the
// pairing link set, an "Authorization: Bearer <key>" header, or the query
// member `key`. Refusals: 403 for a Host that is not allowed, 401 (with how
// to pair) for a device that is not paired, 429 for a device that sent too
// many wrong keys (see WrongKeyLimiter: pages of other sites are counted
// apart). Made once at start; any thread may call any member.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/host_rule.h"
#include "access/key_store.h"
#include "access/limiter.h"
#include "access/settings.h"
#include "http/message.h"

namespace tarv::access {

// The cookie that a pairing link sets.
inline constexpr std::string_view kCookieName = "tarv_pairing";

// Whether the address text (as Request::remoteAddress holds it) is a
// loopback address: 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(std::string_view address);

// Who made `r`, as its browser tells: a page of another site when
// "Sec-Fetch-Site" says "cross-site" or "same-site" (another origin of the
// same site, such as another port of this host), or, from a browser that
// sends no such header, when an "Origin" that is not this server's comes.
// A request with neither is from the device itself: its user, a program or
// an old browser.
Source SourceOf(const http::Request& r);

class Gate {
 public:
  Gate(Mode mode, AllowedHosts hosts, KeyStore& keys);

  Mode mode() const { return mode_; }

  // Whether `r` may go on to its route; otherwise `w` holds the refusal.
  bool Admit(const http::Request& r, http::Response& w);

  // Whether `r` comes from this machine: from a loopback address, over a
  // connection whose two ends are equal, or from one of the machine's own
  // interface addresses (read again at most every few seconds).
  bool IsThisMachine(const http::Request& r);

  // The "/ws" route's handler, made to remember the WebSockets that it
  // opens for a device admitted by its key, for CloseReplaced.
  http::Handler TrackUpgrades(http::Handler handler);

  // Closes every WebSocket that a device opened with a key replaced since.
  // Called after KeyStore::Replace.
  void CloseReplaced();

  enum class KeyCheck { kCurrent, kReplaced, kWrong, kRefused };
  // Checks a key that `r`'s device shows outside the headers (a pairing
  // link): refused while its device is held back, otherwise compared;
  // a wrong key is counted against the device (see WrongKeyLimiter).
  // `retryAfter` is set for kRefused.
  KeyCheck CheckKey(const http::Request& r, std::string_view key, std::chrono::seconds& retryAfter);

 private:
  bool admitPaired(const http::Request& r, http::Response& w);
  bool isOwnAddress(std::string_view address);
  // Counts a wrong key; logs when it reaches the limit.
  void countWrong(std::string_view address, Source source, WrongKeyLimiter::Clock::time_point now);
  void track(const std::shared_ptr<http::WebSocketPeer>& peer, std::uint64_t generation);

  const Mode mode_;
  const AllowedHosts hosts_;
  KeyStore& keys_;
  WrongKeyLimiter limiter_;

  std::mutex addressesMu_;  // guards the two members below
  std::chrono::steady_clock::time_point addressesRead_{};
  std::vector<std::array<std::uint8_t, 16>> ownAddresses_;  // IPv4 in IPv4-mapped form

  std::mutex peersMu_;  // guards peers_
  std::vector<std::weak_ptr<http::WebSocketPeer>> peers_;
};

// The answer to a request whose Host is not allowed: 403 and a plain text
// that names the setting to add the name to.
void RefuseHost(http::Response& w, std::string_view host);

// The answer to a device that sent too many wrong keys: 429, with the
// seconds until its keys count again.
void RefuseWrongKeys(http::Response& w, std::chrono::seconds left);

// Says, on a refusal, how a key is shown: as a bearer token.
void AskForKey(http::Response& w);

}  // namespace tarv::access

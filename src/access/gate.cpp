/*
 * Decides whether an HTTP request may go on to the server's handlers, and keeps hold of the
 * WebSockets that paired devices open. Admit checks the Host header first; in paired mode it then
 * passes this machine, the pairing paths and requests with the current key, and answers the others
 * with 401 or 429. Admit and CheckKey share one limiter, so wrong keys count together whichever
 * way they come in. TrackUpgrades wraps a handler to remember the sockets of other devices, and
 * CloseReplaced closes them once the key store has moved to a new generation. The address list and
 * the socket list each have their own mutex.
 */
#include "access/gate.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "http/path.h"
#include "http/websocket.h"
#include "platform/interfaces.h"
#include "util/log.h"

namespace tarv::access {

namespace {

using Clock = WrongKeyLimiter::Clock;

// How long the machine's own address list is used before it is read again.
constexpr auto kAddressesFor = std::chrono::seconds(5);

// The paths that an unpaired device may reach: the pairing link, and the
// pairing routes, which answer every other device themselves.
bool pairingPath(std::string_view path) {
  // Whole paths only: "/pair/" or "/api/pairing/other" needs a key like any other path.
  return path == "/pair" || path == "/api/pairing" || path == "/api/pairing/reset";
}

// The IPv4-mapped IPv6 form of the four bytes at `v4`.
std::array<std::uint8_t, 16> mapped(const std::uint8_t* v4) {
  std::array<std::uint8_t, 16> out{};
  out[10] = 0xff;
  out[11] = 0xff;
  std::copy(v4, v4 + 4, out.begin() + 12);
  return out;
}

// Whether `r` comes from this machine by what its connection shows alone:
// loopback, or the same address at both ends.
bool fromOwnEnd(const http::Request& r) {
  // Without the test for empty, two unknown addresses would compare equal and pass as this
  // machine. A connection between two different addresses of this machine is not recognised here;
  // isOwnAddress finds it.
  return IsLoopbackAddress(r.remoteAddress) ||
         (!r.remoteAddress.empty() && r.remoteAddress == r.localAddress);
}

// The address as 16 bytes, IPv4 in its IPv4-mapped form; a zone is dropped.
std::optional<std::array<std::uint8_t, 16>> addressBytes(std::string_view text) {
  // IPv4 is tried first; for the rest, "fe80::1%eth0" is parsed as "fe80::1". Text that is neither
  // kind gives no value.
  if (auto v4 = ParseIPv4(text)) return mapped(v4->data());
  if (const auto percent = text.find('%'); percent != std::string_view::npos) {
    text = text.substr(0, percent);
  }
  return ParseIPv6(text);
}

// The keys that a request shows, in its headers and its query.
struct Shown {
  std::vector<std::string_view> keys;
  std::optional<std::string> queryKey;
  bool cookie = false;  // one came in the pairing cookie
};

// Collects every key instead of stopping at the first, so an outdated cookie does not hide a good
// key in another place.
Shown shownKeys(const http::Request& r) {
  Shown shown;
  for (const auto& [name, value] : r.headers) {
    if (http::EqualsIgnoreCase(name, "Cookie")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view pair = http::TrimOWS(rest.substr(0, semicolon));
        // The last pair needs its own case: npos + 1 wraps to 0, and the loop would start over on
        // the same text for ever.
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos ||
            http::TrimOWS(pair.substr(0, equals)) != kCookieName) {
          continue;
        }
        // Cut at the first '=', so a key that itself contains '=' stays whole.
        shown.keys.push_back(http::TrimOWS(pair.substr(equals + 1)));
        shown.cookie = true;
      }
    } else if (http::EqualsIgnoreCase(name, "Authorization") &&
               http::StartsWithIgnoreCase(value, "Bearer ")) {
      // 7 is the length of "Bearer "; further spaces before the key are trimmed.
      shown.keys.push_back(http::TrimOWS(std::string_view(value).substr(7)));
    }
  }
  shown.queryKey = http::QueryValue(r.query, "key");
  if (shown.queryKey) shown.keys.push_back(*shown.queryKey);
  return shown;
}

bool wantsPage(const http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return false;
  const std::string* accept = r.headers.Get("Accept");
  return accept != nullptr && accept->find("text/html") != std::string::npos;
}

constexpr std::string_view kHowToPairText =
    "This device is not paired with TARV-Server. Pair it from the Access panel of the "
    "controller on the desk PC: scan one of its QR codes or open one of its pairing links on "
    "this device. Button panels and scripts send the pairing key as \"Authorization: Bearer "
    "<key>\" or as the query member key=<key>.";

// The styles are inline and no other file is named, since an unpaired device's request for one
// would be refused too.
constexpr std::string_view kHowToPairPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pairing needed - TARV-Server</title>
<style>
body{margin:0;min-height:100vh;display:grid;place-items:center;background:#14161b;color:#e8eaf0;font:16px/1.5 system-ui,sans-serif}
main{max-width:34rem;padding:2rem}
h1{font-size:1.4rem;margin:0 0 1rem}
p{margin:0 0 .8rem;color:#b9bfcc}
</style>
</head>
<body>
<main>
<h1>This device is not paired with TARV-Server</h1>
<p>On the desk PC, open the controller's <b>Access</b> panel, then scan one of its QR codes with this device or open one of its pairing links here.</p>
<p lang="ja">この端末は TARV-Server とペアリングされていません。デスクの PC でコントローラーの<b>アクセス</b>パネルを開き、この端末で QR コードを読み取るか、ペアリング用のリンクを開いてください。</p>
</main>
</body>
</html>
)";

void unpaired(const http::Request& r, http::Response& w, bool clearCookie) {
  if (wantsPage(r)) {
    // Drops whatever the response held before, so the headers below have to be set after this.
    w = http::Response();
    w.status = 401;
    w.headers.Set("Content-Type", "text/html; charset=utf-8");
    w.headers.Set("X-Content-Type-Options", "nosniff");
    w.body = kHowToPairPage;
  } else {
    http::WriteError(w, kHowToPairText, 401);
  }
  AskForKey(w);
  // Keeps a cache from showing the refusal again once the device is paired.
  w.headers.Set("Cache-Control", "no-store");
  // Max-Age=0 deletes the cookie, but only if name and path match those it was set with.
  if (clearCookie) {
    // A key that no longer counts: the browser forgets it, and stops showing it.
    w.headers.Add("Set-Cookie",
                  std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  }
}

}  // namespace

void RefuseWrongKeys(http::Response& w, std::chrono::seconds left) {
  const std::string seconds = std::to_string(left.count());
  http::WriteError(
      w, "Too many wrong pairing keys from this device: try again in " + seconds + " seconds.",
      429);
  w.headers.Set("Retry-After", seconds);
  w.headers.Set("Cache-Control", "no-store");
}

void AskForKey(http::Response& w) {
  // HTTP requires this header on a 401. The Bearer scheme does not make browsers open a password
  // prompt, as Basic would.
  w.headers.Set("WWW-Authenticate", "Bearer realm=\"TARV-Server\"");
}

Source SourceOf(const http::Request& r) {
  // Browsers set this header themselves and page scripts cannot change it, so it is preferred when
  // present. "same-origin" and "none" (a typed address, a bookmark) count as the device;
  // "same-site" does not, as it can be another port or subdomain. Clients that do not send it are
  // judged by SameOrigin.
  if (const std::string* site = r.headers.Get("Sec-Fetch-Site")) {
    const std::string_view value = http::TrimOWS(*site);
    return http::EqualsIgnoreCase(value, "cross-site") || http::EqualsIgnoreCase(value, "same-site")
               ? Source::kOtherSite
               : Source::kDevice;
  }
  return http::SameOrigin(r) ? Source::kDevice : Source::kOtherSite;
}

bool IsLoopbackAddress(std::string_view address) {
  return address.starts_with("127.") || address == "::1";
}

void RefuseHost(http::Response& w, std::string_view host) {
  // The name comes from the request, so the answer repeats at most 200 bytes of it.
  std::string shown(host.substr(0, 200));
  std::string name = shown;
  // The suggested entry goes without the port: "desk:8080" gives "desk". A bracketed IPv6 address
  // is left alone, since its last colon may be part of the address.
  if (!name.empty() && name.front() != '[') {
    if (const auto colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
  }
  http::WriteError(w,
                   "The host name \"" + shown +
                       "\" is not allowed. To reach TARV-Server under this name, add \"" + name +
                       "\" to server.allowedHosts in data/json/app-config.json and restart it.",
                   403);
}

Gate::Gate(Mode mode, AllowedHosts hosts, KeyStore& keys)
    : mode_(mode), hosts_(std::move(hosts)), keys_(keys) {}

bool Gate::Admit(const http::Request& r, http::Response& w) {
  const std::string* host = nullptr;
  // Walks all headers because a second Host header is refused even if it repeats an allowed name.
  // The check covers this machine too: a browser here sends the name it was given, whatever
  // address that resolved to.
  for (const auto& [name, value] : r.headers) {
    if (!http::EqualsIgnoreCase(name, "Host")) continue;
    if (host != nullptr || !IsAllowedHost(value, hosts_)) {
      RefuseHost(w, value);
      return false;
    }
    host = &value;
  }
  // Only the cheap tests come first. isOwnAddress takes a lock and may read the interfaces, so
  // admitPaired asks it only when the answer depends on it.
  if (mode_ != Mode::kPaired || fromOwnEnd(r) || pairingPath(r.path)) return true;
  return admitPaired(r, w);
}

bool Gate::admitPaired(const http::Request& r, http::Response& w) {
  const auto now = Clock::now();
  const Shown shown = shownKeys(r);
  bool wrong = false;
  bool replaced = false;
  bool current = false;
  // One current key is enough: an old cookie beside a good Bearer key is admitted, and the old one
  // is not counted as wrong.
  for (std::string_view key : shown.keys) {
    switch (keys_.Check(key)) {
      case KeyStore::Match::kCurrent:
        current = true;
        break;
      case KeyStore::Match::kReplaced:
        replaced = true;
        break;
      case KeyStore::Match::kWrong:
        wrong = true;
        break;
    }
  }
  const Source source = SourceOf(r);
  // A request without a key is no guess, so even a device that is held back gets the 401 with its
  // pairing help instead of a 429.
  if (!shown.keys.empty()) {
    // Held back: every key counts as a guess, the right one too.
    if (const auto left = limiter_.Refused(r.remoteAddress, source, now);
        left > Clock::duration::zero()) {
      if (isOwnAddress(r.remoteAddress)) return true;
      // Rounded up, so that 0.2 seconds left is told as 1 and the device does not come back too
      // early.
      RefuseWrongKeys(w, std::chrono::ceil<std::chrono::seconds>(left));
      return false;
    }
  }
  if (current) return true;
  // Stands before the counting, so a wrong key sent from this machine is not held against its
  // address.
  if (isOwnAddress(r.remoteAddress)) return true;
  // Counts once per request, however many of its keys are wrong. A replaced key is not counted, as
  // it was valid once.
  if (wrong) countWrong(r.remoteAddress, source, now);
  unpaired(r, w, shown.cookie && (wrong || replaced));
  return false;
}

Gate::KeyCheck Gate::CheckKey(const http::Request& r, std::string_view key,
                              std::chrono::seconds& retryAfter) {
  const auto now = Clock::now();
  const Source source = SourceOf(r);
  // Asked before the key is looked at: while the source is held back, the right key is refused as
  // well. retryAfter is written only in this case.
  if (const auto left = limiter_.Refused(r.remoteAddress, source, now);
      left > Clock::duration::zero()) {
    retryAfter = std::chrono::ceil<std::chrono::seconds>(left);
    return KeyCheck::kRefused;
  }
  switch (keys_.Check(key)) {
    case KeyStore::Match::kCurrent:
      return KeyCheck::kCurrent;
    case KeyStore::Match::kReplaced:
      return KeyCheck::kReplaced;
    case KeyStore::Match::kWrong:
      break;
  }
  countWrong(r.remoteAddress, source, now);
  return KeyCheck::kWrong;
}

void Gate::countWrong(std::string_view address, Source source, Clock::time_point now) {
  // The call itself records the wrong key, so it has to run each time; its result only decides
  // about the log line.
  if (limiter_.Wrong(address, source, now)) {
    const std::string device = DeviceOf(address);
    log::Event("access: " + std::to_string(WrongKeyLimiter::kMaxWrong) +
               " wrong pairing keys from " + device +
               (source == Source::kOtherSite ? " through pages of other sites" : "") +
               " within a minute; " + (source == Source::kOtherSite ? "such keys" : "its keys") +
               " are refused for the rest of the minute");
  }
}

bool Gate::IsThisMachine(const http::Request& r) {
  return fromOwnEnd(r) || isOwnAddress(r.remoteAddress);
}

bool Gate::isOwnAddress(std::string_view address) {
  const auto bytes = addressBytes(address);
  if (!bytes) return false;
  // Held during the reading as well, so that threads arriving together do not each read the
  // interfaces.
  std::lock_guard lock(addressesMu_);
  const auto now = std::chrono::steady_clock::now();
  // The zero time means "not read yet" and needs its own test: on systems where the steady clock
  // starts at boot, it could seem less than five seconds old just after a start.
  if (addressesRead_ == std::chrono::steady_clock::time_point{} ||
      now - addressesRead_ >= kAddressesFor) {
    // The time is set and the list emptied before the reading, so a failure leaves no own
    // addresses and is not retried for five seconds.
    addressesRead_ = now;
    ownAddresses_.clear();
    if (auto list = platform::InterfaceAddresses()) {
      for (const auto& entry : list.value()) {
        if (entry.ip.size() == 4) {
          ownAddresses_.push_back(mapped(entry.ip.data()));
        } else if (entry.ip.size() == 16) {
          std::array<std::uint8_t, 16> own{};
          std::copy(entry.ip.begin(), entry.ip.end(), own.begin());
          ownAddresses_.push_back(own);
        }
      }
    }
  }
  for (const auto& own : ownAddresses_) {
    if (own == *bytes) return true;
  }
  return false;
}

http::Handler Gate::TrackUpgrades(http::Handler handler) {
  // The handler keeps a pointer to this gate, and so do the open callbacks it installs; the gate
  // must outlive both.
  return [this, handler = std::move(handler)](const http::Request& r, http::Response& w) {
    handler(r, w);
    // This machine's sockets are left out because they are admitted without a key, so a new key
    // does not concern them.
    if (!w.upgrade || mode_ != Mode::kPaired || IsThisMachine(r)) return;
    // Works on a copy, because the handler may hand out the same upgrade object for several
    // connections.
    auto upgrade = std::make_shared<http::WebSocketUpgrade>(*w.upgrade);
    // The generation is noted now, while the socket opens later; track compares the two to notice
    // a key replaced in between.
    upgrade->open = [this, generation = keys_.generation(), open = std::move(upgrade->open)](
                        const std::shared_ptr<http::WebSocketPeer>& peer) {
      if (open) open(peer);
      track(peer, generation);
    };
    w.upgrade = std::move(upgrade);
  };
}

void Gate::track(const std::shared_ptr<http::WebSocketPeer>& peer, std::uint64_t generation) {
  {
    std::lock_guard lock(peersMu_);
    // Compared under the lock that CloseReplaced takes. If the key changes before CloseReplaced
    // runs, a socket is either in the list by then or sees the new generation here and is closed.
    // Noted at 4 and now 5, it is closed.
    if (generation == keys_.generation()) {
      // Ended sockets do not sign off, so their entries are cleared whenever one is added;
      // otherwise the list would keep growing.
      std::erase_if(peers_, [](const auto& p) { return p.expired(); });
      peers_.push_back(peer);
      return;
    }
  }
  // Its key was replaced while it opened.
  peer->Close();
}

// Call it after the key store has its new generation. It closes every tracked socket without
// comparing generations.
void Gate::CloseReplaced() {
  std::vector<std::weak_ptr<http::WebSocketPeer>> peers;
  {
    std::lock_guard lock(peersMu_);
    // Taking the list out lets Close run without the lock, so a slow or re-entrant Close cannot
    // block track.
    peers.swap(peers_);
  }
  for (const auto& weak : peers) {
    // The list holds weak pointers and does not keep sessions alive; one that has already ended is
    // skipped.
    if (auto peer = weak.lock()) peer->Close();
  }
}

}  // namespace tarv::access

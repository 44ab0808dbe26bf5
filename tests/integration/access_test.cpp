// Who may use the server: the Host rule in every mode, "paired" mode with a
// real second device (a network namespace), and "local" mode's loopback-only
// listening sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "json/reader.h"
#include "network/lan.h"
#include "other_device.h"
#include "platform/host_name.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Writes an application config with the port that the server takes and the
// access members `members` (JSON text, without braces, may be empty).
int configure(ServerProcess& server, const std::string& members) {
  const int port = server.UseFreePort();
  WriteFile(server.data("json/app-config.json"), "{\"server\":{\"port\":" + std::to_string(port) +
                                                     (members.empty() ? "" : ",") + members + "}}");
  server.SkipUpdateCheck();
  return port;
}

// Waits for the banner, which follows the "listening" line.
std::string banner(ServerProcess& server) {
  for (int i = 0; i < 500 && server.Stdout().find("Press Ctrl+C") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.Stdout();
}

// A file for the file routes: /fonts/probe.txt.
void addFile(ServerProcess& server) {
  std::filesystem::create_directories(server.data("fonts"));
  WriteFile(server.data("fonts/probe.txt"), "probe");
}

// The status of a raw request's answer, 0 when there is none.
int statusOf(const std::string& answer) {
  std::smatch m;
  static const std::regex status(R"(^HTTP/1\.[01] (\d{3}) )");
  return std::regex_search(answer, m, status) ? std::stoi(m[1]) : 0;
}

constexpr const char* kUpgradeHeaders =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

HeaderList upgradeHeaders() {
  return {{"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
}

TEST(Access, HostRuleOnEveryKindOfRequest) {
  ServerProcess server;
  const int port = configure(server, R"("allowedHosts":["desk.example",7,""])");
  addFile(server);
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  // Each bad member of the list is named once; the good one still counts.
  EXPECT_THAT(server.Stderr(), HasSubstr("server.allowedHosts[1]"));
  EXPECT_THAT(server.Stderr(), HasSubstr("server.allowedHosts[2]"));

  const std::string p = std::to_string(port);
  const std::string machine = platform::ThisMachineName().host;
  struct Row {
    std::string host;  // "<none>": no Host line at all, as HTTP/1.0 allows
    bool allowed;
  };
  std::vector<Row> rows = {
      {"127.0.0.1:" + p, true},
      {"[::1]:" + p, true},
      {"localhost", true},
      {"LocalHost:" + p, true},
      {"foo.localhost:" + p, true},
      {"desk.example:" + p, true},
      {"<none>", true},
      {"evil.example", false},
      {"evil.example:" + p, false},
      {"127.0.0.1.evil.example:" + p, false},
      {"localhost.evil.example", false},
      {"", false},
      {"junk junk", false},
      {"127.0.0.1:99999", false},
      {"127.0.0.1:" + p + "x", false},
      {"::1", false},
      {"[::1", false},
  };
  if (!machine.empty()) rows.push_back({machine + ":" + p, true});

  struct Kind {
    const char* name;
    std::string request;  // up to the Host line
    std::string rest;     // after it
    int served;
  };
  const Kind kinds[] = {
      {"document PUT", "PUT /api/config/overlay HTTP/1.1\r\n",
       "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"x\":1}\n\n", 200},
      {"GET", "GET /api/state HTTP/1.1\r\n", "\r\n", 200},
      {"file", "GET /fonts/probe.txt HTTP/1.1\r\n", "\r\n", 200},
      {"upgrade", "GET /ws HTTP/1.1\r\n", std::string(kUpgradeHeaders) + "\r\n", 101},
  };
  for (const auto& kind : kinds) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(kind.name) + " with Host \"" + row.host + "\"");
      std::string request = kind.request;
      if (row.host != "<none>") request += "Host: " + row.host + "\r\n";
      request += "Connection: close\r\n" + kind.rest;
      const std::string answer = Exchange(port, request, std::chrono::milliseconds(1500));
      if (row.allowed) {
        EXPECT_EQ(statusOf(answer), kind.served) << answer.substr(0, 300);
      } else {
        EXPECT_EQ(statusOf(answer), 403) << answer.substr(0, 300);
        EXPECT_THAT(answer, HasSubstr("server.allowedHosts"));
        EXPECT_THAT(answer, HasSubstr("text/plain; charset=utf-8"));
      }
    }
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Access, UnknownModeFallsBackToLanWithOneWarning) {
  ServerProcess server;
  const int port = configure(server, R"("access":"everyone")");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  const std::string log = server.Stderr();
  EXPECT_THAT(log, HasSubstr("Invalid server.access in app-config.json (\"everyone\")"));
  EXPECT_EQ(log.find("server.access"), log.rfind("server.access"));
  // Kept as it is in the document.
  EXPECT_THAT(Fetch(port, "GET", "/api/config/app").body, HasSubstr("\"access\":\"everyone\""));
  // Outside "paired" mode the key file is made only when the key is asked for.
  EXPECT_FALSE(std::filesystem::exists(server.data("pairing.key")));
  const HttpResult r = Fetch(port, "GET", "/api/pairing");
  EXPECT_EQ(r.status, 200);
  const std::string key = ReadFile(server.data("pairing.key"));
  ASSERT_EQ(key.size(), 33u);
  EXPECT_THAT(r.body, HasSubstr("\"key\":\"" + key.substr(0, 32) + "\""));
  EXPECT_EQ(server.Stop(), 0);
}

// The pairing document, asked by this machine.
struct Pairing {
  std::string key;
  std::string controller;
  std::string overlay;
};

Pairing pairing(int port, std::string_view method = "GET",
                std::string_view target = "/api/pairing") {
  const HttpResult r = Fetch(port, method, target);
  EXPECT_EQ(r.status, 200) << r.body;
  auto value = json::Read(r.body, json::Mode::kExactlyOne);
  if (!value || !value.value().IsObject()) {
    ADD_FAILURE() << "no pairing document: " << r.body;
    return {};
  }
  const auto text = [&](const char* name) {
    const json::Value* v = value.value().Find(name);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
  };
  return {text("key"), text("controller"), text("overlay")};
}

// The part of a URL after its authority.
std::string pathOf(const std::string& url) {
  const auto start = url.find('/', url.find("//") + 2);
  return start == std::string::npos ? url : url.substr(start);
}

TEST(Access, PairedModeWithAnotherDevice) {
  OtherDevice device;
  if (!device.why().empty()) GTEST_SKIP() << device.why();
  ServerProcess server;
  const int port = configure(server, R"("access":"paired")");
  addFile(server);
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  EXPECT_THAT(banner(server), HasSubstr("LAN access : paired devices only"));

  struct Request {
    const char* name;
    const char* method;
    std::string target;
    HeaderList headers;
    std::string body;
    int served;
  };
  const std::vector<Request> requests = {
      {"GET", "GET", "/api/state", {}, "", 200},
      {"PUT",
       "PUT",
       "/api/config/overlay",
       {{"Content-Type", "application/json"}},
       "{\"x\":1}",
       200},
      {"PATCH",
       "PATCH",
       "/api/state",
       {{"Content-Type", "application/merge-patch+json"}},
       "{\"pScore1\":3}",
       200},
      {"add", "POST", "/api/state/add?path=/stingerRequestId", {}, "", 200},
      {"file", "GET", "/fonts/probe.txt", {}, "", 200},
      {"asset", "PUT", "/api/assets/csv/probe.csv", {}, "name\nA\n", 201},
      {"upgrade", "GET", "/ws", upgradeHeaders(), "", 101},
  };
  auto withKey = [](Request r, std::pair<std::string, std::string> header) {
    r.headers.push_back(std::move(header));
    return r;
  };

  // Not paired: each refused, with how to pair.
  for (const auto& r : requests) {
    SCOPED_TRACE(std::string("unpaired ") + r.name);
    const HttpResult got = device.Fetch(port, r.method, r.target, r.headers, r.body);
    EXPECT_EQ(got.status, 401);
    EXPECT_THAT(got.body, HasSubstr("not paired"));
    EXPECT_EQ(got.header("WWW-Authenticate"), "Bearer realm=\"TARV-Server\"");
  }
  const HttpResult page = device.Fetch(port, "GET", "/controller/", {{"Accept", "text/html,*/*"}});
  EXPECT_EQ(page.status, 401);
  EXPECT_THAT(page.header("Content-Type"), StartsWith("text/html"));
  EXPECT_THAT(page.body, HasSubstr("Access"));
  // The pairing routes answer this machine only, paired or not.
  EXPECT_EQ(device.Fetch(port, "GET", "/api/pairing").status, 403);
  EXPECT_EQ(device.Fetch(port, "POST", "/api/pairing/reset").status, 403);

  // This machine is served as ever, and gets the pairing links.
  EXPECT_EQ(Fetch(port, "GET", "/api/state").status, 200);
  const Pairing first = pairing(port);
  ASSERT_EQ(first.key.size(), 32u);
  const std::string at = "http://" + network::GetLANIP() + ":" + std::to_string(port);
  EXPECT_EQ(first.controller, at + "/pair?key=" + first.key + "&to=/controller/");
  EXPECT_EQ(first.overlay, at + "/pair?key=" + first.key + "&to=/overlay/");
  // The key is in no log.
  EXPECT_EQ(server.Stderr().find(first.key), std::string::npos);
  EXPECT_EQ(server.Stdout().find(first.key), std::string::npos);

  // The pairing link: a cookie, and on to the page.
  const HttpResult paired = device.Fetch(port, "GET", pathOf(first.controller));
  EXPECT_EQ(paired.status, 303);
  EXPECT_EQ(paired.header("Location"), "/controller/");
  const std::string cookie = paired.header("Set-Cookie");
  EXPECT_THAT(cookie, StartsWith("tarv_pairing=" + first.key + ";"));
  EXPECT_THAT(cookie, HasSubstr("; HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("; SameSite=Strict"));
  EXPECT_EQ(device.Fetch(port, "GET", "/pair?key=" + first.key + "&to=//evil.example/")
                .header("Location"),
            "/controller/");
  EXPECT_EQ(
      device.Fetch(port, "GET", "/pair?key=" + first.key + "&to=/overlay/?x=1").header("Location"),
      "/overlay/?x=1");

  const std::pair<std::string, std::string> byCookie{"Cookie",
                                                     "other=1; tarv_pairing=" + first.key};
  for (const auto& r : requests) {
    SCOPED_TRACE(std::string("by cookie ") + r.name);
    const Request keyed = withKey(r, byCookie);
    EXPECT_EQ(device.Fetch(port, keyed.method, keyed.target, keyed.headers, keyed.body).status,
              r.served);
  }
  for (const auto& r : {requests[0], requests[3]}) {
    SCOPED_TRACE(std::string("by Bearer key ") + r.name);
    const Request keyed = withKey(r, {"Authorization", "Bearer " + first.key});
    EXPECT_EQ(device.Fetch(port, keyed.method, keyed.target, keyed.headers, keyed.body).status,
              r.served);
    SCOPED_TRACE("by query key");
    const std::string target =
        r.target + (r.target.find('?') == std::string::npos ? "?" : "&") + "key=" + first.key;
    EXPECT_EQ(device.Fetch(port, r.method, target, r.headers, r.body).status, r.served);
  }

  // A WebSocket of the paired device, closed when every device is unpaired.
  WsClient ws = device.Run([&] { return WsClient(port, {byCookie}); });
  for (int i = 0; i < 4; ++i) ws.Read();
  const Pairing second = pairing(port, "POST", "/api/pairing/reset");
  EXPECT_EQ(second.key.size(), 32u);
  EXPECT_NE(second.key, first.key);
  EXPECT_EQ(pairing(port).key, second.key);
  EXPECT_TRUE(ws.EndsWithin(std::chrono::seconds(5)));
  EXPECT_EQ(ReadFile(server.data("pairing.key")), second.key + "\n");
  // The old cookie no longer counts, and the browser is told to drop it.
  const HttpResult stale = device.Fetch(port, "GET", "/api/state", {byCookie});
  EXPECT_EQ(stale.status, 401);
  EXPECT_THAT(stale.header("Set-Cookie"), HasSubstr("Max-Age=0"));

  // Wrong keys: five are answered 401, then the address is held back for the
  // rest of the minute, the right key included; the log says so once.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("wrong key " + std::to_string(i + 1));
    EXPECT_EQ(device
                  .Fetch(port, "GET", "/api/state",
                         {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}})
                  .status,
              401);
  }
  const HttpResult held =
      device.Fetch(port, "GET", "/api/state", {{"Authorization", "Bearer " + second.key}});
  EXPECT_EQ(held.status, 429);
  EXPECT_GT(std::stoi(held.header("Retry-After")), 0);
  EXPECT_EQ(device.Fetch(port, "GET", pathOf(second.controller)).status, 429);
  EXPECT_EQ(device.Fetch(port, "GET", "/api/state?key=nonsense").status, 429);
  const std::string log = server.Stderr();
  const std::string line = "wrong pairing keys from " + device.address();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  // This machine is not slowed by them.
  EXPECT_EQ(Fetch(port, "GET", "/api/state").status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Access, WrongKeysCountPerDeviceAndNotForPagesOfOtherSites) {
  OtherDevice device;
  if (!device.why().empty()) GTEST_SKIP() << device.why();
  const std::string server6 = device.AddIPv6(3);
  ASSERT_NE(server6, "") << "the pair took no IPv6 addresses";
  ServerProcess server;
  const int port = configure(server, R"("access":"paired")");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  const std::string key = pairing(port).key;
  const std::string link = "/pair?key=" + key + "&to=/controller/";
  const std::string bad = "/pair?key=0123456789abcdef0123456789abcdef";

  // A page of another site in the tablet's browser: six images with a wrong
  // key, as a browser sends them, then one old browser's cross-origin form.
  // Each is refused, none counts against the tablet.
  const HeaderList image = {
      {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    EXPECT_THAT(device.Fetch(port, "GET", bad, image).status, ::testing::AnyOf(401, 429));
  }
  EXPECT_THAT(device.Fetch(port, "GET", bad, {{"Origin", "http://evil.example"}}).status,
              ::testing::AnyOf(401, 429));
  // The tablet's user opens the pairing link (scanned: "none") and is paired.
  EXPECT_EQ(device.Fetch(port, "GET", link, {{"Sec-Fetch-Site", "none"}}).status, 303);
  EXPECT_EQ(device.Fetch(port, "GET", link).status, 303);
  // The other-site budget is held back all the same: such pages cannot guess on.
  EXPECT_EQ(device.Fetch(port, "GET", link, image).status, 429);

  // One device over rotating IPv6 addresses of one /64: one budget.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("IPv6 wrong key " + std::to_string(i + 1));
    ASSERT_NE(device.SendFromIPv6(2 + i % 2), "");
    EXPECT_EQ(device.Run([&] {
      ConnectTo(server6);
      return Fetch(port, "GET", bad).status;
    }),
              401);
  }
  ASSERT_NE(device.SendFromIPv6(4), "");
  EXPECT_EQ(device.Run([&] {
    ConnectTo(server6);
    return Fetch(port, "GET", link).status;
  }),
            429);
  const std::string log = server.Stderr();
  // The server's end is "<prefix>:0::1", the /64 "<prefix>::/64".
  EXPECT_THAT(log, HasSubstr("wrong pairing keys from " + server6.substr(0, server6.size() - 5) +
                             "::/64 within a minute"));
  EXPECT_THAT(log, HasSubstr("wrong pairing keys from " + device.address() +
                             " through pages of other sites within a minute"));
  // The tablet's own IPv4 budget was never touched.
  EXPECT_EQ(device.Fetch(port, "GET", link).status, 303);
  EXPECT_EQ(server.Stop(), 0);
}

// The TCP sockets that listen on `port`, as the kernel lists them: their
// local addresses in the kernel's hex form.
std::vector<std::string> listeningOn(int port) {
  std::vector<std::string> out;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state == "0A" && local.substr(colon + 1) == portHex)
        out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

TEST(Access, LocalModeListensOnLoopbackOnly) {
  ServerProcess server;
  const int port = configure(server, R"("access":"local")");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  EXPECT_THAT(banner(server), HasSubstr("LAN access : off"));

  const std::vector<std::string> sockets = listeningOn(port);
  ASSERT_FALSE(sockets.empty());
  for (const auto& local : sockets) {
    SCOPED_TRACE(local);
    EXPECT_TRUE(local == "0100007F" || local == "00000000000000000000000001000000");
  }
  EXPECT_EQ(Fetch(port, "GET", "/api/health").status, 200);
  if (std::ifstream("/proc/net/if_inet6").good()) {
    ConnectTo("::1");
    EXPECT_EQ(Fetch(port, "GET", "/api/health").status, 200);
    ConnectTo("127.0.0.1");
  }
  const std::string ip = network::GetLANIP();
  if (ip != network::kLoopbackIP) {
    ConnectTo(ip);
    EXPECT_FALSE(CanConnect(port));
    ConnectTo("127.0.0.1");
  }
  const HttpResult info = Fetch(port, "GET", "/api/access-info");
  EXPECT_THAT(info.body, HasSubstr("\"access\":\"local\""));
  EXPECT_THAT(info.body, HasSubstr("\"lanAccess\":false"));
  EXPECT_THAT(info.body, HasSubstr("LAN access is off"));
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarv::testing

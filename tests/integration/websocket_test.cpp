// The WebSocket side of the real binary, and its shutdown on a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "client.h"
#include "json/reader.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Gives the "type" of a message. Text that isn't a single JSON value, or has no such member, gives
// a marker that equals no type, so that the caller's comparison fails and prints it where a null
// pointer would have ended the whole test program.
std::string typeOf(const std::string& message) {
  auto value = json::Read(message, json::Mode::kExactlyOne);
  if (!value.ok() || value.value().Find("type") == nullptr) return "<bad message>";
  return value.value().Find("type")->AsString();
}

// Takes the four documents that a joining client is sent and gives their types in the order of
// arrival. Tests that ignore the result call it to get these out of the way, so that the next Read
// returns the first broadcast.
std::vector<std::string> initialTypes(WsClient& client) {
  std::vector<std::string> types;
  for (int i = 0; i < 4; ++i) types.push_back(typeOf(client.Read()));
  return types;
}

// Each case runs twice: with broadcasts written in io_uring batches (where
// the system has io_uring) and one socket at a time.
class WebSocket : public ::testing::TestWithParam<bool> {
 protected:
  // Starts the server with its default limits. GoogleTest skips the test body when the assertion
  // in start fails here.
  void SetUp() override { start({}); }
  // Picks a fresh port on each call, so a test may stop the server and call this again with other
  // limits. Clients must be made after it, from the new port_. The map is taken by value because
  // the send mode is added to it.
  void start(std::map<std::string, std::string> env) {
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
    // Only the one-by-one case sets the variable. The batched case leaves the choice to the
    // server, so it also passes on a system without io_uring.
    if (!GetParam()) env["TARV_NO_IO_URING"] = "1";
    ASSERT_TRUE(server_.StartServing(env)) << server_.Stderr();
  }
  // GoogleTest makes a new fixture for each test and parameter, so no case sees the documents or
  // clients of another.
  ServerProcess server_;
  int port_ = 0;
};

// The suffix makes a case selectable by name, for instance
// Sends/WebSocket.RefusedUpgrades/OneByOne.
INSTANTIATE_TEST_SUITE_P(Sends, WebSocket, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Batched" : "OneByOne";
                         });

// The initial four may come in any order, hence the unordered match; the updates after them are
// checked client by client.
TEST_P(WebSocket, JoinersGetFourDocumentsThenEveryUpdate) {
  std::vector<WsClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(port_);
    EXPECT_THAT(initialTypes(clients.back()),
                UnorderedElementsAre("state:init", "config:app:init", "config:controller:init",
                                     "config:overlay:init"));
  }
  // The body is chosen to differ from its broadcast form: the members are out of order, 1.0
  // becomes 1, and the "<" becomes an escape.
  const HttpResult put = Fetch(port_, "PUT", "/api/tarv", {}, R"({"b":[1.0],"a":"<"})");
  ASSERT_EQ(put.status, 200);
  for (auto& client : clients) {
    const std::string message = client.Read();
    // MatchesRegex must match the whole message, and the raw string holds a real line break before
    // its end, so the closing newline is required too. Thirteen digits are the length of a
    // present-day Unix time in milliseconds.
    EXPECT_THAT(
        message,
        MatchesRegex(
            R"(\{"payload":\{"a":"\\u003c","b":\[1\]\},"type":"state:update","updatedAt":[0-9]{13}\}
)"));
  }
  // The next message being this update also shows that the PUT before it was broadcast once to
  // each client, not twice.
  Fetch(port_, "PUT", "/api/config/app", {}, "[]");
  for (auto& client : clients) EXPECT_EQ(typeOf(client.Read()), "config:app:update");
}

// The PUT comes before the client connects, so null can reach it only as the stored document. The
// payload member must be there with the value null, not left out.
TEST_P(WebSocket, InitialMessageCarriesTheStoredDocument) {
  Fetch(port_, "PUT", "/api/config/overlay", {}, "null");
  WsClient client(port_);
  // The check inside the loop runs only if the overlay message comes at all; without this flag a
  // missing message would pass unnoticed.
  bool seen = false;
  for (int i = 0; i < 4; ++i) {
    const std::string message = client.Read();
    if (typeOf(message) == "config:overlay:init") {
      seen = true;
      EXPECT_THAT(message,
                  StartsWith(R"({"payload":null,"type":"config:overlay:init","updatedAt":)"));
    }
  }
  EXPECT_TRUE(seen);
}

// Sends the requests as raw text, since the exact status line, headers and body of each refusal
// matter. Apart from the plain GET, which asks for no upgrade, each row is a good upgrade request
// with one thing wrong, so the status can be put down to that one thing.
TEST_P(WebSocket, RefusedUpgrades) {
  // Base64 of sixteen bytes, the length that the protocol asks for; the "abc" of the last row is
  // too short.
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  // The "other port" row names the server's own address with port 1: an origin includes its port,
  // so this is a different one.
  const struct {
    const char* name;
    std::string request;
    const char* status;
    const char* body;
  } cases[] = {
      {"plain GET", "GET /ws HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "Bad Request\n"},
      {"POST", "POST /ws HTTP/1.1\r\n" + host + upgrade + key + "Content-Length: 0\r\n\r\n",
       "405 Method Not Allowed", "Method Not Allowed\n"},
      {"other origin",
       "GET /ws HTTP/1.1\r\n" + host + upgrade + key + "Origin: http://evil.example\r\n\r\n",
       "403 Forbidden", "Forbidden\n"},
      {"other port",
       "GET /ws HTTP/1.1\r\n" + host + upgrade + key + "Origin: http://127.0.0.1:1\r\n\r\n",
       "403 Forbidden", "Forbidden\n"},
      {"bad key", "GET /ws HTTP/1.1\r\n" + host + upgrade + "Sec-WebSocket-Key: abc\r\n\r\n",
       "400 Bad Request", "Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = Exchange(port_, c.request, std::chrono::milliseconds(500));
    EXPECT_THAT(raw, StartsWith(std::string("HTTP/1.1 ") + c.status + "\r\n"));
    // Every refusal names the supported version, whatever its cause. HasSubstr heeds case, so the
    // spelling "Websocket" is pinned as well.
    EXPECT_THAT(raw, HasSubstr("\r\nSec-Websocket-Version: 13\r\n"));
    EXPECT_THAT(raw, HasSubstr("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_THAT(raw, HasSubstr("\r\nX-Content-Type-Options: nosniff\r\n"));
    // The blank line and the body must be the last bytes received, so a second response or any
    // trailing text fails here.
    EXPECT_TRUE(raw.ends_with(std::string("\r\n\r\n") + c.body)) << raw;
  }
}

// The request strains the parser where it must be lenient: a query after the path, a host in
// capitals beside an origin in small letters, and Upgrade as the second word of Connection. It
// also offers an extension and a subprotocol, and the answer must take up neither.
TEST_P(WebSocket, AcceptedUpgradeAnswersWithThreeHeadersOnly) {
  const std::string raw =
      Exchange(port_,
               "GET /ws?x=1 HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(port_) +
                   "\r\nOrigin: http://localhost:" + std::to_string(port_) +
                   "\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                   "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Extensions: "
                   "permessage-deflate\r\nSec-WebSocket-Protocol: chat\r\n\r\n",
               std::chrono::milliseconds(500));
  // The blank line at the end of the prefix closes the head, so a fourth header would fail the
  // match. Only a prefix is compared because frames with the first documents may follow. The
  // accept value is a hash of the key and a constant of the protocol, so it is the same for this
  // key on every run.
  EXPECT_THAT(raw, StartsWith("HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

TEST_P(WebSocket, ClientMessagesAreDiscardedAndControlFramesAnswered) {
  WsClient talker(port_);
  WsClient listener(port_);
  initialTypes(talker);
  initialTypes(listener);
  // Looks just like a state broadcast. If it were passed on, the next type that the listener reads
  // would be state:update and not that of the PUT below.
  talker.Write(R"({"type":"state:update","payload":{"evil":true}})");
  talker.Ping("are you there");
  // Nothing came back for the message, and nothing reached the others: the
  // next message each sees is the broadcast of a PUT. The pong comes
  // before the broadcast of a PUT made after it was sent.
  for (int round = 0; round < 3 && talker.LastPong() == "<no pong>"; ++round) {
    // Each PUT gives both clients one message to read, so the wait for the pong never hangs on a
    // silent connection. Three rounds without a pong fail the check after the loop.
    Fetch(port_, "PUT", "/api/config/overlay", {}, "{}");
    EXPECT_EQ(typeOf(talker.Read()), "config:overlay:update");
    EXPECT_EQ(typeOf(listener.Read()), "config:overlay:update");
  }
  EXPECT_EQ(talker.LastPong(), "are you there");
  // 4000 is in the range left to applications, so a server that answered with a fixed status such
  // as 1000, and didn't repeat the client's, would fail.
  EXPECT_EQ(talker.Close(4000), 4000);
}

// Three kinds of client join while the stored request id is 5. Reports of a cover are then sent by
// the overlay and the preview, and only the overlay's first report of the current id may reach the
// controller, both for id 5 and, after the id is raised, for id 6.
TEST_P(WebSocket, AnOverlaysCoverPointReachesTheControllersOncePerPlayback) {
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, R"({"stingerRequestId":5})").status, 200);
  WsClient overlay(port_, {}, "/ws?client=overlay&heartbeat=60");
  WsClient preview(port_, {}, "/ws?client=preview");
  WsClient controller(port_, {}, "/ws?client=controller");
  for (WsClient* client : {&overlay, &preview, &controller}) initialTypes(*client);
  // The fifth message to the overlay, after its four documents, carries the id that the server
  // gave this client; the report must name its sender by it.
  const auto heartbeat = json::Read(overlay.Read(), json::Mode::kExactlyOne);
  ASSERT_TRUE(heartbeat.ok());
  const double overlayId = heartbeat.value().Find("payload")->Find("id")->AsDouble();

  // What the controller hears of the reports of one playback: the reports
  // of both clients have been read once their pongs are back.
  int fences = 0;
  // Pings each sender, then makes PUTs until every pong is back, and counts them. The controller
  // is read until it has seen as many overlay updates as there were PUTs, and the covers found on
  // the way are returned. With one PUT, for example, it reads up to the first overlay update and
  // no further, so it never waits for a message that isn't coming.
  auto coversHeard = [&](std::vector<WsClient*> senders) {
    // A new text for each call, so that the pong to "fence 1" can't be taken for the one to "fence
    // 2".
    const std::string fence = "fence " + std::to_string(++fences);
    for (WsClient* sender : senders) sender->Ping(fence);
    int puts = 0;
    for (WsClient* sender : senders) {
      // The limit of 20 is shared by all senders. It ends the loop when a pong never comes, and
      // the check below then fails.
      while (sender->LastPong() != fence && puts < 20) {
        Fetch(port_, "PUT", "/api/config/overlay", {}, "{}");
        ++puts;
        // All senders read every broadcast, even one whose own pong is already back; otherwise its
        // unread updates would be taken for later messages.
        for (WsClient* reader : senders) EXPECT_EQ(typeOf(reader->Read()), "config:overlay:update");
      }
      EXPECT_EQ(sender->LastPong(), fence);
    }
    std::vector<json::Value> covers;
    // The count rises only on an overlay update, so covers and other messages are read without
    // using up the expected number.
    for (int seen = 0; seen < puts;) {
      auto message = json::Read(controller.Read(), json::Mode::kExactlyOne);
      EXPECT_TRUE(message.ok());
      if (!message.ok()) break;
      const std::string& type = message.value().Find("type")->AsString();
      if (type == "config:overlay:update") ++seen;
      if (type == "stinger:covered") covers.push_back(*message.value().Find("payload"));
    }
    return covers;
  };

  const std::string cover = R"({"type":"stinger:cover","payload":{"requestId":5}})";
  // Taken before the first report is written, on the same machine as the server, so it is a lower
  // bound for the time in the report.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  preview.Write(cover);  // not an overlay
  overlay.Write("{not json");
  // Three messages without effect: the right id as a string, the id of another playback, and a
  // document change, which a client can't make this way.
  overlay.Write(R"({"type":"stinger:cover","payload":{"requestId":"5"}})");
  overlay.Write(R"({"type":"stinger:cover","payload":{"requestId":4}})");
  overlay.Write(R"({"type":"state:update","payload":{"stingerRequestId":9}})");
  // Two equal reports of the current id must give a single message.
  overlay.Write(cover);
  overlay.Write(cover);
  // The preview is fenced too, so its report has been read by now and would show up if it counted.
  const auto first = coversHeard({&overlay, &preview});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Find("requestId")->AsDouble(), 5);
  EXPECT_EQ(first[0].Find("client")->AsDouble(), overlayId);
  EXPECT_GE(first[0].Find("at")->AsDouble(), static_cast<double>(before));
  // Nothing the overlay sent changed the show.
  EXPECT_THAT(Fetch(port_, "GET", "/api/state").body, HasSubstr(R"("stingerRequestId":5)"));

  // The next playback is reported anew; the one before it no more.
  ASSERT_EQ(Fetch(port_, "POST", "/api/state/add?path=/stingerRequestId").status, 200);
  // Raising the id from 5 to 6 was itself broadcast. Both senders must take that message off
  // first, since coversHeard expects nothing but overlay updates from them; the controller
  // needn't, as other types are skipped there.
  EXPECT_EQ(typeOf(overlay.Read()), "state:update");
  EXPECT_EQ(typeOf(preview.Read()), "state:update");
  overlay.Write(R"({"type":"stinger:cover","payload":{"requestId":6}})");
  overlay.Write(cover);
  overlay.Write(R"({"type":"stinger:cover","payload":{"requestId":6}})");
  const auto second = coversHeard({&overlay, &preview});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Find("requestId")->AsDouble(), 6);
}

TEST_P(WebSocket, AClientThatStopsReadingIsDroppedAndHoldsUpNobody) {
  WsClient stalled(port_);  // never reads again
  WsClient reader(port_);
  initialTypes(reader);
  // Twenty documents of a megabyte: more than the socket buffers and the
  // stalled client's queue can hold.
  const std::string big = "{\"pad\":\"" + std::string(1024 * 1024, 'x') + "\"}";
  for (int i = 0; i < 20; ++i) {
    // The reader keeps up with each PUT, so its own queue stays short. If the stalled client held
    // up the broadcasts, this is where the test would show it.
    ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, big).status, 200);
    EXPECT_EQ(typeOf(reader.Read()), "state:update");
  }
  EXPECT_TRUE(stalled.EndsWithin(std::chrono::seconds(10)));
  Fetch(port_, "PUT", "/api/state", {}, "{}");
  EXPECT_EQ(typeOf(reader.Read()), "state:update");
}

TEST_P(WebSocket, ClientsThatReadLateGetEveryUpdateWholeAndInOrder) {
  // The last client reads only after the others have read and checked all
  // of theirs, which on a slow machine takes longer than a write may take
  // by default; and nobody answers pings meanwhile. This server waits.
  ASSERT_EQ(server_.Stop(), 0);
  // One hour for a write and ten minutes between pings, far more than the test takes. The restart
  // also changes port_, which the clients below use.
  start({{"TARV_WRITE_TIME_LIMIT_MS", "3600000"}, {"TARV_PING_INTERVAL_MS", "600000"}});
  // Messages larger than the sockets hold: the broadcasts fill each
  // connection, so most are written in part at once and finished later,
  // while further ones queue behind them.
  std::vector<WsClient> clients;
  // The first documents are read before any PUT, so the first message left for each client is
  // update 0.
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back(port_);
    initialTypes(clients.back());
  }
  // Twenty updates of 300 KiB come to about 6 MB for each client.
  const std::string pad(300 * 1024, 'x');
  constexpr int kPuts = 20;
  for (int n = 0; n < kPuts; ++n) {
    const std::string body = "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}";
    ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, body).status, 200);
  }
  for (auto& client : clients) {
    for (int n = 0; n < kPuts; ++n) {
      const std::string message = client.Read();
      auto value = json::Read(message, json::Mode::kExactlyOne);
      ASSERT_TRUE(value.ok()) << "update " << n << " arrived broken";
      const json::Value* payload = value.value().Find("payload");
      ASSERT_NE(payload, nullptr);
      // The number is compared with the loop's own count, so a lost, doubled or swapped update
      // fails at once.
      EXPECT_EQ(payload->Find("n")->AsDouble(), n);
      EXPECT_EQ(payload->Find("pad")->AsString().size(), pad.size());
    }
  }
}

TEST_P(WebSocket, OversizedClientMessageClosesWith1009) {
  RawConnection raw(port_);
  raw.Send(
      "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  // Equality is demanded of the bytes read at the end, so this first Receive must also take the
  // documents that follow the handshake, not just its head.
  EXPECT_THAT(raw.Receive(std::chrono::milliseconds(300)),
              StartsWith("HTTP/1.1 101 Switching Protocols\r\n"));
  // A masked text frame that announces a megabyte; its payload never comes.
  raw.Send(
      std::string("\x81\xFF\x00\x00\x00\x00\x00\x10\x00\x00"
                  "abcd",
                  14));
  // The close frame with status 1009.
  EXPECT_EQ(raw.Receive(std::chrono::milliseconds(2000)), std::string("\x88\x02\x03\xF1", 4));
}

TEST_P(WebSocket, InterruptClosesClientsThenStopsWithStatusZero) {
  WsClient overlay(port_);
  WsClient controller(port_);
  initialTypes(overlay);
  initialTypes(controller);

  server_.Signal(SIGINT);
  // The clients' connections end without a close frame from the server.
  EXPECT_TRUE(overlay.EndsWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(controller.EndsWithin(std::chrono::seconds(5)));
  // Zero stands for no close frame received.
  EXPECT_EQ(controller.ServerCloseCode(), 0);
  server_.Signal(SIGINT);  // a second interrupt changes nothing
  EXPECT_EQ(server_.WaitForExit(), 0);
  EXPECT_THAT(server_.Stderr(), HasSubstr(" TARV-Server shutting down...\n"));
  EXPECT_THAT(server_.Stderr(), HasSubstr(" TARV-Server stopped\n"));
  EXPECT_FALSE(CanConnect(port_));
}

// The body is seven bytes long: four go out before the signal and the last three, ":1}", only
// after the listener has closed. The request is thus surely unfinished during the shutdown.
TEST_P(WebSocket, TerminateLetsARequestInFlightFinish) {
  // A PUT whose body is still coming when SIGTERM arrives is served whole.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
  // An answered request first: the server has taken the connection.
  boost::asio::write(
      socket,
      boost::asio::buffer(std::string("GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  char buffer[1024];
  boost::system::error_code ec;
  ASSERT_THAT(std::string(buffer, socket.read_some(boost::asio::buffer(buffer), ec)),
              StartsWith("HTTP/1.1 200 OK\r\n"));
  boost::asio::write(
      socket,
      boost::asio::buffer(std::string(
          "PUT /api/state HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n\r\n{\"a\"")));
  // Gives the server time to read the head, so that the signal finds a request begun and not an
  // idle connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_.Signal(SIGTERM);
  ASSERT_TRUE(server_.WaitForStderr("TARV-Server shutting down..."));
  // The listener closes right after that line, while the PUT is still open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Polls because the log line comes slightly before the listener closes; after two seconds the
  // check below fails.
  while (CanConnect(port_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(CanConnect(port_));
  boost::asio::write(socket, boost::asio::buffer(std::string(":1}")));
  const size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
  EXPECT_THAT(std::string(buffer, n), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(std::string(buffer, n), HasSubstr("Connection: close\r\n"));
  EXPECT_EQ(server_.WaitForExit(), 0);
  // Read only after the process has ended, when the save must be complete. The stored form is
  // indented by two spaces and has no final newline.
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), "{\n  \"a\": 1\n}");
  EXPECT_THAT(server_.Stderr(), HasSubstr(" TARV-Server stopped\n"));
}

// Doesn't use the fixture, whose SetUp demands a server that comes up.
TEST(Listening, PortInUseEndsStartWithOneLine) {
  boost::asio::io_context ioc;
  // Port 0 lets the system pick a free port, and the acceptor holds it until the test ends.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::tcp::v4(), 0});
  const int port = taken.local_endpoint().port();
  ServerProcess server;
  std::filesystem::create_directories(server.root() / "data" / "json");
  WriteFile(server.root() / "data" / "json" / "app-config.json",
            "{\"server\":{\"port\":" + std::to_string(port) + "}}");
  server.Start();
  EXPECT_EQ(server.WaitForExit(), 1);
  // The pattern must match all of stderr, so any second line fails.
  EXPECT_THAT(server.Stderr(),
              MatchesRegex("[0-9/]{10} [0-9:]{8} listen tcp :" + std::to_string(port) +
                           ": bind: Address already in use\n"));
  EXPECT_EQ(server.Stdout(), "");
}

}  // namespace
}  // namespace tarv::testing

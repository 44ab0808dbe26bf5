// What a client may hold of the server: the access decision on a request's
// head, the time limits of reading a request, and the share of connections
// of another device (a network namespace), beside this machine's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "other_device.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

int configure(ServerProcess& server, const std::string& access) {
  const int port = server.UseFreePort();
  WriteFile(server.data("json/app-config.json"),
            "{\"server\":{\"port\":" + std::to_string(port) + ",\"access\":\"" + access + "\"}}");
  server.SkipUpdateCheck();
  return port;
}

int statusOf(const std::string& answer) {
  std::smatch m;
  static const std::regex status(R"(^HTTP/1\.[01] (\d{3}) )");
  return std::regex_search(answer, m, status) ? std::stoi(m[1]) : 0;
}

// The head of an upload of `length` bytes to the state.
std::string uploadHead(const std::string& host, std::size_t length, bool expectContinue) {
  return "PUT /api/state HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         (expectContinue ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n";
}

constexpr std::size_t kMiB = 1024 * 1024;

TEST(Limits, PairedModeRefusesAnotherDeviceOnItsHeadWithoutWaitingForTheBody) {
  OtherDevice device;
  if (!device.why().empty()) GTEST_SKIP() << device.why();
  ServerProcess server;
  const int port = configure(server, "paired");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  const std::string host = device.serverAddress() + ":" + std::to_string(port);

  // Announced bodies, none of them sent: the refusal comes at once, never
  // "100 Continue", and the connection ends.
  for (const bool expectContinue : {true, false}) {
    SCOPED_TRACE(expectContinue ? "with Expect: 100-continue" : "without Expect");
    auto connection = device.Run([&] { return std::make_unique<RawConnection>(port); });
    connection->Send(uploadHead(host, 16 * kMiB, expectContinue));
    const std::string answer = connection->Receive(std::chrono::seconds(5));
    EXPECT_EQ(statusOf(answer), 401) << answer.substr(0, 200);
    EXPECT_THAT(answer, HasSubstr("not paired"));
    EXPECT_TRUE(connection->Ended());
  }

  // Stalled uploads that have sent part of their bodies: the server keeps
  // none of it. Each announces 16 MiB and sends 6 MiB of it, the rest never.
  const std::size_t before = server.ResidentBytes();
  ASSERT_GT(before, 0u);
  constexpr int kUploads = 20;
  const std::string part(6 * kMiB, ' ');
  std::vector<std::unique_ptr<RawConnection>> uploads;
  device.Run([&] {
    for (int i = 0; i < kUploads; ++i) {
      uploads.push_back(std::make_unique<RawConnection>(port));
      uploads.back()->Send(uploadHead(host, 16 * kMiB, false));
      uploads.back()->Send(part);  // ends early when the server closes
    }
  });
  const std::size_t during = server.ResidentBytes();
  EXPECT_LT(during, before + kUploads * 16 * kMiB / 4)
      << "resident memory grew from " << before / kMiB << " to " << during / kMiB << " MiB";
  for (auto& upload : uploads) {
    SCOPED_TRACE("a stalled upload");
    EXPECT_EQ(statusOf(upload->Receive(std::chrono::seconds(5))), 401);
    EXPECT_TRUE(upload->Ended());
  }
  // This machine is served as ever, its body read.
  EXPECT_EQ(Fetch(port, "PUT", "/api/state", {{"Content-Type", "application/json"}}, "{}").status,
            200);
  EXPECT_EQ(server.Stop(), 0);
}

// Waits until the server closes `connection`, or `limit` passes without a
// byte; returns what came.
std::string untilClosed(RawConnection& connection,
                        std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return connection.Receive(limit);
}

TEST(Limits, HalfSentHeadsStalledBodiesAndIdleConnectionsAreClosed) {
  ServerProcess server;
  const int port = configure(server, "lan");
  ASSERT_TRUE(server.StartServing({{"TARV_HEAD_LIMIT_MS", "1000"},
                                   {"TARV_BODY_STALL_MS", "1000"},
                                   {"TARV_IDLE_LIMIT_MS", "4000"}}))
      << server.Stderr();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  struct Row {
    const char* name;
    std::string sent;
    int status;  // 0: closed without an answer
  };
  const Row rows[] = {
      {"nothing sent", "", 0},
      {"half a head", "GET /api/health HTTP/1.1\r\n" + host, 408},
      {"half a body",
       "PUT /api/config/overlay HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"x\":",
       408},
      {"half a chunked body",
       "PUT /api/config/overlay HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"x\":",
       408},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawConnection connection(port);
    connection.Send(row.sent);
    const std::string answer = untilClosed(connection);
    EXPECT_TRUE(connection.Ended());
    EXPECT_EQ(statusOf(answer), row.status) << answer.substr(0, 200);
    if (row.status == 408) {
      EXPECT_THAT(answer, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
    }
  }

  {
    SCOPED_TRACE("a head trickled a byte at a time, each well within the limit");
    RawConnection connection(port);
    const std::string head = "GET /api/health HTTP/1.1\r\n" + host + "\r\n";
    std::string answer;
    for (std::size_t i = 0; i < head.size() && !connection.Ended(); ++i) {
      connection.Send(head.substr(i, 1));
      answer += connection.Receive(std::chrono::milliseconds(200));
    }
    answer += untilClosed(connection);
    EXPECT_TRUE(connection.Ended());
    EXPECT_EQ(statusOf(answer), 408) << answer.substr(0, 200);
  }

  {
    SCOPED_TRACE("a keep-alive connection left idle after its answers");
    RawConnection connection(port);
    const std::string get = "GET /api/health HTTP/1.1\r\n" + host + "\r\n";
    connection.Send(get);
    EXPECT_EQ(statusOf(connection.Receive(std::chrono::milliseconds(1000))), 200);
    // Used again within the idle limit, it serves.
    connection.Send(get);
    EXPECT_EQ(statusOf(connection.Receive(std::chrono::milliseconds(1000))), 200);
    EXPECT_FALSE(connection.Ended());
    EXPECT_EQ(untilClosed(connection), "");
    EXPECT_TRUE(connection.Ended());
  }
  // Ordinary endings: no word in the event log.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_THAT(server.Stderr(), Not(HasSubstr("rror")));
}

// A body over its limit is refused on the head, before a byte of it is
// sent, also to a client that does not ask first. What the client then
// sends is read and dropped for a while, so that one that sends its whole
// body before it reads gets the answer, and no longer: the connection ends.
TEST(Limits, BodiesOverTheirLimitAreRefusedOnTheHeadAndThenForgotten) {
  ServerProcess server;
  const int port = configure(server, "lan");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string piece(kMiB, 'x');

  const struct {
    const char* name;
    const char* target;
    std::uint64_t announced;
    const char* says;
  } cases[] = {
      {"an asset over its kind's limit", "/api/assets/csv/big.csv", 5 * kMiB, "at most 4 MB"},
      {"an asset that announces more than is ever read", "/api/assets/csv/big.csv",
       std::uint64_t{1} << 40, "at most 4 MB"},
      {"a document over the body limit", "/api/state", 17 * kMiB, "Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = std::string("PUT ") + c.target + " HTTP/1.1\r\n" + host +
                             "Content-Length: " + std::to_string(c.announced) + "\r\n\r\n";
    {
      SCOPED_TRACE("waiting for the answer before the body");
      RawConnection connection(port);
      connection.Send(head);
      const std::string answer = connection.Receive(std::chrono::seconds(10));
      EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
      EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
      EXPECT_THAT(answer, HasSubstr(c.says));
      // Sending on after the answer: the server stops reading and closes
      // long before this much has gone.
      std::uint64_t sent = 0;
      while (sent < 1024 * kMiB && connection.SendWithin(piece, std::chrono::seconds(30))) {
        sent += piece.size();
      }
      EXPECT_LT(sent, 1024 * kMiB);
    }
    if (c.announced <= 64 * kMiB) {
      SCOPED_TRACE("sending the whole body before reading");
      RawConnection connection(port);
      std::string whole = head;
      whole.append(c.announced, 'x');
      EXPECT_TRUE(connection.SendWithin(whole, std::chrono::seconds(30)));
      const std::string answer = untilClosed(connection);
      EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
      EXPECT_THAT(answer, HasSubstr(c.says));
      EXPECT_TRUE(connection.Ended());
    }
  }
  {
    SCOPED_TRACE("trickling on after the answer");
    RawConnection connection(port);
    connection.Send("PUT /api/assets/csv/big.csv HTTP/1.1\r\n" + host +
                    "Content-Length: " + std::to_string(64 * kMiB) + "\r\n\r\n");
    EXPECT_EQ(statusOf(connection.Receive(std::chrono::seconds(10))), 413);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool open = true;
    while (open && std::chrono::steady_clock::now() < guard) {
      open = connection.SendWithin(std::string(1024, 'x'), std::chrono::seconds(30));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(open) << "the connection is still open";
  }
  EXPECT_FALSE(std::filesystem::exists(server.data("csv/big.csv")));
  // The server serves on.
  EXPECT_EQ(Fetch(port, "PUT", "/api/state", {{"Content-Type", "application/json"}}, "{}").status,
            200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Limits, AnotherDevicesConnectionsBeyondItsShareLeaveThisMachineServed) {
  OtherDevice device;
  if (!device.why().empty()) GTEST_SKIP() << device.why();
  ServerProcess server;
  server.LimitOpenFiles(256);
  const int port = configure(server, "lan");
  // Half a head is held for a minute here, however slow the machine.
  ASSERT_TRUE(server.StartServing({{"TARV_HEAD_LIMIT_MS", "60000"}})) << server.Stderr();

  // 300 connections from the other device, each with half a head.
  constexpr int kConnections = 300;
  std::vector<std::unique_ptr<RawConnection>> strangers;
  device.Run([&] {
    for (int i = 0; i < kConnections; ++i) {
      strangers.push_back(std::make_unique<RawConnection>(port));
      strangers.back()->Send("GET / HTTP/1.1\r\n");
    }
  });
  // This machine: a request, and a page's WebSocket that joins and hears a
  // change.
  EXPECT_EQ(Fetch(port, "GET", "/api/health", {}, {}, std::chrono::seconds(5)).status, 200);
  WsClient ws(port);
  EXPECT_THAT(ws.Read(), HasSubstr("\"type\":\"state:init\""));
  for (int i = 0; i < 3; ++i) ws.Read();
  EXPECT_EQ(
      Fetch(port, "PUT", "/api/config/overlay", {{"Content-Type", "application/json"}}, "{\"n\":1}")
          .status,
      200);
  EXPECT_THAT(ws.Read(), HasSubstr("\"type\":\"config:overlay:update\""));

  // The device's connections beyond its share were closed at once, unread.
  int closed = 0;
  for (auto& stranger : strangers) {
    if (stranger->Receive(std::chrono::milliseconds(1)).empty() && stranger->Ended()) ++closed;
  }
  EXPECT_GE(closed, kConnections - 64);
  EXPECT_LT(closed, kConnections);
  // Once they are gone, the device is served again.
  strangers.clear();
  HttpResult again;
  for (int i = 0; i < 50 && again.status != 200; ++i) {
    try {
      again = device.Fetch(port, "GET", "/api/health");
    } catch (const std::exception&) {
      // Closed at once while the server has not yet seen the others go.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarv::testing

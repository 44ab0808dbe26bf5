// A minute of stalled clients from another device (half-sent heads, slow
// and stalled bodies, idle connections, more than an address's share) with
// the server's descriptors limited to 256, beside a desk page on this
// machine that changes a document and must hear every change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "other_device.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the other device keeps doing until `stop`: up to kOpen connections
// open at a time, each of one of four kinds, a few new ones a round in
// place of those that the server has closed.
void stallTheServer(int port, const std::string& host, const std::atomic<bool>& stop) {
  constexpr std::size_t kOpen = 300;
  constexpr int kNewPerRound = 10;
  struct Stranger {
    std::unique_ptr<RawConnection> connection;
    int kind;
  };
  std::vector<Stranger> open;
  const std::string put = "PUT /api/config/overlay HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/json\r\n";
  const std::string stalledPart(512 * 1024, ' ');
  int made = 0;
  while (!stop) {
    std::erase_if(open, [](Stranger& s) {
      s.connection->Receive(milliseconds(1));
      return s.connection->Ended();
    });
    for (int i = 0; i < kNewPerRound && open.size() < kOpen; ++i) {
      Stranger s{nullptr, made++ % 4};
      try {
        s.connection = std::make_unique<RawConnection>(port);
      } catch (const std::exception&) {
        continue;  // a full backlog: the next round tries again
      }
      switch (s.kind) {
        case 0:  // idle
          break;
        case 1:  // half a head
          s.connection->Send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n");
          break;
        case 2:  // a slow body
          s.connection->Send(put + "Content-Length: 1048576\r\n\r\n[");
          break;
        case 3:  // half a body, then nothing
          s.connection->Send(put + "Content-Length: 4194304\r\n\r\n[");
          s.connection->Send(stalledPart);
          break;
      }
      open.push_back(std::move(s));
    }
    for (auto& s : open) {
      if (s.kind == 2) s.connection->Send("0,");
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

milliseconds median(std::vector<milliseconds> v) {
  if (v.empty()) return milliseconds(0);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

TEST(Soak, StalledClientsOfAnotherDeviceBesideAWorkingDesk) {
  OtherDevice device;
  if (!device.why().empty()) GTEST_SKIP() << device.why();
  ServerProcess server;
  server.LimitOpenFiles(256);
  const int port = server.UseFreePort();
  WriteFile(server.data("json/app-config.json"),
            "{\"server\":{\"port\":" + std::to_string(port) + "}}");
  server.SkipUpdateCheck();
  ASSERT_TRUE(server.StartServing({{"TARV_HEAD_LIMIT_MS", "2000"},
                                   {"TARV_BODY_STALL_MS", "2000"},
                                   {"TARV_IDLE_LIMIT_MS", "4000"}}))
      << server.Stderr();

  // The desk: a page's WebSocket, and a change and a read a round. Every
  // request must be answered within kAnswerLimit, far above its usual time,
  // and the page must hear each change, in order.
  constexpr milliseconds kAnswerLimit(5000);
  WsClient page(port);
  for (int i = 0; i < 4; ++i) page.Read();
  int round = 0;
  int failures = 0;
  auto deskRound = [&]() -> milliseconds {
    const auto start = Clock::now();
    ++round;
    try {
      const std::string n = std::to_string(round);
      const HttpResult put =
          Fetch(port, "PUT", "/api/config/overlay", {{"Content-Type", "application/json"}},
                "{\"n\":" + n + "}", kAnswerLimit);
      EXPECT_EQ(put.status, 200) << "round " << round;
      std::string heard;
      while (heard.find("\"type\":\"config:overlay:update\"") == std::string::npos) {
        heard = page.Read(kAnswerLimit);
      }
      EXPECT_THAT(heard, ::testing::HasSubstr("{\"n\":" + n + "}")) << "round " << round;
      EXPECT_EQ(Fetch(port, "GET", "/api/state", {}, {}, kAnswerLimit).status, 200);
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << "round " << round << ": " << e.what();
    }
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  };

  std::vector<milliseconds> alone;
  for (int i = 0; i < 30; ++i) alone.push_back(deskRound());

  std::atomic<bool> stop{false};
  std::thread strangers([&] {
    device.Run(
        [&] { stallTheServer(port, device.serverAddress() + ":" + std::to_string(port), stop); });
  });
  std::vector<milliseconds> beside;
  const auto end = Clock::now() + std::chrono::seconds(50);
  while (Clock::now() < end && failures < 3) {
    beside.push_back(deskRound());
    std::this_thread::sleep_for(milliseconds(20));
  }
  stop = true;
  strangers.join();

  const milliseconds worst = *std::max_element(beside.begin(), beside.end());
  std::printf(
      "[ soak ] desk rounds: %zu alone, median %lld ms; %zu beside the other device, "
      "median %lld ms, slowest %lld ms\n",
      alone.size(), static_cast<long long>(median(alone).count()), beside.size(),
      static_cast<long long>(median(beside).count()), static_cast<long long>(worst.count()));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarv::testing

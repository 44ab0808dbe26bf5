// Live connections of the real binary: pings and silent clients, the
// heartbeats and notices that clients ask for, and the list of clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

json::Value parse(const std::string& text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  if (!value.ok()) return json::Value("<not JSON: " + text + ">");
  return std::move(value.value());
}

std::string typeOf(const std::string& message) {
  const json::Value value = parse(message);
  const json::Value* type = value.IsObject() ? value.Find("type") : nullptr;
  return type != nullptr && type->IsString() ? type->AsString() : "<bad message>";
}

// Reads the next message that is not of `skipped` type.
std::string readSkipping(WsClient& client, std::string_view skipped,
                         std::chrono::milliseconds limit = 5s) {
  for (;;) {
    std::string message = client.Read(limit);
    if (typeOf(message) != skipped) return message;
  }
}

// The list of clients as a controller keeps it: the whole list as it
// joins, then each change applied.
class ClientList {
 public:
  // Takes one message in; returns whether it was about the list.
  bool Take(const std::string& message) {
    const json::Value value = parse(message);
    const std::string type = typeOf(message);
    if (type != "clients:update" && type != "clients:change") return false;
    const json::Value& payload = *value.Find("payload");
    if (type == "clients:update") entries_.clear();
    for (const json::Value& entry : payload.Find("clients")->AsArray()) {
      entries_[entry.Find("id")->AsDouble()] = entry;
    }
    if (const json::Value* left = payload.Find("left")) {
      for (const json::Value& id : left->AsArray()) entries_.erase(id.AsDouble());
    }
    bytes_ += message.size();
    return true;
  }
  std::size_t size() const { return entries_.size(); }
  // The entries, in the order the clients joined.
  json::Array entries() const {
    json::Array out;
    for (const auto& [id, entry] : entries_) out.push_back(entry);
    return out;
  }
  // The bytes of the list's messages taken in.
  std::size_t bytes() const { return bytes_; }

 private:
  std::map<double, json::Value> entries_;
  std::size_t bytes_ = 0;
};

void skipInitial(WsClient& client) {
  for (int i = 0; i < 4; ++i) client.Read();
}

const std::string kUpgrade =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

class Liveness : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
    // Pings every 0.3 s for the test of silent clients; elsewhere the usual
    // interval, so that a client that does not read for a while stays.
    const bool shortPings =
        std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .starts_with("Silent");
    const bool noPings =
        std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .starts_with("Many");
    std::map<std::string, std::string> env;
    if (shortPings) env["TARV_PING_INTERVAL_MS"] = "300";
    // No round trips change while many clients join and wait.
    if (noPings) env["TARV_PING_INTERVAL_MS"] = "600000";
    ASSERT_TRUE(server_.StartServing(env)) << server_.Stderr();
  }

  json::Array clients() {
    const HttpResult list = Fetch(port_, "GET", "/api/clients");
    EXPECT_EQ(list.status, 200);
    const json::Value value = parse(list.body);
    if (!value.IsObject() || value.Find("clients") == nullptr) return {};
    return value.Find("clients")->AsArray();
  }

  ServerProcess server_;
  int port_ = 0;
};

TEST_F(Liveness, SilentClientIsDroppedWhileOneThatAnswersPingsStays) {
  WsClient answering(port_, {}, "/ws?client=overlay&name=OBS%20main");
  skipInitial(answering);

  RawConnection silent(port_);
  silent.Send("GET /ws?client=controller HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kUpgrade + "\r\n");
  EXPECT_THAT(silent.Receive(200ms), StartsWith("HTTP/1.1 101 Switching Protocols\r\n"));
  ASSERT_EQ(clients().size(), 2u);

  // The one that answers (its reads do) stays through many intervals...
  bool stayed = false;
  std::thread reader([&] { stayed = !answering.EndsWithin(4s); });
  // ...while the silent one, which never answers a ping, is gone after
  // three intervals (0.9 s), noticed within a second of that.
  std::string pings;
  for (int i = 0; i < 10 && !silent.Ended(); ++i) pings += silent.Receive(500ms);
  reader.join();
  EXPECT_TRUE(silent.Ended());
  EXPECT_THAT(pings, HasSubstr("\x89"));  // it was pinged
  EXPECT_TRUE(stayed);
  EXPECT_GE(answering.PingsSeen(), 8);
  const json::Array left = clients();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Find("kind")->AsString(), "overlay");
  EXPECT_EQ(left[0].Find("name")->AsString(), "OBS main");
  EXPECT_EQ(left[0].Find("address")->AsString(), "127.0.0.1");
  EXPECT_TRUE(left[0].Find("rttMs")->IsNumber());
  EXPECT_GE(left[0].Find("rttMs")->AsDouble(), 0);
  EXPECT_GT(left[0].Find("joinedAt")->AsDouble(), 1.7e12);
}

TEST_F(Liveness, HeartbeatsForClientsThatAskAndNothingNewForOthers) {
  WsClient plain(port_);
  WsClient beating(port_, {}, "/ws?heartbeat=1&client=overlay");
  skipInitial(plain);
  skipInitial(beating);

  // Right after the documents, then once a second.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t id = 0;
  for (int i = 0; i < 3; ++i) {
    const json::Value heartbeat = parse(beating.Read(3s));
    EXPECT_EQ(heartbeat.Find("type")->AsString(), "heartbeat");
    EXPECT_EQ(heartbeat.Find("payload")->Find("interval")->AsDouble(), 1000);
    id = static_cast<std::int64_t>(heartbeat.Find("payload")->Find("id")->AsDouble());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  const json::Array list = clients();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(id, static_cast<std::int64_t>(list[1].Find("id")->AsDouble()));

  // A client that asked for nothing gets no message while nothing changes,
  // and exactly today's message for a change.
  EXPECT_THROW(plain.Read(1500ms), std::exception);
  WsClient plain2(port_);
  skipInitial(plain2);
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, R"({"n":1})").status, 200);
  EXPECT_EQ(typeOf(plain2.Read()), "state:update");
  EXPECT_EQ(typeOf(readSkipping(beating, "heartbeat")), "state:update");
  EXPECT_THROW(plain2.Read(1000ms), std::exception);
}

TEST_F(Liveness, UpgradeQueriesRefusedAndIgnored) {
  const struct {
    const char* query;
    const char* status;
    const char* body;
  } cases[] = {
      {"heartbeat=0.5", "400 Bad Request", "heartbeat must be a number of seconds from 1 to 60\n"},
      {"heartbeat=61", "400 Bad Request", "heartbeat must be a number of seconds from 1 to 60\n"},
      {"heartbeat=fast", "400 Bad Request", "heartbeat must be a number of seconds from 1 to 60\n"},
      {"name=%zz", "400 Bad Request", "the query's name has a broken escape\n"},
      {"unknown=1&heartbeat=60", "101 Switching Protocols", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string raw = Exchange(
        port_,
        std::string("GET /ws?") + c.query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kUpgrade + "\r\n",
        300ms);
    EXPECT_THAT(raw, StartsWith(std::string("HTTP/1.1 ") + c.status + "\r\n"));
    EXPECT_TRUE(raw.ends_with(c.body)) << raw;
  }
}

TEST_F(Liveness, ControllersHearOfJoinsLeavesAndFileChanges) {
  WsClient controller(port_, {}, "/ws?client=controller&name=desk");
  skipInitial(controller);
  ClientList list;
  // The list once it has `count` entries; throws when it never does.
  auto listed = [&](std::size_t count) {
    while (!list.Take(readSkipping(controller, "heartbeat")) || list.size() != count) {
    }
    return list.entries();
  };
  EXPECT_EQ(listed(1).size(), 1u);
  {
    WsClient overlay(port_, {}, "/ws?client=overlay&name=%3Cb%3EOBS%3C%2Fb%3E");
    const json::Array both = listed(2);
    EXPECT_EQ(both[1].Find("name")->AsString(), "<b>OBS</b>");
    EXPECT_EQ(both[1].Find("kind")->AsString(), "overlay");
  }
  EXPECT_EQ(listed(1)[0].Find("name")->AsString(), "desk");

  // A plain client is not told of files; one that asked is.
  WsClient plain(port_);
  skipInitial(plain);
  WriteFile(server_.data("imgs/stinger/new.png"), "png");
  std::string notice;
  do {
    notice = controller.Read(5s);
  } while (typeOf(notice).starts_with("clients:"));
  const json::Value change = parse(notice);
  EXPECT_EQ(change.Find("type")->AsString(), "files:change");
  EXPECT_EQ(change.Find("payload")->Find("folder")->AsString(), "imgs/stinger");
  EXPECT_TRUE(change.Find("payload")->Find("version")->IsNumber());
  EXPECT_THROW(plain.Read(1500ms), std::exception);
}

// Changes in a folder of more than 20 000 entries, and in folders made
// while the server runs, reach the pages.
TEST(FileNotices, EveryChangeOfABigFolderAndOfNewSubfolders) {
  ServerProcess server;
  const int port = server.UseFreePort();
  server.SkipUpdateCheck();
  const std::filesystem::path big = server.data("imgs/stinger/big");
  std::filesystem::create_directories(big);
  for (int i = 0; i < 20'001; ++i) WriteFile(big / (std::to_string(i) + ".png"), "x");
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  WsClient page(port, {}, "/ws?client=overlay");
  skipInitial(page);
  // The folder of the next message, a files:change.
  auto notice = [&]() -> std::string {
    const std::string message = page.Read(30s);
    EXPECT_EQ(typeOf(message), "files:change");
    const json::Value change = parse(message);
    const json::Value* payload = change.IsObject() ? change.Find("payload") : nullptr;
    const json::Value* folder =
        payload != nullptr && payload->IsObject() ? payload->Find("folder") : nullptr;
    return folder != nullptr && folder->IsString() ? folder->AsString() : "<no folder>";
  };

  // The entry that a walk of the folder reaches last.
  std::filesystem::path last;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.data("imgs"))) {
    if (entry.path().parent_path() == big) last = entry.path();
  }
  WriteFile(last, "a longer picture");
  EXPECT_EQ(notice(), "imgs/stinger");

  // A stinger subfolder made now, then a frame in it.
  std::filesystem::create_directories(server.data("imgs/stinger/seq/hd"));
  EXPECT_EQ(notice(), "imgs/stinger");
  WriteFile(server.data("imgs/stinger/seq/hd/001.png"), "frame");
  EXPECT_EQ(notice(), "imgs/stinger");
  EXPECT_EQ(server.Stop(), 0);
}

// Each controller receives the list once and then each client that joins
// about once: the bytes grow with the number of controllers times the
// number of clients, not with that times every change.
TEST_F(Liveness, ManyControllersReceiveTheListOnceAndThenWhatChanges) {
  constexpr int kControllers = 200;
  constexpr int kGroup = 10;
  WsClient watcher(port_, {}, "/ws?client=controller&name=watcher");
  skipInitial(watcher);
  ClientList watched;
  std::vector<WsClient> controllers;
  controllers.reserve(kControllers);
  while (controllers.size() < kControllers) {
    // A group joins; the watcher hears of it before the next group comes,
    // so that the server has told every controller of each group.
    for (int i = 0; i < kGroup; ++i) {
      controllers.emplace_back(port_, HeaderList{}, "/ws?client=controller&name=c");
    }
    while (watched.size() != controllers.size() + 1) watched.Take(watcher.Read(10s));
  }
  // After the change that listed the last group, a document update: what
  // each controller reads up to it is all that it was sent of the list.
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, R"({"n":1})").status, 200);
  std::string listText;
  ASSERT_FALSE(json::Write(json::Value(watched.entries()), json::Style::kCompact, listText));
  const std::size_t wholeList = listText.size();
  std::size_t most = 0;
  for (WsClient& controller : controllers) {
    ClientList list;
    std::string message;
    do {
      message = controller.Read(10s);
      list.Take(message);
    } while (typeOf(message) != "state:update");
    EXPECT_EQ(list.size(), kControllers + 1u);
    most = std::max(most, list.bytes());
  }
  // About one whole list each; before, the first ones received one whole
  // list per group, twenty of them.
  EXPECT_LT(most, 2 * wholeList) << "a whole list is about " << wholeList << " bytes";
  std::cout << "# " << kControllers << " controllers: at most " << most
            << " bytes of the client list each, the whole list " << wholeList << "\n";
}

}  // namespace
}  // namespace tarv::testing

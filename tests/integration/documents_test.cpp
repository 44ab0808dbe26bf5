// The size and shape of documents against the real binary: whatever a change
// stores loads again at the next start, a new page joins with the largest
// document taken, the show file stays linear in size, and a show file's
// server settings are checked before they are stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "json/reader.h"
#include "json_text.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// {"a":{"a":...{"a":"end"}...}} with `depth` objects.
std::string nestedObjects(int depth, std::string_view inner = "\"end\"") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += inner;
  text.append(static_cast<std::size_t>(depth), '}');
  return text;
}

std::string showFile(std::string_view documents) {
  return R"({"format":"tarv-show/1","documents":)" + std::string(documents) + "}";
}

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
  }
  void TearDown() override {
    if (HasFailure()) {
      const std::string log = server_.Stderr();
      std::cerr << "server's event log (end):\n"
                << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
  }
  void start(const std::map<std::string, std::string>& env = {}) {
    ASSERT_TRUE(server_.StartServing(env)) << server_.Stderr();
  }
  void restart() {
    ASSERT_EQ(server_.Stop(), 0);
    start();
  }
  std::string get(std::string_view route) {
    const HttpResult r = Fetch(port_, "GET", route, {}, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 200) << route;
    const json::Value answer = ParseJSON(r.body);
    const json::Value* data = answer.Find("data");
    return data ? CompactJSON(*data) : "<none>";
  }

  ServerProcess server_;
  int port_ = 0;
};

TEST_F(Documents, WhatAChangeStoresTheNextStartLoadsAndLargerChangesAreRefused) {
  start();
  // 36 KB nested 6000 deep, loaded through a show file: indented at every
  // level its file would take 72 MB.
  const std::string deep = nestedObjects(6000);
  ASSERT_EQ(Fetch(port_, "PUT", "/api/show", {}, showFile(R"({"state":)" + deep + "}")).status,
            200);
  // A flat document of 200 000 elements.
  std::string flat = "[";
  for (int i = 0; i < 200'000; ++i) flat += "0,";
  flat.back() = ']';
  ASSERT_EQ(Fetch(port_, "PUT", "/api/config/overlay", {}, flat, std::chrono::seconds(60)).status,
            200);
  const std::string controller = get("/api/config/controller");

  const struct {
    const char* name;
    const char* method;
    const char* route;
    HeaderList headers;
    std::string body;
    const char* message;
  } refused[] = {
      // 11 MB of "<", each six bytes in the file: 66 MB.
      {"flat, escaped past the file limit",
       "PUT",
       "/api/config/controller",
       {},
       "\"" + std::string(11 * 1024 * 1024, '<') + "\"",
       "a document file may hold at most 67108864 bytes (64 MB)"},
      // A value 5000 deep added 6000 deep.
      {"patched deeper than a file may nest",
       "PATCH",
       "/api/state",
       {{"Content-Type", "application/json-patch+json"}},
       R"([{"op":"add","path":")" +
           [] {
             std::string path;
             for (int i = 0; i < 5999; ++i) path += "/a";
             return path + "/b";
           }() +
           R"(","value":)" + nestedObjects(5000) + "}]",
       "a document may nest at most 10000"},
      {"show file past the file limit",
       "PUT",
       "/api/show",
       {},
       showFile(R"({"config:overlay":")" + std::string(11 * 1024 * 1024, '>') + "\"}"),
       "a document file may hold at most 67108864 bytes (64 MB)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const HttpResult r =
        Fetch(port_, c.method, c.route, c.headers, c.body, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 413);
    EXPECT_THAT(r.body, HasSubstr(c.message));
  }

  // The show file of the deep document grows with its size, not its depth.
  const HttpResult show = Fetch(port_, "GET", "/api/show", {}, {}, std::chrono::seconds(60));
  ASSERT_EQ(show.status, 200);
  EXPECT_LT(show.body.size(), flat.size() * 5 + deep.size() * 2);
  const json::Value saved = ParseJSON(show.body);
  const json::Value* savedState = saved.Find("documents")->Find("state");
  ASSERT_NE(savedState, nullptr);
  EXPECT_EQ(CompactJSON(*savedState), deep);

  restart();
  EXPECT_EQ(get("/api/state"), deep);
  EXPECT_EQ(get("/api/config/overlay"), flat);
  EXPECT_EQ(get("/api/config/controller"), controller);
  EXPECT_THAT(server_.Stderr(), Not(HasSubstr("json load error")));
}

TEST_F(Documents, AFileThatCannotBeUsedIsSetAsideWithAWord) {
  start();
  ASSERT_EQ(server_.Stop(), 0);
  WriteFile(server_.data("json/overlay-config.json"), "{\"edited\": by hand}");
  start();
  EXPECT_THAT(server_.Stderr(),
              HasSubstr("json load error: overlay-config.json not used (invalid character"));
  EXPECT_THAT(server_.Stderr(), HasSubstr("; using the default document; the file as it was is "
                                          "kept as overlay-config.json.unreadable-"));
}

TEST_F(Documents, ANewPageJoinsWithTheLargestDocumentTaken) {
  // Its pages read only when the test gets to them, which on a slow machine
  // can be longer than three pings: they must not be dropped as silent.
  start({{"TARV_PING_INTERVAL_MS", "600000"}});
  // Each "<" takes six bytes in a message: a state message of 12 MB, over
  // the 8 MB that a client may have queued beyond its initial messages.
  const std::size_t count = 2 * 1024 * 1024;
  auto big = [count](char fill) { return "\"" + std::string(count, '<') + fill + "\""; };
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, big('1'), std::chrono::seconds(60)).status, 200);

  auto stateOf = [](const std::string& message) {
    const json::Value v = ParseJSON(message);
    const json::Value* payload = v.Find("payload");
    return payload != nullptr && payload->IsString() ? payload->AsString() : std::string();
  };
  const std::string expected1 = std::string(count, '<') + '1';
  const std::string expected2 = std::string(count, '<') + '2';

  const auto minute = std::chrono::seconds(60);
  WsClient reader(port_);
  std::vector<std::string> read;
  for (int i = 0; i < 4; ++i) read.push_back(reader.Read(minute));
  WsClient stalled(port_);  // never reads
  // A page whose join is still on its way when the next change comes; it
  // reads as a page does, all the while.
  WsClient late(port_);
  std::vector<std::string> readLate;
  std::thread lateReads([&] {
    for (int i = 0; i < 5; ++i) readLate.push_back(late.Read(minute));
  });
  const int put = Fetch(port_, "PUT", "/api/state", {}, big('2'), minute).status;
  lateReads.join();
  ASSERT_EQ(put, 200);
  read.push_back(reader.Read(minute));
  for (const auto* messages : {&read, &readLate}) {
    ASSERT_EQ(messages->size(), 5u);
    int inits = 0;
    for (int i = 0; i < 4; ++i) {
      if ((*messages)[i].find("\"type\":\"state:init\"") == std::string::npos) continue;
      EXPECT_EQ(stateOf((*messages)[i]), expected1);
      ++inits;
    }
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(stateOf((*messages)[4]), expected2);
  }
  // A page that stops reading is still dropped.
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, big('3'), std::chrono::seconds(60)).status, 200);
  EXPECT_TRUE(stalled.EndsWithin(minute));
  EXPECT_EQ(stateOf(reader.Read(minute)), std::string(count, '<') + '3');
}

TEST_F(Documents, AShowFileMayNotStoreServerSettingsTheNextStartWouldRefuse) {
  WriteFile(server_.data("json/app-config.json"),
            R"({"server":{"access":"paired","port":)" + std::to_string(port_) + "}}");
  start();
  const std::string app = get("/api/config/app");
  auto withServer = [this](std::string_view server) {
    return showFile(R"({"config:app":{"server":)" + std::string(server) + R"(,"theme":"x"}})");
  };
  const std::string port = std::to_string(port_);
  const struct {
    const char* name;
    std::string query;
    std::string body;
    int status;
    const char* message;
  } cases[] = {
      {"port 0", "?server=1", withServer(R"({"access":"paired","port":0})"), 400,
       "config:app in the show file: server.port must be an integer from 1 to 65535"},
      {"port 99999", "?server=1", withServer(R"({"access":"paired","port":99999})"), 400,
       "server.port must be an integer from 1 to 65535"},
      {"port text", "?server=1", withServer(R"({"access":"paired","port":"x"})"), 400,
       "server.port must be an integer from 1 to 65535"},
      {"server null", "?server=1", withServer("null"), 400, "server must be an object"},
      {"app config a number", "?server=1", showFile(R"({"config:app":5})"), 400,
       "config:app in the show file is not an object"},
      {"unknown access", "?server=1", withServer(R"({"access":"Paired"})"), 400,
       "server.access must be \"lan\", \"paired\" or \"local\""},
      {"hosts not a list", "?server=1", withServer(R"({"access":"paired","allowedHosts":"a"})"),
       400, "server.allowedHosts must be a list of host names"},
      {"a host that is none", "?server=1",
       withServer(R"({"access":"paired","allowedHosts":["ok.example","a b"]})"), 400,
       "server.allowedHosts[1] must be a host name"},
      {"no access: lan", "?server=1", withServer("{\"port\":" + port + "}"), 409,
       "server.access \"lan\" lets more devices in than \"paired\" now; load it with "
       "access=lower to allow that"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, "PUT", "/api/show" + c.query, {}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.body, HasSubstr(c.message));
    EXPECT_EQ(get("/api/config/app"), app) << "the app config changed";
  }
  // Asked for, from this machine: the file's settings are stored as they are.
  const HttpResult lowered = Fetch(port_, "PUT", "/api/show?server=1&access=lower", {},
                                   withServer("{\"port\":" + port + "}"));
  EXPECT_EQ(lowered.status, 200);
  EXPECT_EQ(get("/api/config/app"), R"({"server":{"port":)" + port + R"(},"theme":"x"})");
}

}  // namespace
}  // namespace tarv::testing

#include "realtime/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.h"
#include "matchers.h"

namespace tarv::realtime {
namespace {

using tarv::testing::MatchesRegex;

// The message a server's text frame carries.
std::string textOf(const http::Frame& frame) {
  EXPECT_EQ(static_cast<unsigned char>((*frame)[0]), 0x81);  // final text frame
  const unsigned length = static_cast<unsigned char>((*frame)[1]);
  return frame->substr(length < 126 ? 2 : length == 126 ? 4 : 10);
}

// Records what the hub queues to it.
class FakePeer final : public http::WebSocketPeer {
 public:
  void Send(http::Frame frame) override { sent.push_back(std::move(frame)); }
  void Close() override { ++closed; }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& frame : sent) {
      out.push_back(
          json::Read(textOf(frame), json::Mode::kExactlyOne).value().Find("type")->AsString());
    }
    return out;
  }

  std::vector<http::Frame> sent;
  int closed = 0;
};

json::Document doc(std::string_view text) {
  return json::MakeDocument(json::Read(text, json::Mode::kExactlyOne).value());
}

TEST(Hub, WireFormOfAMessage) {
  auto text = EncodeMessage("config:overlay:init", *doc(R"({"b":"<>","a":1.0})"), 1765800000123);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "{\"payload\":{\"a\":1,\"b\":\"\\u003c\\u003e\"},\"type\":\"config:overlay:init\","
            "\"updatedAt\":1765800000123}\n");
  EXPECT_EQ(EncodeMessage("update/check-complete", json::Value(), 5).value(),
            "{\"payload\":null,\"type\":\"update/check-complete\",\"updatedAt\":5}\n");
}

TEST(Hub, JoinersGetTheirInitialMessagesThenEveryBroadcastInOrder) {
  Hub hub;
  const Hub::InitialMessages initial = {{"state:init", doc("{}")},
                                        {"config:app:init", doc("{}")},
                                        {"config:controller:init", doc("{}")},
                                        {"config:overlay:init", doc("null")}};
  auto a = std::make_shared<FakePeer>();
  auto b = std::make_shared<FakePeer>();
  hub.Broadcast("state:update", *doc("1"));  // nobody there yet: nothing happens
  hub.Join(a, initial);
  hub.Broadcast("state:update", *doc(R"({"n":1})"));
  hub.Join(b, initial);
  hub.Broadcast("config:app:update", *doc(R"({"n":2})"));

  EXPECT_EQ(a->types(),
            (std::vector<std::string>{"state:init", "config:app:init", "config:controller:init",
                                      "config:overlay:init", "state:update", "config:app:update"}));
  EXPECT_EQ(b->types(),
            (std::vector<std::string>{"state:init", "config:app:init", "config:controller:init",
                                      "config:overlay:init", "config:app:update"}));
  // One encoded message is shared by every client.
  EXPECT_EQ(a->sent.back(), b->sent.back());
  EXPECT_THAT(
      textOf(a->sent.back()),
      MatchesRegex(R"(\{"payload":\{"n":2\},"type":"config:app:update","updatedAt":[0-9]{13}\}
)"));
}

TEST(Hub, LeaveAndCloseAll) {
  Hub hub;
  auto a = std::make_shared<FakePeer>();
  auto b = std::make_shared<FakePeer>();
  hub.Join(a, {});
  hub.Join(b, {});
  hub.Leave(a);
  hub.Leave(a);  // twice is harmless
  hub.Broadcast("x", json::Value());
  EXPECT_TRUE(a->sent.empty());
  EXPECT_EQ(b->sent.size(), 1u);

  hub.CloseAll();
  EXPECT_EQ(b->closed, 1);
  EXPECT_EQ(a->closed, 0);
  EXPECT_EQ(hub.ClientCount(), 0u);
  hub.Broadcast("y", json::Value());
  EXPECT_EQ(b->sent.size(), 1u);

  hub.Join(a, {});  // joining after CloseAll still works
  EXPECT_EQ(hub.ClientCount(), 1u);
}

}  // namespace
}  // namespace tarv::realtime

/*
 * Drives a Hub through fake peers that keep the frames queued to them, then decodes those frames
 * to check what each client got and in what order. Time is passed in by the tests: Tick and Pong
 * take the moment as an argument and a peer's lastHeard is a plain field, so intervals pass
 * without sleeping. Joining order matters throughout, since ids are given out from 1 as clients
 * join and a client sees nothing broadcast before it joined. The last test puts an Inbox behind
 * the hub and follows a message from Receive to its handler and back out to the controllers.
 */
#include "realtime/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "json/reader.h"
#include "matchers.h"

namespace tarv::realtime {
namespace {

using tarv::testing::MatchesRegex;

// The message a server's text frame carries.
std::string textOf(const http::Frame& frame) {
  // The high bit marks a final frame and the low four bits hold the opcode, 1 for text, so a
  // fragmented or binary frame fails here.
  EXPECT_EQ(static_cast<unsigned char>((*frame)[0]), 0x81);  // final text frame
  const unsigned length = static_cast<unsigned char>((*frame)[1]);
  // The header grows with the payload: a second byte below 126 is the length itself, 126 means two
  // more length bytes and 127 eight more. A 200-byte message thus has 126 there and its text
  // starts at offset 4. A server's frames are not masked, so no key has to be skipped.
  return frame->substr(length < 126 ? 2 : length == 126 ? 4 : 10);
}

// Records what the hub queues to it.
class FakePeer final : public http::WebSocketPeer {
 public:
  void Send(http::Frame frame) override { sent.push_back(std::move(frame)); }
  void Close() override { ++closed; }
  // Tests set this field directly to make a client look silent or recently heard.
  Hub::Clock::time_point LastHeard() const override { return lastHeard; }

  // The types of the text messages sent, in order.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& frame : sent) {
      // Pings share the same queue, so they are skipped here; their data is not JSON and .value()
      // would fail on it.
      if (static_cast<unsigned char>((*frame)[0]) != 0x81) continue;
      out.push_back(
          json::Read(textOf(frame), json::Mode::kExactlyOne).value().Find("type")->AsString());
    }
    return out;
  }
  // The payload of the last text message of `type`.
  json::Value last(std::string_view type) const {
    // Walks backwards so that the newest message of the type wins over earlier ones.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (static_cast<unsigned char>((**it)[0]) != 0x81) continue;
      auto message = json::Read(textOf(*it), json::Mode::kExactlyOne).value();
      if (message.Find("type")->AsString() == type) return *message.Find("payload");
    }
    // A string no test expects, so that a missing message shows up as a failed comparison with an
    // object. Calling Find for a member on it would give no such clear result.
    return json::Value("<none>");
  }
  // The list of clients as a controller page keeps it: the whole list, then
  // each change applied; entries by id, with their round trips.
  std::map<std::uint64_t, json::Value> clientList() const {
    std::map<std::uint64_t, json::Value> list;
    for (const auto& frame : sent) {
      if (static_cast<unsigned char>((*frame)[0]) != 0x81) continue;
      auto message = json::Read(textOf(frame), json::Mode::kExactlyOne).value();
      const std::string& type = message.Find("type")->AsString();
      const json::Value& payload = *message.Find("payload");
      // The whole list replaces whatever was gathered before, so this must come before its entries
      // are added below.
      if (type == "clients:update") list.clear();
      if (type != "clients:update" && type != "clients:change") continue;
      for (const json::Value& entry : payload.Find("clients")->AsArray()) {
        // Adds a new client or overwrites its entry, so a change needs to carry just the clients
        // it touches, each as a full entry. JSON numbers are read as doubles, which hold ids
        // exactly up to 2^53.
        list[static_cast<std::uint64_t>(entry.Find("id")->AsDouble())] = entry;
      }
      // Handled after the entries, so an id that stood in both lists of one message would end up
      // gone. A whole list may do without this member, while "clients" is needed in both types.
      if (const json::Value* left = payload.Find("left")) {
        for (const json::Value& id : left->AsArray()) {
          list.erase(static_cast<std::uint64_t>(id.AsDouble()));
        }
      }
    }
    return list;
  }
  // Ids come out ascending because the map is ordered by them, whatever the order of the messages.
  std::vector<std::uint64_t> listedIds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : clientList()) ids.push_back(id);
    return ids;
  }
  // The data of the pings sent.
  std::vector<std::string> pings() const {
    std::vector<std::string> out;
    for (const auto& frame : sent) {
      // 0x89 is a final ping frame. Control frames carry at most 125 bytes, so the header is
      // always two bytes and needs no length check.
      if (static_cast<unsigned char>((*frame)[0]) == 0x89) out.push_back(frame->substr(2));
    }
    return out;
  }

  std::vector<http::Frame> sent;
  int closed = 0;
  // A new peer counts as just heard, so tests that don't set this never see it dropped for
  // silence.
  Hub::Clock::time_point lastHeard = Hub::Clock::now();
};

json::Document doc(std::string_view text) {
  return json::MakeDocument(json::Read(text, json::Mode::kExactlyOne).value());
}

// Pins the exact bytes: members sorted by name at both levels (a before b though given the other
// way), 1.0 written as 1, angle brackets escaped, and one newline at the end. A null payload is
// still written as a member, not left out.
TEST(Hub, WireFormOfAMessage) {
  auto text = EncodeMessage("config:overlay:init", *doc(R"({"b":"<>","a":1.0})"), 1765800000123);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "{\"payload\":{\"a\":1,\"b\":\"\\u003c\\u003e\"},\"type\":\"config:overlay:init\","
            "\"updatedAt\":1765800000123}\n");
  EXPECT_EQ(EncodeMessage("update/check-complete", json::Value(), 5).value(),
            "{\"payload\":null,\"type\":\"update/check-complete\",\"updatedAt\":5}\n");
}

// Client b joins between two broadcasts, so it must get the second and not the first. The
// broadcast before a joined must not turn up in a's list either, which shows that the hub doesn't
// keep broadcasts for later joiners.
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
  // The time comes from the real clock, so just its shape is checked: thirteen digits of
  // milliseconds. The pattern has to match the whole text, which is why the raw string runs on to
  // the next line: it includes the newline that ends a message.
  EXPECT_THAT(
      textOf(a->sent.back()),
      MatchesRegex(R"(\{"payload":\{"n":2\},"type":"config:app:update","updatedAt":[0-9]{13}\}
)"));
}

TEST(Hub, LeaveAndCloseAll) {
  Hub hub;
  auto a = std::make_shared<FakePeer>();
  auto b = std::make_shared<FakePeer>();
  // With no initial messages, sent holds nothing but what is broadcast later, so its size can be
  // checked directly.
  hub.Join(a, {});
  hub.Join(b, {});
  hub.Leave(a);
  hub.Leave(a);  // twice is harmless
  hub.Broadcast("x", json::Value());
  EXPECT_TRUE(a->sent.empty());
  EXPECT_EQ(b->sent.size(), 1u);

  hub.CloseAll();
  EXPECT_EQ(b->closed, 1);
  // Leave takes a client off the list without closing its connection, and CloseAll closes those
  // still listed, so a is never closed.
  EXPECT_EQ(a->closed, 0);
  EXPECT_EQ(hub.ClientCount(), 0u);
  hub.Broadcast("y", json::Value());
  EXPECT_EQ(b->sent.size(), 1u);

  hub.Join(a, {});  // joining after CloseAll still works
  EXPECT_EQ(hub.ClientCount(), 1u);
}

// With an interval of 1000 ms the limit is 3000 ms of silence. At t0 + 3100 ms a was last heard
// 3100 ms ago and is closed, while b, heard at 2500 ms, has been silent for 600 ms and stays.
TEST(Hub, PingsEveryClientAndDropsOneSilentForThreeIntervals) {
  using std::chrono::milliseconds;
  Hub hub(true, milliseconds(1000));
  const auto t0 = Hub::Clock::now();
  auto a = std::make_shared<FakePeer>();
  auto b = std::make_shared<FakePeer>();
  a->lastHeard = b->lastHeard = t0;
  hub.Join(a, {});
  hub.Join(b, {});

  hub.Tick(t0);
  hub.Tick(t0 + milliseconds(500));  // not yet time for another ping
  ASSERT_EQ(a->pings().size(), 1u);
  // Both clients get the same ping data in one round.
  EXPECT_EQ(a->pings(), b->pings());
  EXPECT_TRUE(a->types().empty());  // clients that asked for nothing get nothing new

  // b answers, a stays silent past three intervals.
  b->lastHeard = t0 + milliseconds(2500);
  hub.Tick(t0 + milliseconds(3100));
  EXPECT_EQ(a->closed, 1);
  EXPECT_EQ(b->closed, 0);
  ASSERT_EQ(hub.Clients().size(), 1u);
  // One ping at t0 and one at 3100 ms; the tick at 500 ms added none. The tick that drops a
  // therefore still pings the others.
  EXPECT_EQ(b->pings().size(), 2u);
  hub.Broadcast("state:update", json::Value());
  EXPECT_TRUE(a->types().empty());
  EXPECT_EQ(b->types(), std::vector<std::string>{"state:update"});

  // A pong that echoes a ping gives the round trip; other data is ignored.
  const std::string ping = b->pings().back();
  hub.Pong(b, "junk", t0 + milliseconds(3200));
  EXPECT_FALSE(hub.Clients()[0].rttMs);
  // The pong comes 12,345 microseconds after the ping was sent, which is 12.345 ms and is kept to
  // a tenth: 12.3.
  hub.Pong(b, ping, t0 + milliseconds(3100) + std::chrono::microseconds(12'345));
  EXPECT_EQ(hub.Clients()[0].rttMs, 12.3);
}

TEST(Hub, HeartbeatsClientListAndNoticesGoOnlyToClientsThatAsked) {
  using std::chrono::milliseconds;
  // A ping interval of a minute puts the silence limit far beyond the few seconds the ticks below
  // cover, so no client is dropped here. Heartbeats run on their own interval of 1000 ms.
  Hub hub(true, milliseconds(60'000));
  const Hub::InitialMessages initial = {{"state:init", doc("{}")}};
  auto plain = std::make_shared<FakePeer>();
  auto overlay = std::make_shared<FakePeer>();
  auto controller = std::make_shared<FakePeer>();
  // Ids follow the order of joining: plain is 1, overlay 2 and controller 3. The checks below rely
  // on this.
  hub.Join(plain, initial, {}, "10.0.0.1");
  hub.Join(overlay, initial, ParseClientOptions("heartbeat=1&client=overlay&name=OBS").value(),
           "10.0.0.2");
  hub.Join(controller, initial, ParseClientOptions("client=controller").value(), "::1");

  // The first heartbeat follows the initial messages and tells the client its id.
  EXPECT_EQ(overlay->types(), (std::vector<std::string>{"state:init", "heartbeat"}));
  EXPECT_EQ(overlay->last("heartbeat"), json::Object::FromMembers({{"id", 2}, {"interval", 1000}}));

  // The whole list comes as a controller joins, itself in it.
  EXPECT_EQ(controller->types(), (std::vector<std::string>{"state:init", "clients:update"}));
  const json::Value list = controller->last("clients:update");
  ASSERT_EQ(list.Find("clients")->AsArray().size(), 3u);
  // The list is in joining order too, so index 1 is the overlay.
  const json::Value& second = list.Find("clients")->AsArray()[1];
  EXPECT_EQ(second.Find("kind")->AsString(), "overlay");
  EXPECT_EQ(second.Find("name")->AsString(), "OBS");
  EXPECT_EQ(second.Find("address")->AsString(), "10.0.0.2");
  // The round trip is null until a pong has been measured.
  EXPECT_TRUE(second.Find("rttMs")->IsNull());

  const auto t0 = Hub::Clock::now();
  hub.Tick(t0);
  hub.Tick(t0 + milliseconds(1100));
  hub.Tick(t0 + milliseconds(2200));
  // One heartbeat came on joining and two from the ticks at 1100 and 2200 ms. The tick at t0 sends
  // none, since the join was just before it and the interval had not passed.
  EXPECT_EQ(overlay->types(),
            (std::vector<std::string>{"state:init", "heartbeat", "heartbeat", "heartbeat"}));
  EXPECT_EQ(controller->listedIds(), (std::vector<std::uint64_t>{1, 2, 3}));
  // Counted once the three joins have reached the controller, so that the pushes after this point
  // can be told apart.
  const std::size_t sentBefore = controller->types().size();

  // Then only what changes, gathered: a leave goes at the next tick, but no
  // sooner than the least gap after the last push; a round trip as a change
  // of that client alone.
  hub.Leave(overlay);
  hub.Tick(t0 + milliseconds(2300));
  EXPECT_EQ(controller->listedIds(), (std::vector<std::uint64_t>{1, 3}));
  // Both members are present even when one is empty, and entries of clients that didn't change are
  // not repeated.
  EXPECT_EQ(controller->last("clients:change"),
            json::Object::FromMembers({{"clients", json::Array()}, {"left", json::Array{2}}}));
  hub.Leave(plain);
  // The echoed data is read as the sending time in microseconds on the hub's clock: sent at 1,
  // answered at 1501, so the trip took 1500 microseconds, or 1.5 ms.
  hub.Pong(controller, "1", Hub::Clock::time_point(std::chrono::microseconds(1501)));
  // Just 100 ms after the push at 2300 ms, so the leave and the round trip wait and the controller
  // still lists client 1. By 2800 ms, 500 ms after that push, the gap has passed.
  hub.Tick(t0 + milliseconds(2400));
  EXPECT_EQ(controller->listedIds(), (std::vector<std::uint64_t>{1, 3}));
  hub.Tick(t0 + milliseconds(2800));
  EXPECT_EQ(controller->listedIds(), (std::vector<std::uint64_t>{3}));
  const json::Value change = controller->last("clients:change");
  ASSERT_EQ(change.Find("clients")->AsArray().size(), 1u);
  EXPECT_EQ(change.Find("clients")->AsArray()[0].Find("rttMs")->AsDouble(), 1.5);
  EXPECT_EQ(change.Find("left")->AsArray(), json::Array{1});
  // Two pushes in all, at 2300 and 2800 ms: the leave and the round trip went out together in the
  // second.
  EXPECT_EQ(controller->types().size(), sentBefore + 2);
  // Nothing changed, nothing sent.
  hub.Tick(t0 + milliseconds(3400));
  EXPECT_EQ(controller->types().size(), sentBefore + 2);

  hub.Notify("files:change", json::Value());
  EXPECT_EQ(controller->types().back(), "files:change");
  // Neither client lists nor notices reach a client that joined without options, though it was
  // connected for the earlier pushes.
  EXPECT_EQ(plain->types(), std::vector<std::string>{"state:init"});
  EXPECT_EQ(overlay->types().back(), "heartbeat");  // it had left
}

TEST(Hub, ClientMessagesGoToTheInboxWithTheirSenderAndRepliesToControllersAlone) {
  Hub hub;
  Inbox inbox;
  std::vector<std::pair<std::uint64_t, std::string>> senders;
  inbox.On("stinger:cover", {"overlay", "controller"},
           [&](const Sender& sender, const json::Value&) {
             senders.emplace_back(sender.id, std::string(sender.kind));
             // Calls back into the hub while hub.Receive is still running, so Receive must allow
             // that and can't hold a lock that NotifyControllers would wait for.
             hub.NotifyControllers("stinger:covered", json::Value());
           });
  hub.Listen(inbox);
  const Hub::InitialMessages initial = {{"state:init", doc("{}")}};
  auto overlay = std::make_shared<FakePeer>();
  auto controller = std::make_shared<FakePeer>();
  auto plain = std::make_shared<FakePeer>();
  hub.Join(overlay, initial, ParseClientOptions("client=overlay").value());
  hub.Join(controller, initial, ParseClientOptions("client=controller").value());
  hub.Join(plain, initial);
  const std::string report = R"({"type":"stinger:cover","payload":{"requestId":1}})";
  hub.Receive(overlay, report);
  hub.Receive(controller, report);
  // The route names two kinds and this client gave none, so its message is dropped without
  // reaching the handler.
  hub.Receive(plain, report);  // a client without a kind
  hub.Leave(overlay);
  hub.Receive(overlay, report);  // gone: dropped
  EXPECT_EQ(senders, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "overlay"},
                                                                         {2, "controller"}}));
  // Two handled reports give two replies, and both go to the controller, including the one that
  // the overlay's report caused.
  EXPECT_EQ(controller->types(), (std::vector<std::string>{"state:init", "clients:update",
                                                           "stinger:covered", "stinger:covered"}));
  EXPECT_EQ(overlay->types(), std::vector<std::string>{"state:init"});
  EXPECT_EQ(plain->types(), std::vector<std::string>{"state:init"});
}

}  // namespace
}  // namespace tarv::realtime

/*
 * Feeds raw client text to an Inbox and checks which messages reach a handler, by message type and
 * by the sender's kind. Receive returns whether a handler took the message, and the handlers
 * record what they were given, so each case checks both sides. Malformed or unwanted text makes
 * Receive return false and leaves the handlers uncalled.
 */
#include "realtime/inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace tarv::realtime {
namespace {

TEST(Inbox, HandsEachTypedMessageToItsHandlerFromTheKindsThatMaySendIt) {
  Inbox inbox;
  std::vector<std::string> taken;  // "<sender id> <payload as JSON>"
  inbox.On("stinger:cover", {"overlay"},
           [&taken](const Sender& sender, const json::Value& payload) {
             std::string text = std::to_string(sender.id) + " ";
             // Write appends to text, after the id, and returns an error that converts to false
             // when all went well.
             EXPECT_FALSE(json::Write(payload, json::Style::kCompact, text));
             taken.push_back(text);
           });
  const struct {
    const char* name;
    std::string_view kind;
    std::string text;
    bool handled;
  } cases[] = {
      {"a report", "overlay", R"({"type":"stinger:cover","payload":{"requestId":3}})", true},
      {"members in any order, white space", "overlay",
       " {\"payload\" : [1], \"type\":\"stinger:cover\"}\n", true},
      {"no payload", "overlay", R"({"type":"stinger:cover"})", true},
      {"from a controller", "controller", R"({"type":"stinger:cover","payload":{}})", false},
      {"from a preview", "preview", R"({"type":"stinger:cover","payload":{}})", false},
      {"from a client that gave no kind", "", R"({"type":"stinger:cover"})", false},
      {"a type nobody handles", "overlay", R"({"type":"state:update","payload":{}})", false},
      {"a type in another case", "overlay", R"({"type":"Stinger:Cover"})", false},
      {"a type that is no string", "overlay", R"({"type":1})", false},
      {"no type", "overlay", R"({"payload":{}})", false},
      {"an array", "overlay", R"([{"type":"stinger:cover"}])", false},
      {"not JSON", "overlay", "stinger:cover", false},
      {"two values", "overlay", R"({"type":"stinger:cover"}{"type":"stinger:cover"})", false},
      {"nested too deep", "overlay",
       R"({"type":"stinger:cover","payload":)" + std::string(100, '[') + std::string(100, ']') +
           "}",
       false},
      {"empty", "overlay", "", false},
  };
  // Counts up for refused cases as well, so the ids recorded by the handler tell which cases it
  // ran for.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = taken.size();
    EXPECT_EQ(inbox.Receive({++id, c.kind}, c.text), c.handled);
    EXPECT_EQ(taken.size(), before + (c.handled ? 1 : 0));
  }
  // The first three cases are the handled ones. The third has no payload, and its handler gets
  // null in place of one.
  EXPECT_EQ(taken, (std::vector<std::string>{"1 {\"requestId\":3}", "2 [1]", "3 null"}));
}

// An empty list of kinds means no restriction, so even a client that gave no kind gets through,
// unlike on a route that names its kinds.
TEST(Inbox, ARouteWithNoKindsTakesEveryKind) {
  Inbox inbox;
  int taken = 0;
  inbox.On("clock:ping", {}, [&taken](const Sender&, const json::Value&) { ++taken; });
  for (const std::string_view kind : {"overlay", "controller", "preview", ""}) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(inbox.Receive({1, kind}, R"({"type":"clock:ping","payload":{"t":1}})"));
  }
  EXPECT_EQ(taken, 4);
}

}  // namespace
}  // namespace tarv::realtime

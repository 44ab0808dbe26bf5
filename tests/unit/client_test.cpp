/*
 * Checks what a realtime client can say about itself in the query of its upgrade request, and how
 * connected clients are listed as JSON. ParseClientOptions gives either the options or an error
 * with a message, so the tests ask ok() before they read one or the other. It is strict about the
 * heartbeat and about percent escapes, but passes over unknown members and shortens labels that
 * are too long. ClientsValue builds the list, which is compared as compact JSON text.
 */
#include "realtime/client.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "realtime/client_name.h"

namespace tarv::realtime {
namespace {

TEST(ClientOptions, FromTheUpgradeQuery) {
  using std::chrono::milliseconds;
  const struct {
    std::string_view query;
    // Given in seconds in the query, fractions allowed, and held in milliseconds: 2.5 becomes
    // 2500. Without the member it stays empty, which is not the same as zero.
    std::optional<milliseconds> heartbeat;
    std::string kind;
    std::string name;
    // Set by the mere presence of a known member, even one without a value: "client" and "name="
    // set it, "foo=1&bar" does not.
    bool extended;
  } cases[] = {
      {"", std::nullopt, "", "", false},
      {"foo=1&bar", std::nullopt, "", "", false},  // unknown members are ignored
      {"heartbeat=5", milliseconds(5000), "", "", true},
      {"heartbeat=1", milliseconds(1000), "", "", true},
      {"heartbeat=60", milliseconds(60000), "", "", true},
      {"heartbeat=2.5&x=y", milliseconds(2500), "", "", true},
      {"client=overlay&name=OBS%20main", std::nullopt, "overlay", "OBS main", true},
      {"name=OBS+main&client=controller&heartbeat=5", milliseconds(5000), "controller", "OBS main",
       true},
      {"name=%3Cb%3Ex%3C%2Fb%3E", std::nullopt, "", "<b>x</b>", true},  // kept as text
      {"name=a%0Ab%7F", std::nullopt, "", "a b", true},                 // no control characters
      {"name=a%2Bb+c", std::nullopt, "", "a+b c", true},                // "+" is a space, "%2B" not
      {"name=%FF%E3%81%82", std::nullopt, "", "\xEF\xBF\xBD\xE3\x81\x82", true},
      {"name=", std::nullopt, "", "", true},
      {"client", std::nullopt, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto options = ParseClientOptions(c.query);
    ASSERT_TRUE(options.ok()) << options.error().message();
    EXPECT_EQ(options.value().heartbeat, c.heartbeat);
    EXPECT_EQ(options.value().kind, c.kind);
    EXPECT_EQ(options.value().name, c.name);
    EXPECT_EQ(options.value().extended, c.extended);
  }
}

TEST(ClientOptions, RefusedWithAMessage) {
  // Besides numbers out of range, this covers text after the number (5s), what a number parser may
  // accept but no timer can use (inf, nan) and a value too large for a double (1e400). A broken
  // percent escape in a label refuses the whole query. A bare "heartbeat" is refused too, although
  // a bare "client" is accepted.
  for (const std::string_view query :
       {"heartbeat=0.5", "heartbeat=61", "heartbeat=0", "heartbeat=-5", "heartbeat=abc",
        "heartbeat=", "heartbeat", "heartbeat=5s", "heartbeat=inf", "heartbeat=nan",
        "heartbeat=1e400", "name=%zz", "client=%4"}) {
    SCOPED_TRACE(query);
    const auto options = ParseClientOptions(query);
    ASSERT_FALSE(options.ok());
    EXPECT_FALSE(options.error().message().empty());
  }
  EXPECT_EQ(ParseClientOptions("heartbeat=99").error().message(),
            "heartbeat must be a number of seconds from 1 to 60");
}

// The limits count characters, not bytes: the name keeps three bytes for each of its
// kMaxNameCharacters, so no character is cut in half. The input of 70 and 40 characters must stay
// longer than the limits for this to test a cut.
TEST(ClientOptions, LongLabelsAreCutAtACharacter) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += "%E3%81%82";  // 70 of "あ", 210 bytes
  const auto options = ParseClientOptions("name=" + name + "&client=" + std::string(40, 'k'));
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options.value().name.size(), 3 * kMaxNameCharacters);
  EXPECT_EQ(options.value().kind, std::string(kMaxKindCharacters, 'k'));
}

TEST(ClientOptions, TheClientList) {
  // The last two values are the round trip time and the on-air flag, both optional but written
  // differently when empty: the time as null, the flag by leaving its member out, as the
  // controller shows.
  ClientInfo overlay{1, "overlay", "OBS <main>", "192.168.1.20", 1765800000123, std::nullopt, true};
  ClientInfo controller{2, "controller", "", "::1", 1765800000200, 1.5, std::nullopt};
  std::string text;
  // Write returns an error, which is false when there is none, and puts the text in its last
  // argument.
  ASSERT_FALSE(json::Write(ClientsValue({overlay, controller}), json::Style::kCompact, text));
  EXPECT_EQ(text,
            R"({"clients":[{"address":"192.168.1.20","id":1,"joinedAt":1765800000123,)"
            R"("kind":"overlay","name":"OBS \u003cmain\u003e","onAir":true,"rttMs":null},)"
            R"({"address":"::1","id":2,"joinedAt":1765800000200,"kind":"controller","name":"",)"
            R"("rttMs":1.5}]})");
}

}  // namespace
}  // namespace tarv::realtime

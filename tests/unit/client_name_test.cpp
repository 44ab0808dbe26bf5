/*
 * Pins the rule that turns text sent by a client into a displayable name, and checks that each way
 * in applies it alike. CleanName does the cleaning and QueryText the form decoding;
 * ParseClientOptions and handlers::ClientOf must then give the same name for the same query text.
 */
#include "realtime/client_name.h"

#include <gtest/gtest.h>

#include <string>

#include "handlers/history_handlers.h"
#include "realtime/client.h"

namespace tarv::realtime {
namespace {

TEST(ClientName, OneRuleForEveryName) {
  // Two kinds of character are treated differently: controls and wide spaces become blanks, which
  // collapse and are trimmed, while invisible marks vanish and join their neighbours. The literals
  // are split because a hex escape takes in every hex digit after it, so "\x85" followed by c
  // would be read as one escape. The explicit length 7 keeps the text past its NUL byte.
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    std::string clean;
  } rows[] = {
      {"plain", "OBS main", 64, "OBS main"},
      {"kept as text", "<b>x</b> & \"y\"", 64, "<b>x</b> & \"y\""},
      {"blanks trimmed and collapsed", "  OBS \t\t main  ", 64, "OBS main"},
      {"C0 controls are blanks", std::string("a\nb\rc\0d", 7), 64, "a b c d"},
      {"DEL and C1 are blanks",
       "a\x7F"
       "b\xC2\x85"
       "c\xC2\x9B"
       "d",
       64, "a b c d"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       64, "a b c"},
      {"no-break and wide spaces",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\x83"
       "d",
       64, "a b c d"},
      {"a bidi override is dropped",
       "evil\xE2\x80\xAE"
       "gnp.exe",
       64, "evilgnp.exe"},
      {"isolates and marks dropped",
       "\xE2\x81\xA6"
       "a\xE2\x81\xA9"
       "\xE2\x80\x8E"
       "b\xE2\x80\x8F"
       "\xD8\x9C"
       "c",
       64, "abc"},
      {"zero-width and fillers dropped",
       "\xE2\x80\x8B"
       "a\xEF\xBB\xBF"
       "b\xC2\xAD"
       "c\xE3\x85\xA4"
       "d\xE2\x81\xA0",
       64, "abcd"},
      {"the whole invisible block, its unassigned U+2065 too",
       "a\xE2\x81\xA5"
       "b\xE2\x81\xAF"
       "c\xEF\xBF\xB0"
       "d",
       64, "abcd"},
      {"an invisible name is empty", "\xE2\x80\x8B \xE3\x85\xA4 \xE2\x80\xAE", 64, ""},
      {"tag characters dropped",
       "a\xF3\xA0\x80\x81"
       "b",
       64, "ab"},
      {"joiners of emoji and scripts stay", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 64,
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      {"a drop between blanks leaves one", "a \xE2\x80\x8E b", 64, "a b"},
      {"invalid UTF-8 replaced byte by byte",
       "a\xFF\xC0\xAF"
       "b\xED\xA0\x80",
       64,
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short sequence at the end", "ab\xE3\x81", 64, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cap counts characters", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88", 3,
       "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"},
      {"cap leaves no trailing blank", "ab cd", 3, "ab"},
      {"cap of one", "  x y", 1, "x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string clean = CleanName(row.text, row.max);
    EXPECT_EQ(clean, row.clean);
    // Cleaning a clean name must change nothing, even at the cap: "ab cd" cut to 3 leaves "ab "
    // and then "ab", which stays "ab".
    EXPECT_EQ(CleanName(clean, row.max), clean) << "not idempotent";
  }
}

TEST(ClientName, QueryTextReadsAsAFormSendsIt) {
  // The first matching member wins, and names are decoded before they are compared, so cli%65nt
  // matches client. A member without a value gives an empty string, whereas a missing member or a
  // broken escape gives no value.
  const struct {
    const char* query;
    const char* member;
    std::optional<std::string> text;
  } rows[] = {
      {"client=desk+left", "client", "desk left"},
      {"client=desk%2Bleft", "client", "desk+left"},
      {"path=/a&client=panel%201&client=second", "client", "panel 1"},
      {"my+client=x&client=y", "client", "y"},
      {"cli%65nt=z", "client", "z"},
      {"client", "client", ""},
      {"client=%E3%81%82", "client", "\xE3\x81\x82"},
      {"client=%zz", "client", std::nullopt},
      {"name=x", "client", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(QueryText(row.query, row.member), row.text);
  }
}

TEST(ClientName, TheListAndTheHistoryNameAClientAlike) {
  // Decoded, this holds a tab, a C1 control, a bidi override, a "+" for a space, an escaped plus
  // and a line separator. The first two become blanks, the override vanishes, and the separator is
  // trimmed at the end, leaving "a b c d+".
  const std::string query = "name=a%09b%C2%9B%E2%80%AEc+d%2B%E2%80%A8";
  const auto options = ParseClientOptions(query);
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options.value().name, "a b c d+");
  http::Request byQuery;
  // Drops the five characters of "name=" so that the same encoded value arrives as the client
  // member.
  byQuery.query = "client=" + query.substr(5);
  EXPECT_EQ(handlers::ClientOf(byQuery), "a b c d+");
  // A header is not a query: "+" and "%" are what they are.
  http::Request byHeader;
  byHeader.headers.Add("X-Client-Name", "\tdesk+left%20 \xE2\x80\xAE");
  EXPECT_EQ(handlers::ClientOf(byHeader), "desk+left%20");
  // A name that cleans to nothing gives way to the address.
  byHeader = {};
  byHeader.headers.Add("X-Client-Name", "\xE2\x80\x8B\x01");
  byHeader.remoteAddress = "192.168.1.20";
  EXPECT_EQ(handlers::ClientOf(byHeader), "192.168.1.20");
}

}  // namespace
}  // namespace tarv::realtime

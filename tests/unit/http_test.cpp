/*
 * Checks the HTTP helpers by calling them directly on values built in memory, so that no socket or
 * server is needed. Several tests walk a table of rows and name the row with SCOPED_TRACE, so a
 * failure tells which input broke. Request targets go through ParseTarget into a Request, which
 * the router matches on its path and answers with either a route or a redirect. The upgrade tests
 * start from one valid handshake and change it row by row. Responses are plain objects whose
 * status, headers and body are compared after the call.
 */
#include <gtest/gtest.h>

#include "http/file_server.h"
#include "http/message.h"
#include "http/path.h"
#include "http/router.h"
#include "http/websocket.h"

namespace tarv::http {
namespace {

// The result starts with one slash, even for empty or relative input, and ".." at the root goes
// nowhere. A trailing slash survives only if the input ends in one: "/a/b/.." gives "/a" but
// "/a/b/../" gives "/a/". Three dots are an ordinary name.
TEST(Path, CleanPath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/", "/a/"},
      {"a/b", "/a/b"},
      {"/./", "/"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

// Decoding turns %2F into a real slash, so `path` can hold an empty segment that `rawPath` does
// not show. The path is not cleaned here, and the query stays encoded for QueryValue to decode.
TEST(Path, ParseTargetDecodesThePathAndKeepsTheQuery) {
  auto t = ParseTarget("/a%20b/%2Fc?x=%20&y");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rawPath, "/a%20b/%2Fc");
  EXPECT_EQ(t->path, "/a b//c");
  EXPECT_EQ(t->query, "x=%20&y");

  // In the absolute form the scheme and authority are dropped; with nothing after them the path
  // becomes "/".
  auto absolute = ParseTarget("http://localhost:1/api/state?q");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->path, "/api/state");
  EXPECT_EQ(absolute->query, "q");
  EXPECT_EQ(ParseTarget("http://localhost:1")->path, "/");

  // A target needs a leading slash or a scheme, and each percent sign needs two hex digits after
  // it.
  for (const char* bad : {"", "*", "a/b", "/%zz", "/%4", "/%"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTarget(bad));
  }
}

// Names and values are percent-decoded, but "+" stays a plus, so "by=+1" does not turn into " 1".
// The first of two equal names wins, a name without "=" has an empty value, and a broken escape
// counts as no value.
TEST(Path, QueryValue) {
  const struct {
    const char* query;
    const char* name;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"path=/tarv/0/pScore1&by=-1", "path", "/tarv/0/pScore1"},
      {"path=/tarv/0/pScore1&by=-1", "by", "-1"},
      {"path=%2Fa%20b~1c&by=+1", "path", "/a b~1c"},
      {"path=%2Fa%20b~1c&by=+1", "by", "+1"},
      {"by&path=/x", "by", ""},
      {"by=1&by=2", "by", "1"},
      {"p%61th=/x", "path", "/x"},
      {"paths=/x&xpath=/y", "path", nullptr},
      {"path=%zz", "path", nullptr},
      {"", "path", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.name);
    const auto value = QueryValue(c.query, c.name);
    EXPECT_EQ(value.has_value(), c.expected != nullptr);
    // A mismatch has already failed above; this guard keeps an empty optional or a null
    // expectation from being read.
    if (value && c.expected) {
      EXPECT_EQ(*value, c.expected);
    }
  }
}

// The input counts as unescaped text, so its own "%" becomes %25. Bytes beyond ASCII are escaped
// one by one in upper-case hex: the two bytes of é give %C3%A9.
TEST(Path, EscapePathKeepsWhatAPathMayHold) {
  EXPECT_EQ(EscapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(EscapePath("/a-._~$&+,:;=@z"), "/a-._~$&+,:;=@z");
  EXPECT_EQ(EscapePath("/\xC3\xA9"), "/%C3%A9");
}

// Fills in the three target fields as ParseTarget splits them, without cleaning the path, so the
// router sees doubled slashes and dots. The target must be one that ParseTarget accepts, since the
// result is used unchecked.
Request get(std::string target) {
  Request r;
  r.method = "GET";
  auto t = ParseTarget(target);
  r.path = t->path;
  r.rawPath = t->rawPath;
  r.query = t->query;
  return r;
}

// A pattern ending in "/" covers everything below it, any other only itself. "/controller/deep/x"
// fits "/", "/controller/" and "/controller/deep/", and the longest wins; "/controller/deeper"
// falls back to "/controller/".
TEST(Router, LongestMatchAndRedirects) {
  Router router;
  std::string hit;
  // The name is copied into the handler, which outlives this call; `hit` is shared by reference,
  // so the last handler run leaves its name there.
  auto mark = [&hit](std::string name) {
    return [&hit, name](const Request&, Response&) { hit = name; };
  };
  router.Handle("/", mark("root"));
  router.Handle("/api/state", mark("state"));
  router.Handle("/ws", mark("ws"));
  router.Handle("/api/csv/", mark("csv"));
  router.Handle("/controller/", mark("controller"));
  router.Handle("/controller/deep/", mark("deep"));

  // An unclean path redirects to its clean form with the query kept. Dots are recognised after
  // decoding, so "/controller/%2e%2e/x" goes to "/x", while the Location is escaped again, as in
  // "/a%20b/c".
  const struct {
    const char* target;
    const char* route;     // "" when a redirect is expected
    const char* location;  // the redirect's Location
  } cases[] = {
      {"/", "root", ""},
      {"/favicon.ico", "root", ""},
      {"/api/state", "state", ""},
      {"/api/state?x=1", "state", ""},
      {"/api/state/", "root", ""},
      {"/api/other", "root", ""},
      {"/ws", "ws", ""},
      {"/ws/", "root", ""},
      {"/ws/x", "root", ""},
      {"/api/csv/", "csv", ""},
      {"/api/csv/a.csv", "csv", ""},
      {"/controller/deep/x", "deep", ""},
      {"/controller/deeper", "controller", ""},
      {"/api/csv", "", "/api/csv/"},
      {"/api/csv?x=1", "", "/api/csv/?x=1"},
      {"/controller", "", "/controller/"},
      {"/controller/deep", "", "/controller/deep/"},
      {"//api//state", "", "/api/state"},
      {"/a/../api/state?x=1", "", "/api/state?x=1"},
      {"/./ws", "", "/ws"},
      {"/fonts/../json/x", "", "/json/x"},
      {"/a%20b//c", "", "/a%20b/c"},
      {"/controller/%2e%2e/x", "", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Router::Match match = router.Find(get(c.target));
    EXPECT_EQ(match.redirect, c.location);
    if (*c.route == '\0') {
      EXPECT_EQ(match.route, nullptr);
      continue;
    }
    ASSERT_NE(match.route, nullptr);
    Response w;
    // Without this, the name left by an earlier row could pass for this one.
    hit.clear();
    match.route->handler(get(c.target), w);
    EXPECT_EQ(hit, c.route);
  }
}

// The bound is three paths. a, b and c fill it, serving c again adds nothing, and d as a fourth
// clears the rest. Paths are compared with their case.
TEST(RecentFiles, RemembersPathsForATimeAndWithinABound) {
  RecentFiles recent(std::chrono::hours(1), 3);
  EXPECT_FALSE(recent.Recent("/imgs/a.png"));
  recent.Served("/imgs/a.png");
  recent.Served("/imgs/b.png");
  EXPECT_TRUE(recent.Recent("/imgs/a.png"));
  EXPECT_FALSE(recent.Recent("/imgs/A.png"));
  recent.Served("/imgs/c.png");
  recent.Served("/imgs/c.png");  // already there: nothing is dropped
  EXPECT_TRUE(recent.Recent("/imgs/a.png"));
  // Full, and nothing old enough to drop: it starts afresh.
  recent.Served("/imgs/d.png");
  EXPECT_FALSE(recent.Recent("/imgs/a.png"));
  EXPECT_TRUE(recent.Recent("/imgs/d.png"));

  // With a time span of zero even a path served just now is not recent.
  RecentFiles never(std::chrono::seconds(0));
  never.Served("/imgs/a.png");
  EXPECT_FALSE(never.Recent("/imgs/a.png"));
}

// An error replaces the body, so a Content-Length set for an earlier one must go, while Allow has
// to stay for a 405. Header names are looked up without regard to case, and a missing header gives
// null.
TEST(Responses, ErrorAndRedirectForms) {
  Response w;
  w.headers.Set("Content-Length", "99");
  w.headers.Set("Allow", "GET");
  WriteError(w, "Method not allowed", 405);
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.body, "Method not allowed\n");
  EXPECT_EQ(w.headers.Get("Content-Length"), nullptr);
  EXPECT_EQ(*w.headers.Get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*w.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*w.headers.Get("Allow"), "GET");

  Request r;
  r.method = "GET";
  Response redirect;
  // The Location carries the target as given; only the copy inside the HTML body is escaped.
  Redirect(r, redirect, "/a?b=<c>", 302);
  EXPECT_EQ(*redirect.headers.Get("Location"), "/a?b=<c>");
  EXPECT_EQ(redirect.body, "<a href=\"/a?b=&lt;c&gt;\">Found</a>.\n");
  // The body is a courtesy for GET; a POST gets neither a body nor a Content-Type.
  r.method = "POST";
  Response post;
  Redirect(r, post, "/controller/", 302);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.headers.Get("Content-Type"), nullptr);
}

// A handshake that passes every check, so a row that changes one header shows the effect of that
// header alone. Connection is a list of tokens, and the value of Upgrade is matched without regard
// to case.
Request upgradeRequest() {
  Request r;
  r.method = "GET";
  r.headers.Add("Host", "127.0.0.1:14597");
  r.headers.Add("Connection", "keep-alive, Upgrade");
  r.headers.Add("Upgrade", "WebSocket");
  r.headers.Add("Sec-WebSocket-Version", "13");
  r.headers.Add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

// Zero means the upgrade may go ahead; anything else is the status to refuse with. Rows with two
// faults pin the order, as the status shows which check came first.
TEST(WebSocketUpgrade, ChecksInOrder) {
  const struct {
    const char* name;
    void (*change)(Request&);
    int status;
  } cases[] = {
      {"valid", [](Request&) {}, 0},
      {"no Connection upgrade", [](Request& r) { r.headers.Set("Connection", "keep-alive"); }, 400},
      {"no Upgrade", [](Request& r) { r.headers.Remove("Upgrade"); }, 400},
      {"POST", [](Request& r) { r.method = "POST"; }, 405},
      {"lower-case get", [](Request& r) { r.method = "get"; }, 405},
      {"POST and bad version: method first",
       [](Request& r) {
         r.method = "POST";
         r.headers.Set("Sec-WebSocket-Version", "8");
       },
       405},
      {"version 8", [](Request& r) { r.headers.Set("Sec-WebSocket-Version", "8"); }, 400},
      {"no version", [](Request& r) { r.headers.Remove("Sec-WebSocket-Version"); }, 400},
      {"same origin", [](Request& r) { r.headers.Add("Origin", "http://127.0.0.1:14597"); }, 0},
      {"same origin, other case",
       [](Request& r) {
         r.headers.Set("Host", "LocalHost:14597");
         r.headers.Add("Origin", "http://localhost:14597");
       },
       0},
      {"other port", [](Request& r) { r.headers.Add("Origin", "http://127.0.0.1:8080"); }, 403},
      {"other host", [](Request& r) { r.headers.Add("Origin", "http://evil.example:14597"); }, 403},
      {"null origin", [](Request& r) { r.headers.Add("Origin", "null"); }, 403},
      {"unreadable origin", [](Request& r) { r.headers.Add("Origin", "http://[::1"); }, 403},
      {"origin before key",
       [](Request& r) {
         // A missing key alone gives 400, so 403 proves that the origin is looked at before the
         // key.
         r.headers.Add("Origin", "http://other:1");
         r.headers.Remove("Sec-WebSocket-Key");
       },
       403},
      {"no key", [](Request& r) { r.headers.Remove("Sec-WebSocket-Key"); }, 400},
      {"short key", [](Request& r) { r.headers.Set("Sec-WebSocket-Key", "c2hvcnQ="); }, 400},
      {"key not Base64",
       [](Request& r) { r.headers.Set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZ!=="); }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no change carries over to the next.
    Request r = upgradeRequest();
    c.change(r);
    EXPECT_EQ(CheckUpgrade(r), c.status);
  }
}

// A frame larger than the limit could never be sent if an empty queue refused it. Behind other
// data the total must stay within the limit: 600 + 400 fits 1000, 600 + 401 does not.
TEST(WebSocketQueue, TakesWhatFitsAndAlwaysOneFrameIntoAnEmptyQueue) {
  constexpr std::size_t kLimit = 1000;
  const struct {
    const char* name;
    std::size_t queued;
    std::size_t size;
    bool takes;
  } rows[] = {
      {"empty, small", 0, 10, true},
      {"empty, exactly the limit", 0, kLimit, true},
      {"empty, larger than the limit", 0, 50 * kLimit, true},
      {"fits to the byte", 600, 400, true},
      {"one byte over", 600, 401, false},
      {"full", kLimit, 1, false},
      {"over already (one large frame)", 3 * kLimit, 1, false},
      {"larger than the limit behind another", 1, kLimit, false},
      {"no wrap-around", 10, static_cast<std::size_t>(-5), false},
  };
  // In the wrap-around row, 10 plus a size just below the top of size_t would overflow to 5 and
  // seem to fit, so the check must not rest on that plain sum.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QueueTakes(row.queued, row.size, kLimit), row.takes);
  }
}

// The refusal names version 13, so a client that offered another learns which to use; the body is
// the standard phrase for the status.
TEST(WebSocketUpgrade, RefusalForm) {
  Response w;
  RefuseUpgrade(w, 405);
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(*w.headers.Get("Sec-Websocket-Version"), "13");
  EXPECT_EQ(w.body, "Method Not Allowed\n");
}

}  // namespace
}  // namespace tarv::http

// The HTTP side of the real binary: routing, the document endpoints, the
// exact bytes of answers, and what a misbehaving client gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "client.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// One server for the whole suite; tests that change a document put it back.
class Serving : public ::testing::Test {
 protected:
  // Runs once before the first test. The port is chosen before the start because it reaches the
  // server through its config file.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    port_ = server_->UseFreePort();
    ASSERT_TRUE(server_->StartServing()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    // Stops the server before the delete, so that its exit status can be checked; the destructor
    // would merely kill a process still running.
    EXPECT_EQ(server_->Stop(), 0);
    delete server_;
  }
  // Static, since each test gets a new fixture object while the process must outlive them all. A
  // pointer delays the constructor, which copies the binary, until the suite starts.
  static ServerProcess* server_;
  static int port_;
};
ServerProcess* Serving::server_ = nullptr;
int Serving::port_ = 0;

// The overlay document in the exact form the server writes it, without spaces, so it serves both
// for comparing bytes and as the body that puts the document back.
constexpr const char* kDefaultOverlay = R"({"animationEnabled":true,"debugVisible":false})";

TEST_F(Serving, DocumentEnvelopeBytes) {
  const HttpResult r = Fetch(port_, "GET", "/api/config/overlay");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string("{\"data\":") + kDefaultOverlay +
                        ",\"ok\":true,\"type\":\"config:overlay\"}\n");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The length counts the newline that ends the body.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_TRUE(r.has("Date"));
}

TEST_F(Serving, PutReplacesTheDocumentAndItsFile) {
  const HttpResult put =
      Fetch(port_, "PUT", "/api/tarv", {}, R"({"b":1,"a":"x<y","n":1.50} trailing text)");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body,
            "{\"data\":{\"a\":\"x\\u003cy\",\"b\":1,\"n\":1.5},\"ok\":true,\"type\":\"state\"}\n");
  EXPECT_EQ(ReadFile(server_->data("json/tarv-state.json")),
            "{\n  \"a\": \"x\\u003cy\",\n  \"b\": 1,\n  \"n\": 1.5\n}");
  // The other route to the same document sees it.
  EXPECT_EQ(Fetch(port_, "GET", "/api/state").body, put.body);

  // The JSON value null is a document like any other, unlike an empty body, which is refused.
  const HttpResult null = Fetch(port_, "PUT", "/api/state", {}, "null");
  EXPECT_EQ(null.body, "{\"data\":null,\"ok\":true,\"type\":\"state\"}\n");
  EXPECT_EQ(ReadFile(server_->data("json/tarv-state.json")), "null");
  EXPECT_EQ(Fetch(port_, "PUT", "/api/state", {}, "[\"a\"]").body,
            "{\"data\":[\"a\"],\"ok\":true,\"type\":\"state\"}\n");
}

TEST_F(Serving, RefusedPutsChangeNothing) {
  const std::string before = ReadFile(server_->data("json/controller-config.json"));
  // Empty and blank bodies hold no value at all, and 1e400 is beyond the largest double, about
  // 1.8e308. All must fail before anything is stored, which the comparison of the file after the
  // loop checks.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"white space", "  \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"cut short", R"({"a":[1,)"},
      {"syntax error", R"({"a" 1})"},
      {"number too large", R"({"a":1e400})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, "PUT", "/api/config/controller", {}, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Invalid JSON\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // A refusal is plain text with nosniff and no Cache-Control, where a document is JSON with
    // no-store.
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.has("Cache-Control"));
  }
  EXPECT_EQ(ReadFile(server_->data("json/controller-config.json")), before);
}

TEST_F(Serving, OtherMethodsAreRefusedWithoutAllow) {
  // Method names are case-sensitive, so "get" is not GET and is refused like the others.
  for (const char* method : {"HEAD", "POST", "OPTIONS", "DELETE", "get"}) {
    SCOPED_TRACE(method);
    const HttpResult r = Fetch(port_, method, "/api/config/app");
    EXPECT_EQ(r.status, 405);
    // An answer to HEAD has no body, so there is only the status to check.
    if (std::string_view(method) != "HEAD") {
      EXPECT_EQ(r.body, "Method Not Allowed\n");
    }
    EXPECT_FALSE(r.has("Allow"));
  }
}

// Doubled slashes and dot segments are redirected to the tidied path with the query kept, while a
// slash too many at the end is simply not found. The redirect is a 307, which has the client
// repeat its method, so a PUT stays a PUT.
TEST_F(Serving, RoutingRedirectsAndFallThrough) {
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* location;  // or the body
  } cases[] = {
      {"GET", "/", 302, "/controller/"},
      {"POST", "/", 302, "/controller/"},
      {"GET", "/nosuch", 404, "404 page not found\n"},
      {"GET", "/favicon.ico", 404, "404 page not found\n"},
      {"GET", "/api/state/", 404, "404 page not found\n"},
      {"GET", "/ws/", 404, "404 page not found\n"},
      {"GET", "/ws/x", 404, "404 page not found\n"},
      {"GET", "/api/update/", 404, "404 page not found\n"},
      {"GET", "//api//state", 307, "/api/state"},
      {"PUT", "/a/../api/state?x=1", 307, "/api/state?x=1"},
      {"GET", "/./ws", 307, "/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResult r = Fetch(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    // The last field of a case is the body for a 404 and the Location header for a redirect.
    if (c.status == 404) {
      EXPECT_EQ(r.body, c.location);
    } else {
      EXPECT_EQ(r.header("Location"), c.location);
    }
  }
  const HttpResult root = Fetch(port_, "GET", "/");
  EXPECT_EQ(root.body, "<a href=\"/controller/\">Found</a>.\n");
  EXPECT_EQ(root.header("Content-Type"), "text/html; charset=utf-8");
  // The same redirect has an HTML link as its body for GET but nothing for POST.
  EXPECT_EQ(Fetch(port_, "POST", "/").body, "");
}

TEST_F(Serving, Health) {
  const HttpResult r = Fetch(port_, "DELETE", "/api/health");
  EXPECT_EQ(r.status, 200);
  // The pattern must match the whole body. The line break inside the last raw string is part of it
  // and stands for the body's final newline, so that closing line must not be indented or joined
  // to the one above.
  EXPECT_THAT(r.body, MatchesRegex(R"re(\{"message":"TARV-Server is running","ok":true,"time":")re"
                                   R"re([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})re"
                                   R"re((Z|[+-][0-9]{2}:[0-9]{2})"\}
)re"));
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

// Chunk sizes are written in hexadecimal without a prefix: the 41 bytes left of the 46-byte body
// below become "29".
std::string hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

TEST_F(Serving, KeepAlivePipeliningHeadAndChunkedBodies) {
  const std::string put = R"({"animationEnabled":true,"debugVisible":false})";
  // All four requests go out together, and only the last asks to close, so the connection must
  // survive the first three. The PUT's body is cut inside a key, after the 5 bytes {"ani, and
  // holds the default overlay, so the document keeps its content.
  const std::string raw = Exchange(
      port_,
      "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "HEAD /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "PUT /api/config/overlay HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n{\"ani\r\n" +
          hex(put.size() - 5) + "\r\n" + put.substr(5) +
          "\r\n0\r\n\r\n"
          "GET /nosuch HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
      std::chrono::milliseconds(5000));
  // Four answers, in order; HEAD's has its length but no body; the
  // connection closes after the last.
  std::vector<size_t> at;
  // Every answer begins with its status line, so these positions cut the stream into answers; no
  // body expected here contains that text.
  for (size_t p = raw.find("HTTP/1.1 "); p != std::string::npos; p = raw.find("HTTP/1.1 ", p + 1)) {
    at.push_back(p);
  }
  // Fatal, because the lines below index up to at[3].
  ASSERT_EQ(at.size(), 4u) << raw;
  EXPECT_THAT(raw.substr(at[0]), StartsWith("HTTP/1.1 200 OK\r\n"));
  const std::string head = raw.substr(at[1], at[2] - at[1]);
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The health body has 77 bytes when its time ends in Z and 82 with an offset such as +02:00,
  // which is five characters longer.
  EXPECT_THAT(head, MatchesRegex(".*\r\nContent-Length: (77|82)\r\n.*"));
  // The blank line is the last thing before the next status line, so no body was sent.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_THAT(raw.substr(at[2], at[3] - at[2]), HasSubstr("\"type\":\"config:overlay\"}\n"));
  EXPECT_THAT(raw.substr(at[3]), StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(raw.substr(at[3]), HasSubstr("Connection: close\r\n"));
}

TEST_F(Serving, HeadsThatComeInPiecesBesideWholeOnes) {
  // A head is answered once it is whole, whether it came with one read or
  // several, and what came after it in the same read is the next one's.
  RawConnection connection(port_);
  // The cut falls inside the name of the Host header, so nothing may be answered yet.
  connection.Send("GET /api/health HTTP/1.1\r\nHo");
  std::string raw = connection.Receive(std::chrono::milliseconds(200));
  EXPECT_EQ(raw, "");
  // One send finishes the first head, brings the whole second one and starts the third.
  connection.Send(
      "st: localhost\r\n\r\n"
      "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /api/hea");
  // What arrives is added to one string, so it does not matter which of the reads catches an
  // answer.
  raw += connection.Receive(std::chrono::milliseconds(200));
  connection.Send("lth HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  raw += connection.Receive(std::chrono::milliseconds(5000));
  EXPECT_TRUE(connection.Ended());
  std::vector<size_t> at;
  for (size_t p = raw.find("HTTP/1.1 "); p != std::string::npos; p = raw.find("HTTP/1.1 ", p + 1)) {
    at.push_back(p);
  }
  ASSERT_EQ(at.size(), 3u) << raw;
  for (size_t p : at) EXPECT_THAT(raw.substr(p), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(raw.substr(at[2]), HasSubstr("Connection: close\r\n"));
}

TEST_F(Serving, ExpectContinue) {
  const std::string raw =
      Exchange(port_,
               "PUT /api/config/overlay HTTP/1.1\r\nHost: localhost\r\nExpect: "
               "100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
               std::chrono::milliseconds(5000));
  // One prefix covers both answers, so the final one must follow the interim one directly. The
  // body is sent along without waiting for the 100.
  EXPECT_THAT(raw, StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
  // The request above replaced the overlay with {}; other tests compare its default bytes.
  Fetch(port_, "PUT", "/api/config/overlay", {}, kDefaultOverlay);
}

TEST_F(Serving, MalformedRequestsGetAnErrorAndTheConnectionCloses) {
  // The two oversized bodies send a single byte, so the refusal has to come from the announced
  // size; the chunk's 1000001 is hexadecimal, 16 MiB and one byte. The header flood is 2 MiB, and
  // the cookie after the loop shows that 900 KiB still passes.
  const struct {
    const char* name;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"garbage request line", "\x01\x02 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"broken escape", "GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"header flood",
       "GET / HTTP/1.1\r\nHost: localhost\r\n" + std::string(2 * 1024 * 1024, 'a') + ": b\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"body too large",
       "PUT /api/state HTTP/1.1\r\nHost: localhost\r\nContent-Length: 999999999\r\n\r\n{",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"chunked body too large",
       "PUT /api/state HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1000001\r\n{",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"unknown expectation", "PUT /api/state HTTP/1.1\r\nHost: localhost\r\nExpect: magic\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = Exchange(port_, c.bytes);
    EXPECT_THAT(raw, StartsWith(c.status));
    // The connection has to close, since what is left of a broken request could otherwise be taken
    // for the start of the next one.
    EXPECT_THAT(raw, HasSubstr("Connection: close\r\n"));
  }
  // A large header block within the limit is fine: local browsers carry
  // the cookies of every local app.
  const std::string cookies = Exchange(
      port_, "GET /api/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nCookie: " +
                 std::string(900 * 1024, 'c') + "\r\n\r\n");
  EXPECT_THAT(cookies, StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(Serving, SilentAndSlowClientsHoldUpNobody) {
  // Declared before the sockets so that it is destroyed after them, as they refer to it. It is
  // never run, because blocking calls do not need that.
  boost::asio::io_context ioc;
  // Clients that connect and send nothing, or half a request, or a body
  // that never ends.
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 50; ++i) {
    idle.emplace_back(ioc).connect(
        {boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
  }
  // The temporary string lives until the end of the statement, which is long enough because this
  // write blocks until it is done.
  boost::asio::write(idle[0], boost::asio::buffer(std::string("GET /api/sta")));
  boost::asio::write(
      idle[1], boost::asio::buffer(std::string(
                   "PUT /api/state HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{")));
  // All 50 sockets are still open here, so each of these answers is given beside the stalled
  // clients.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Fetch(port_, "GET", "/api/health").status, 200);
}

TEST_F(Serving, ThousandsOfConnectionsAtOnce) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Each client takes a descriptor in this process, so the soft limit is set as high as the hard
  // one allows, up to 8192. The server was started before this and does not inherit the change.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Room for the 2000 sockets and 100 descriptors for everything else.
  ASSERT_GE(limit.rlim_cur, 2100u);

  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> clients;
  for (int i = 0; i < 2000; ++i) {
    clients.emplace_back(ioc).connect(
        {boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
  }
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Every client is connected before the first request goes out, and every request is sent before
  // the first answer is read, so all 2000 are open together.
  for (auto& c : clients) boost::asio::write(c, boost::asio::buffer(request));
  int answered = 0;
  for (auto& c : clients) {
    char buffer[512];
    boost::system::error_code ec;
    // One read is enough, as only the status line counts. With an error code instead of an
    // exception, a failed client just lowers the count, and the final check reports how many were
    // answered.
    const size_t n = c.read_some(boost::asio::buffer(buffer), ec);
    if (!ec && std::string_view(buffer, n).starts_with("HTTP/1.1 200 OK")) ++answered;
  }
  EXPECT_EQ(answered, 2000);
}

}  // namespace
}  // namespace tarv::testing

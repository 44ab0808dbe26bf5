// The update checker and its endpoints through the real binary, built to
// check an HTTPS server that the test runs on loopback with certificates
// from a test authority made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "client.h"
#include "https_server.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = TestCertificates::Kind;

// The publisher in the first test answers 200 for exactly this target and 404 for others, so a
// check that asked for another path would end in "error". The redirect loop case also uses it as
// its Location, which leads the client back to where it started.
constexpr const char* kPath = "/tarv/update/latest.json";
// The member "extra" is one the expected state does not show: a check that succeeds with it proves
// that unknown members, even nested ones, are skipped. The "&" in the download URL is there for
// the escaping seen in the answer.
constexpr const char* kNewer =
    R"({"latestVersion":"5.1.0","downloadUrl":"https://example.test/dl?a=1&b=2",)"
    R"("releaseNoteUrl":"https://example.test/notes","extra":[1,{}]})";

// Takes data as finished JSON text and adds no quotes. The tests compare whole bodies, so member
// order and the final newline count too.
std::string envelope(const std::string& data) {
  return "{\"data\":" + data + ",\"ok\":true,\"type\":\"update\"}\n";
}

std::string state(const char* status, const char* latest = "", bool available = false,
                  const char* download = "", const char* notes = "") {
  return std::string("{\"status\":\"") + status +
         "\",\"currentVersion\":\"5.0.0\",\"latestVersion\":\"" + latest +
         "\",\"updateAvailable\":" + (available ? "true" : "false") + ",\"downloadUrl\":\"" +
         download + "\",\"releaseNoteUrl\":\"" + notes + "\"}";
}

class Updates : public ::testing::Test {
 protected:
  // The authority gets the same path that start() hands to the server as SSL_CERT_FILE, so the
  // server verifies the publisher's certificate against this authority.
  Updates() : certificates_(caFile()) {}

  static fs::path caFile() {
    static const fs::path file = fs::temp_directory_path() / "tarv-update-test-ca.pem";
    return file;
  }

  // Starts the server, with "confirmUpdate" "manual" when asked.
  std::unique_ptr<ServerProcess> start(bool manual) {
    // The port and the update setting are chosen before StartServing(), because the process reads
    // them as it starts.
    auto server = std::make_unique<ServerProcess>(TARV_UPDATE_TEST_BINARY);
    server->UseFreePort();
    if (manual) server->SkipUpdateCheck();
    // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value, which does not
    // compile in a function that returns a pointer.
    EXPECT_TRUE(server->StartServing({{"SSL_CERT_FILE", caFile().string()}})) << server->Stderr();
    return server;
  }

  // The port is fixed when the tests are built, since the binary under test has it built in. Two
  // publishers cannot listen on it together, so one must be destroyed before the next is made.
  std::unique_ptr<HttpsServer> updateServer(Kind kind, HttpsServer::Handler handler) {
    return std::make_unique<HttpsServer>(TARV_TEST_UPDATE_PORT, certificates_.Server(kind),
                                         std::move(handler));
  }

  TestCertificates certificates_;
};

TEST_F(Updates, StartUpCheckFindsANewerRelease) {
  // The publisher must listen before the server starts: start(false) leaves the start-up check on,
  // and that check would otherwise find nobody on the port.
  auto publisher = updateServer(Kind::kGood, [](const std::string& target) {
    return target == kPath ? Reply{200, kNewer} : Reply{404};
  });
  auto server = start(false);
  const int port = server->port();
  std::string body;
  // The check runs while the server already answers, so the state is polled for about ten seconds
  // (100 rounds of 100 ms). "error" ends the loop as well, so that a failed check shows at once in
  // the comparison below instead of after the full wait.
  for (int i = 0; i < 100; ++i) {
    body = Fetch(port, "GET", "/api/update").body;
    if (body.find("\"success\"") != std::string::npos ||
        body.find("\"error\"") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // ("&" is written \u0026, as in every JSON text of the program.)
  EXPECT_EQ(body, envelope(state("success", "5.1.0", true, "https://example.test/dl?a=1\\u0026b=2",
                                 "https://example.test/notes")));
  // One request in spite of all the polling: reading the state starts no fetch.
  EXPECT_EQ(publisher->requests(), 1);

  // TARV_NO_BROWSER=1: nothing opens, and that is success.
  const HttpResult opened = Fetch(port, "POST", "/api/update/open-download-page");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "{\"data\":{},\"ok\":true,\"type\":\"update/open-download-page\"}\n");

  const struct {
    const char* method;
    const char* target;
    const char* allow;
  } wrongMethods[] = {
      {"POST", "/api/update", "GET"},
      {"HEAD", "/api/update", "GET"},
      {"GET", "/api/update/check", "POST"},
      {"GET", "/api/update/open-download-page", "POST"},
  };
  for (const auto& c : wrongMethods) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResult r = Fetch(port, c.method, c.target);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), c.allow);
    // An answer to HEAD carries no body, so there is no text to compare.
    if (std::string_view(c.method) != "HEAD") {
      EXPECT_EQ(r.body, "Method Not Allowed\n");
    }
  }
  EXPECT_EQ(Fetch(port, "GET", "/api/update/").status, 404);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(Updates, ManualSettingAndOneFetchForCallersThatMeet) {
  auto publisher = updateServer(Kind::kGood, [](const std::string&) {
    // Slow enough that all the callers below meet.
    return Reply{503, "", {}, 0, std::chrono::milliseconds(2000)};
  });
  // With the start-up check off, the state stays "disabled" until somebody asks, and the single
  // request counted at the end can come only from the callers below.
  auto server = start(true);
  const int port = server->port();
  EXPECT_EQ(Fetch(port, "GET", "/api/update").body, envelope(state("disabled")));
  const HttpResult none = Fetch(port, "POST", "/api/update/open-download-page");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, "download page is not available\n");

  // Connected before the check begins, and emptied of its first messages, so that the next thing
  // it reads is the broadcast about the check.
  WsClient client(port);
  for (int i = 0; i < 4; ++i) client.Read();  // the four initial documents
  // Twenty callers at once, more than the server has threads for waiting:
  // they share one fetch.
  std::vector<std::future<HttpResult>> callers;
  for (int i = 0; i < 20; ++i) {
    // std::launch::async gives each caller a thread at once. The default policy may put a call off
    // until get(), and then the callers would come one after another and never share a fetch.
    callers.push_back(std::async(std::launch::async,
                                 [port] { return Fetch(port, "POST", "/api/update/check"); }));
  }
  // Half a second lets the callers arrive and is still well inside the two seconds the publisher
  // takes to answer, so the state read next is "checking".
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Meanwhile other requests are served.
  EXPECT_EQ(Fetch(port, "GET", "/api/update").body, envelope(state("checking")));
  EXPECT_EQ(Fetch(port, "GET", "/api/state").status, 200);
  for (auto& caller : callers) {
    const HttpResult r = caller.get();
    // A failed fetch is still an answered request: the failure is told in the state, not in the
    // HTTP status.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope(state("error")));
  }
  EXPECT_EQ(publisher->requests(), 1);
  const std::string log = server->Stderr();
  const std::string line = "update check failed: fetch update info: HTTP status 503";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last occurrence are the same, so the line was logged once for all twenty
  // callers.
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_THAT(client.Read(),
              ::testing::MatchesRegex(
                  R"(\{"payload":null,"type":"update/check-complete","updatedAt":[0-9]+\}
)"));
  EXPECT_THROW(client.Read(std::chrono::milliseconds(500)), std::exception);  // no second one
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(Updates, CheckOnRequestFindsTheSameRelease) {
  auto publisher = updateServer(Kind::kGood, [](const std::string&) {
    // The same version as the running one: the check succeeds and reports 5.0.0, but
    // updateAvailable stays false.
    return Reply{200, R"({"latestVersion":"5.0.0"})"};
  });
  auto server = start(true);
  const int port = server->port();
  EXPECT_EQ(Fetch(port, "POST", "/api/update/check").body, envelope(state("success", "5.0.0")));
  // Not newer: no download page.
  EXPECT_EQ(Fetch(port, "POST", "/api/update/open-download-page").status, 409);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(Updates, FailingServersEndInErrorWithTheirText) {
  auto server = start(true);
  const int port = server->port();
  // The object is left open after its first member. Its case sets the fourth field of Reply to 100
  // * 1024 * 1024 and expects a decode error that speaks of the end.
  const std::string hundredMB = std::string(R"({"latestVersion":"5.1.0",)");
  // The error text is matched in two pieces because what stands between them is not fixed here. An
  // empty "also" is found in every string, so those rows check the start alone.
  const struct {
    const char* name;
    Kind kind;
    Reply reply;
    const char* error;  // the start of the logged error
    const char* also;   // and a part of the rest
  } cases[] = {
      {"not found", Kind::kGood, {404}, "fetch update info: HTTP status 404", ""},
      {"server error", Kind::kGood, {500, "oops"}, "fetch update info: HTTP status 500", ""},
      {"slow",
       Kind::kGood,
       {200, kNewer, {}, 0, std::chrono::milliseconds(8000)},
       "fetch update info: ",
       "timed out"},
      {"redirect loop",
       Kind::kGood,
       {302, "", {{"Location", kPath}}},
       "fetch update info: ",
       "redirect"},
      {"redirect to another scheme",
       Kind::kGood,
       {302, "", {{"Location", "ftp://localhost/x"}}},
       "fetch update info: ",
       "ftp"},
      {"100 MB body",
       Kind::kGood,
       {200, hundredMB, {}, 100 * 1024 * 1024},
       "decode update info: ",
       "end"},
      {"second value",
       Kind::kGood,
       {200, R"({"latestVersion":"5.1.0"} [])"},
       "decode update info: multiple JSON values",
       ""},
      {"wrong type",
       Kind::kGood,
       {200, R"({"latestVersion":5})"},
       "decode update info: cannot read a number into the string member \"latestVersion\"",
       ""},
      {"bad version",
       Kind::kGood,
       {200, R"({"latestVersion":"v5.1.0"})"},
       "latest version is invalid: expected major.minor.patch, got \"v5.1.0\"",
       ""},
      {"certificate for another name",
       Kind::kWrongName,
       {200, kNewer},
       "fetch update info: ",
       "localhost"},
      {"expired certificate", Kind::kExpired, {200, kNewer}, "fetch update info: ", "expired"},
  };
  // One server goes through all the cases, so each round also shows that an earlier failure does
  // not stop the next check from running.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round and frees the fixed port at its end. The handler may hold c by reference
    // because the table outlives the publisher.
    auto publisher = updateServer(c.kind, [&c](const std::string&) { return c.reply; });
    // The length of the log so far; cutting there leaves only what this case wrote.
    const std::size_t logged = server->Stderr().size();
    const HttpResult r = Fetch(port, "POST", "/api/update/check");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope(state("error")));
    // The line is written before the answer: it is in the log now.
    const std::string log = server->Stderr().substr(logged);
    const std::string line = std::string("update check failed: ") + c.error;
    ASSERT_THAT(log, HasSubstr(line));
    const std::string rest = log.substr(log.find(line));
    // Looks no further than the end of the logged line, so "also" must stand in the same line as
    // the error.
    EXPECT_THAT(rest.substr(0, rest.find('\n')), HasSubstr(c.also));
    // One failure, one line: a longer text from a library must not spill over into a second one.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  // Nothing of it harmed the server.
  EXPECT_EQ(Fetch(port, "GET", "/api/health").status, 200);
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
}  // namespace tarv::testing

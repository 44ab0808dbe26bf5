/*
 * Pins how a Checker turns one fetched JSON document into an update state, and how that state
 * reaches its callers. The tests hand it a fake Fetcher in place of the network; Check runs the
 * fetcher, decodes the body, compares versions and leaves a state that GetState and DownloadURL
 * then read. DownloadURL depends on that order, since it has nothing to offer until a check has
 * found a newer version. Further tests cover callers that meet during one check, the config value
 * behind the start-up check, and the HTTP handlers that sit on the same Checker.
 */
#include "update/checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "handlers/update_handlers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "realtime/hub.h"

namespace tarv::update {
namespace {

constexpr const char* kURL = "https://updates.example.test/tarv/update/latest.json";

std::string text(const State& s) { return json::Write(s.ToJSON(), json::Style::kCompact).value(); }

// Captures the status and body by value, because the Checker keeps the fetcher and calls it after
// this function has returned. The URL argument is ignored, so each fetch gets the same answer.
Fetcher answering(long status, std::string body) {
  return [status, body](const std::string&) -> Result<FetchResponse> {
    return FetchResponse{status, body};
  };
}

// The error text of one check against a server that answers `body`.
std::string checkError(long status, const std::string& body, std::string current = "5.0.0") {
  Checker checker(std::move(current), kURL, answering(status, body));
  const CheckResult r = checker.Check();
  EXPECT_TRUE(r.ran);
  // The stored state must agree with the returned result: an error leaves "error", no error leaves
  // "success". Each row that goes through this helper checks that as well.
  EXPECT_EQ(checker.GetState().Status, r.error ? "error" : "success");
  return r.error ? r.error.message() : "";
}

TEST(Checker, StatesInOrder) {
  Checker checker("5.0.0", kURL, answering(200, R"({"latestVersion":"5.1.0"})"));
  // Constructing a Checker fetches nothing, so although the server would offer 5.1.0 the state is
  // still "idle" with an empty latest version.
  EXPECT_EQ(
      text(checker.GetState()),
      R"({"status":"idle","currentVersion":"5.0.0","latestVersion":"","updateAvailable":false,)"
      R"("downloadUrl":"","releaseNoteUrl":""})");
  // Disable changes the status that is shown but does not block a check: the explicit Check below
  // still runs and replaces "disabled" with "success".
  checker.Disable();
  EXPECT_EQ(checker.GetState().Status, "disabled");
  EXPECT_TRUE(checker.Check().ran);
  EXPECT_EQ(text(checker.GetState()),
            R"({"status":"success","currentVersion":"5.0.0","latestVersion":"5.1.0",)"
            R"("updateAvailable":true,"downloadUrl":"","releaseNoteUrl":""})");
}

TEST(Checker, VersionRules) {
  const struct {
    const char* latest;
    bool newer;
  } newer[] = {{"5.0.1", true},  {"5.1.0", true},    {"6.0.0", true},
               {"5.0.0", false}, {"4.99.99", false}, {"0.0.0", false}};
  // The current version is 5.0.0 throughout. 4.99.99 is not newer, because the major number
  // decides before the larger minor and patch numbers are looked at.
  for (const auto& c : newer) {
    SCOPED_TRACE(c.latest);
    Checker checker("5.0.0", kURL,
                    answering(200, std::string(R"({"latestVersion":")") + c.latest + "\"}"));
    checker.Check();
    EXPECT_EQ(checker.GetState().UpdateAvailable, c.newer);
  }
  // Components compare as numbers. As text "10" would sort before "9" and 10.0.0 would look older
  // than 9.9.9.
  EXPECT_EQ(compareVersion(parseVersion("10.0.0").value(), parseVersion("9.9.9").value()), 1);

  // The form is strict: exactly three components, no prefix, suffix, blank or leading zero. The
  // message quotes the input with escapes, so a newline shows as the two characters \n and byte
  // 0xFF as \xff. Text of the right form whose number is too large gets a different message, which
  // names only the component.
  const struct {
    std::string value;
    const char* error;
  } rejected[] = {
      {"v5.1.0", R"(expected major.minor.patch, got "v5.1.0")"},
      {"5.1", R"(expected major.minor.patch, got "5.1")"},
      {"5.1.0-beta", R"(expected major.minor.patch, got "5.1.0-beta")"},
      {"05.1.0", R"(expected major.minor.patch, got "05.1.0")"},
      {"5.01.0", R"(expected major.minor.patch, got "5.01.0")"},
      {" 5.1.0", R"(expected major.minor.patch, got " 5.1.0")"},
      {"5.1.0\n", R"(expected major.minor.patch, got "5.1.0\n")"},
      {"", R"(expected major.minor.patch, got "")"},
      {"5..0", R"(expected major.minor.patch, got "5..0")"},
      {"5.1.0\x01\xFF\"\\", R"(expected major.minor.patch, got "5.1.0\x01\xff\"\\")"},
      {"99999999999999999999.0.0",
       R"(invalid numeric component: parsing "99999999999999999999": value out of range)"},
  };
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.value);
    const auto parsed = parseVersion(c.value);
    // Must be an ASSERT: the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
  // 2^63 - 1, the largest signed 64-bit value, is still accepted as a component; the limit is the
  // range of the number and not a count of digits.
  EXPECT_EQ(parseVersion("9223372036854775807.0.0").value()[0], 9223372036854775807);
}

TEST(Checker, ErrorTexts) {
  // The prefix of each error tells which stage failed: "fetch" for the transport or HTTP status,
  // "decode" for the JSON and its member types, "latest version" for the value itself. A 204
  // passes the status stage and fails only on its empty body. A null document or a null member
  // counts as an absent version, so it fails at the last stage with an empty string.
  const struct {
    const char* name;
    long status;
    std::string body;
    std::string error;  // "" for success; a prefix ending in "…" otherwise
  } cases[] = {
      {"plain", 200, R"({"latestVersion":"5.1.0","other":[1,{}]})", ""},
      {"blank lines after", 200, "{\"latestVersion\":\"5.1.0\"}\n\n  \r\n", ""},
      {"any case", 200, R"({"LATESTVERSION":"5.1.0"})", ""},
      {"not found", 404, "", "fetch update info: HTTP status 404"},
      {"server error", 500, "oops", "fetch update info: HTTP status 500"},
      {"no content", 204, "", "decode update info: …"},
      {"not JSON", 200, "<html>", "decode update info: …"},
      {"array", 200, "[1]", "decode update info: cannot read a array as the update information"},
      {"wrong type", 200, R"({"latestVersion":5})",
       R"(decode update info: cannot read a number into the string member "latestVersion")"},
      {"wrong type, other case", 200, R"({"DownloadURL":true,"latestVersion":"5.1.0"})",
       R"(decode update info: cannot read a bool into the string member "downloadUrl")"},
      {"second object", 200, R"({"latestVersion":"5.1.0"} {})",
       "decode update info: multiple JSON values"},
      {"then a number", 200, R"({"latestVersion":"5.1.0"} 7)",
       "decode update info: multiple JSON values"},
      {"stray brace", 200, R"({"latestVersion":"5.1.0"}})", "decode update info: …"},
      {"null document", 200, "null",
       R"(latest version is invalid: expected major.minor.patch, got "")"},
      {"no version", 200, R"({"downloadUrl":"https://x/"})",
       R"(latest version is invalid: expected major.minor.patch, got "")"},
      {"null version", 200, R"({"latestVersion":null})",
       R"(latest version is invalid: expected major.minor.patch, got "")"},
      {"huge component", 200, R"({"latestVersion":"5.99999999999999999999.0"})",
       "latest version is invalid: invalid numeric component: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = checkError(c.status, c.body);
    // The ellipsis is three bytes in UTF-8, hence the 3. "decode update info: …" is 23 bytes, so
    // the first 20 are compared, and the error must be longer than 20 to prove that a reason
    // follows the prefix.
    if (c.error.ends_with("…")) {
      EXPECT_EQ(error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3));
      EXPECT_GT(error.size(), c.error.size() - 3);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // The running program's own version is parsed during the check and not in the constructor, so a
  // bad one surfaces as the error of Check even when the server's answer is good.
  EXPECT_EQ(checkError(200, R"({"latestVersion":"5.1.0"})", "5.0"),
            R"(current version is invalid: expected major.minor.patch, got "5.0")");

  // The scheme is refused before the fetcher is used. Had the "{}" been read, the error would be
  // about the latest version instead. rfind with position 0 tests for a prefix.
  Checker badURL("5.0.0", "ftp://x/tarv/update/latest.json", answering(200, "{}"));
  EXPECT_EQ(badURL.Check().error.message().rfind("create update request: ", 0), 0u);

  // A transport failure comes from the fetcher as an Error, and the Checker keeps its text behind
  // the "fetch update info: " prefix.
  Checker unreachable("5.0.0", kURL, [](const std::string&) -> Result<FetchResponse> {
    return Error::New("Could not resolve host: updates.example.test");
  });
  EXPECT_EQ(unreachable.Check().error.message(),
            "fetch update info: Could not resolve host: updates.example.test");
}

TEST(Checker, DownloadURL) {
  // Folds both outcomes into one string, the URL or the error text, so that one comparison covers
  // either. The arguments are pasted into the JSON unescaped and must not hold quotes or
  // backslashes.
  const auto downloadURL = [](std::string latest, std::string url) {
    Checker checker(
        "5.0.0", kURL,
        answering(200, R"({"latestVersion":")" + latest + R"(","downloadUrl":")" + url + "\"}"));
    checker.Check();
    auto r = checker.DownloadURL();
    return r ? r.value() : r.error().message();
  };
  EXPECT_EQ(downloadURL("5.1.0", "https://example.test/dl?a=1&b=2"),
            "https://example.test/dl?a=1&b=2");
  // The scheme is matched without regard to case, and the URL comes back exactly as the server
  // wrote it.
  EXPECT_EQ(downloadURL("5.1.0", "HTTPS://Example.test/dl"), "HTTPS://Example.test/dl");
  // A valid URL is withheld when the version is not newer: 5.0.0 against 5.0.0 is no update.
  EXPECT_EQ(downloadURL("5.0.0", "https://example.test/dl"), "download page is not available");
  // Here an update does exist, so the URL itself is judged: another scheme, an empty text, https
  // without a host and a script URL all give the same error.
  for (const char* bad :
       {"ftp://example.test/dl", "", "https:///dl", "not a url", "javascript:alert(1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(downloadURL("5.1.0", bad), "download URL is invalid");
  }
  // No check has run, so the error is the one for a missing update and not the one for a bad URL.
  Checker idle("5.0.0", kURL, answering(200, "{}"));
  EXPECT_EQ(idle.DownloadURL().error().message(), "download page is not available");
}

TEST(Checker, OneFetchForCallersThatMeet) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> fetches{0};
  Checker checker("5.0.0", kURL, [&](const std::string&) -> Result<FetchResponse> {
    ++fetches;
    // Holds the check open until the test releases it, so that the other callers are certain to
    // find it in progress.
    released.wait();
    return FetchResponse{503, ""};
  });
  // Every outcome arrives on the thread that runs the check: no lock needed.
  std::vector<CheckResult> outcomes;
  const auto record = [&outcomes](const CheckResult& r) { outcomes.push_back(r); };
  // This thread's call owns the check. The loop after it waits for "checking", because a caller
  // that came earlier could start the check itself and then block in the fetcher.
  std::thread runner([&] { checker.Check(record); });
  while (checker.GetState().Status != "checking") std::this_thread::yield();
  // Joining takes no thread: twenty callers join from this one and return.
  for (int i = 0; i < 20; ++i) checker.Check(record);
  // A caller that waits joins too.
  auto waiting = std::async(std::launch::async, [&] { return checker.Check(); });
  // Gives the waiting caller time to enter Check before the fetch ends. Arriving later, it would
  // start a second check, and both the fetch count and its ran flag would differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();
  // Joining the runner comes before any look at outcomes, since the callbacks fill that vector on
  // the runner's thread.
  runner.join();
  const CheckResult waited = waiting.get();
  EXPECT_EQ(fetches, 1);
  // 21 is the runner's own callback plus the twenty joined ones; the caller that waited passed no
  // callback. The runner's comes first and is the only one with ran set.
  ASSERT_EQ(outcomes.size(), 21u);
  EXPECT_TRUE(outcomes[0].ran);
  EXPECT_FALSE(waited.ran);
  EXPECT_EQ(waited.error.message(), "fetch update info: HTTP status 503");
  for (const CheckResult& r : outcomes) {
    EXPECT_EQ(r.error.message(), waited.error.message());
    EXPECT_EQ(text(r.state), text(checker.GetState()));
  }
  EXPECT_EQ(checker.GetState().Status, "error");
  for (std::size_t i = 1; i < outcomes.size(); ++i) EXPECT_FALSE(outcomes[i].ran);
}

TEST(Checker, CallersAreAnsweredWithTheOutcomeOfTheirCheck) {
  // A check that starts the moment the first one ends must not show its
  // "checking" to the callers of the first.
  int answer = 0;
  Checker checker("5.0.0", kURL, [&](const std::string&) -> Result<FetchResponse> {
    // The first fetch answers 200 and the next one 503, so the two checks can be told apart by
    // their final status.
    return FetchResponse{++answer == 1 ? 200 : 503, R"({"latestVersion":"5.1.0"})"};
  });
  std::string second;
  // The callback starts a new check from inside the first one's answer. That must neither deadlock
  // nor join the finished check: it runs by itself, gets the 503 and ends in "error", while the
  // first caller was handed "success".
  checker.Check([&](const CheckResult& first) {
    EXPECT_EQ(first.state.Status, "success");
    second = checker.Check().state.Status;
  });
  EXPECT_EQ(second, "error");
}

TEST(Checker, StartUpCheckSetting) {
  // Only the exact string "manual" turns the start-up check off. A different case, an added blank,
  // another type, a missing member or a config that is no object all leave it on.
  const struct {
    const char* config;
    bool check;
  } cases[] = {
      {R"({"confirmUpdate":"manual"})", false},
      {R"({"confirmUpdate":"auto"})", true},
      {R"({"confirmUpdate":"Manual"})", true},
      {R"({"confirmUpdate":" manual"})", true},
      {R"({"confirmUpdate":null})", true},
      {R"({"confirmUpdate":1})", true},
      {R"({})", true},
      {R"("manual")", true},
      {"null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(
        handlers::shouldCheckForUpdates(json::Read(c.config, json::Mode::kExactlyOne).value()),
        c.check);
  }
}

TEST(UpdateEndpoints, DownloadPageAnswers) {
  realtime::Hub hub;
  Checker checker("5.0.0", kURL,
                  answering(200, R"({"latestVersion":"5.1.0","downloadUrl":"https://x.test/d"})"));
  std::vector<std::string> opened;
  // A default Error means success. The launcher captures it by reference, so assigning to it later
  // makes the next launch fail.
  Error launch;
  handlers::UpdateHandler handler(checker, hub, [&](std::string_view url) {
    opened.emplace_back(url);
    return launch;
  });
  http::Request post;
  post.method = "POST";
  const auto open = [&] {
    http::Response w;
    handler.HandleOpenDownloadPage(post, w);
    return std::to_string(w.status) + " " + w.body;
  };
  EXPECT_EQ(open(), "409 download page is not available\n");
  http::Response checked;
  int answered = 0;
  // The handler reports through the callback when the response is complete. It has to call it once
  // on each path, including the refusal of a request that is not a POST further down.
  handler.HandleCheck(post, checked, [&] { ++answered; });
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(checked.status, 200);
  EXPECT_NE(checked.body.find(R"("status":"success")"), std::string::npos) << checked.body;
  http::Response refused;
  handler.HandleCheck(http::Request(), refused, [&] { ++answered; });
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(open(), "200 {\"data\":{},\"ok\":true,\"type\":\"update/open-download-page\"}\n");
  // A single entry after two requests shows that the earlier 409 never reached the launcher.
  EXPECT_EQ(opened, std::vector<std::string>{"https://x.test/d"});
  // The reason for a failed launch stays out of the response: the client sees only the fixed text
  // with status 500.
  launch = Error::New("exec xdg-open: No such file or directory");
  EXPECT_EQ(open(), "500 Failed to open download page\n");
}

}  // namespace
}  // namespace tarv::update

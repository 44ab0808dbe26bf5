// Changing documents in parts against the real binary: versions and
// conditional writes, PATCH in both formats, the add action and the single
// value read that button panels use, and the broadcast of a failed save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "client.h"
#include "json/patch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json_text.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::MatchesRegex;

// The member `name` of a message or envelope, as compact JSON.
std::string member(const std::string& text, std::string_view name) {
  const json::Value v = ParseJSON(text);
  const json::Value* m = v.Find(name);
  return m ? CompactJSON(*m) : "<none>";
}

// Unlike a suite with a shared server, each test gets a process of its own. It starts from the
// default documents and may leave them changed.
class Changes : public ::testing::Test {
 protected:
  // The port and the update check have to be settled before the server starts. If the start fails,
  // the server's error output is part of the failure.
  void SetUp() override {
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
    ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  }
  void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

  // The text exactly as saved. The file is indented, with a space after each colon, while the API
  // answers compact JSON, so the two need different search strings or a pass through CompactJSON.
  std::string stateFile() const { return ReadFile(server_.data("json/tarv-state.json")); }

  // A client that has read its four initial messages.
  WsClient joined() {
    WsClient client(port_);
    // After these reads the next message a test sees belongs to its own change. The count has to
    // follow the number of messages the server sends on connecting.
    for (int i = 0; i < 4; ++i) client.Read();
    return client;
  }

  ServerProcess server_;
  int port_ = 0;
};

TEST_F(Changes, VersionsMakeWritesConditional) {
  const HttpResult first = Fetch(port_, "GET", "/api/state");
  const std::string etag = first.header("ETag");
  // A strong tag: decimal digits in quotes, without the W/ prefix.
  EXPECT_THAT(etag, MatchesRegex(R"("[0-9]+")"));
  // The two routes name one document, so they share its version; the app configuration is another
  // document with a version of its own.
  EXPECT_EQ(Fetch(port_, "GET", "/api/tarv").header("ETag"), etag);
  EXPECT_NE(Fetch(port_, "GET", "/api/config/app").header("ETag"), etag);

  const HttpResult notModified =
      Fetch(port_, "GET", "/api/state", {{"If-None-Match", "\"1\", " + etag}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");
  EXPECT_EQ(notModified.header("ETag"), etag);
  EXPECT_EQ(Fetch(port_, "GET", "/api/state", {{"If-None-Match", "\"1\""}}).status, 200);

  // A PUT without headers: the same bytes as ever, and a new version.
  const HttpResult put = Fetch(port_, "PUT", "/api/state", {}, R"({"n":1})");
  EXPECT_EQ(put.status, 200);
  // The comparison is byte for byte, including the key order and the final newline.
  EXPECT_EQ(put.body, "{\"data\":{\"n\":1},\"ok\":true,\"type\":\"state\"}\n");
  const std::string second = put.header("ETag");
  EXPECT_NE(second, etag);
  EXPECT_EQ(Fetch(port_, "GET", "/api/state").header("ETag"), second);

  // Three of these names stand for a header value that is not known until the test runs and is
  // filled in below. The "*" is sent as it is and matches because the document exists.
  const struct {
    const char* ifMatch;
    int status;
  } cases[] = {
      {"old version", 412}, {"weak form of the current one", 412}, {"*", 200}, {"current", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifMatch);
    // Read anew for every case, since each PUT that succeeds makes a new version.
    const std::string current = Fetch(port_, "GET", "/api/state").header("ETag");
    std::string header = c.ifMatch;
    if (header == "old version") header = etag;
    // If-Match compares strongly, so a weak tag is refused even when it names the current version.
    if (header == "weak form of the current one") header = "W/" + current;
    if (header == "current") header = current;
    const std::string before = stateFile();
    const HttpResult r = Fetch(port_, "PUT", "/api/state", {{"If-Match", header}}, R"({"n":2})");
    EXPECT_EQ(r.status, c.status);
    if (c.status == 412) {
      EXPECT_EQ(r.body, "Precondition Failed\n");
      // A refused write must leave the saved file byte for byte as it was, not just answer 412.
      EXPECT_EQ(stateFile(), before);
    }
  }
}

// GET answers are kept per version: whichever route or action made the
// change, the next GET answers the new document with the new ETag.
TEST_F(Changes, GetAnswersEachChangeAtOnce) {
  const struct {
    const char* name;
    const char* method;
    const char* target;
    HeaderList headers;
    const char* body;
    const char* expected;  // the state document afterwards
  } cases[] = {
      {"PUT", "PUT", "/api/state", {}, R"({"n":1})", R"({"n":1})"},
      {"merge patch", "PATCH", "/api/state", kMergePatch, R"({"m":2})", R"({"m":2,"n":1})"},
      {"JSON Patch", "PATCH", "/api/state", kJSONPatch, R"([{"op":"remove","path":"/m"}])",
       R"({"n":1})"},
      {"add", "POST", "/api/state/add?path=/n&by=2", {}, "", R"({"n":3})"},
      {"PUT on the other route",
       "PUT",
       "/api/tarv",
       {},
       R"({"n":"<4>"})",
       R"({"n":"\u003c4\u003e"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer of the version before is made and kept first.
    const std::string before = Fetch(port_, "GET", "/api/state").header("ETag");
    // The second GET must carry the same tag, as nothing has changed in between. An answer kept
    // from here and served after the change would fail the checks below.
    EXPECT_EQ(Fetch(port_, "GET", "/api/state").header("ETag"), before);
    const HttpResult changed = Fetch(port_, c.method, c.target, c.headers, c.body);
    ASSERT_EQ(changed.status, 200) << changed.body;
    const HttpResult after = Fetch(port_, "GET", "/api/state");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.header("ETag"), before);
    // The change itself already answers with the new version, so a client can go on with a
    // conditional write without another GET.
    EXPECT_EQ(after.header("ETag"), changed.header("ETag"));
    EXPECT_EQ(after.body,
              "{\"data\":" + std::string(c.expected) + ",\"ok\":true,\"type\":\"state\"}\n");
    EXPECT_EQ(after.header("Content-Length"), std::to_string(after.body.size()));
    // The other route of the same document keeps answers of its own.
    const HttpResult tarv = Fetch(port_, "GET", "/api/tarv");
    EXPECT_EQ(tarv.header("ETag"), after.header("ETag"));
    EXPECT_EQ(tarv.body, after.body);
  }
}

// GETs while PUTs land: every answer is one version's body under that
// version's ETag, as the PUT that made the version answered it.
TEST_F(Changes, GetsDuringPutsNeverMixVersions) {
  constexpr int kPuts = 60;
  constexpr int kReaders = 3;
  std::map<std::string, std::string> putBodies;  // by ETag
  // One list per reader, all created before the threads start, so the readers need no lock between
  // them.
  std::vector<std::vector<HttpResult>> seen(kReaders);
  std::atomic<bool> writing = true;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    // The index is captured by value; by reference it would change under the thread as the loop
    // goes on.
    readers.emplace_back([&, i] {
      while (writing) seen[i].push_back(Fetch(port_, "GET", "/api/state"));
    });
  }
  for (int n = 0; n < kPuts; ++n) {
    // Bodies of different lengths, so that a mix shows in Content-Length too.
    const HttpResult put = Fetch(port_, "PUT", "/api/state", {},
                                 "{\"n\":" + std::to_string(n) + ",\"pad\":\"" +
                                     std::string(static_cast<std::size_t>(n % 7), 'x') + "\"}");
    ASSERT_EQ(put.status, 200);
    putBodies[put.header("ETag")] = put.body;
  }
  // The readers stop at this flag and are joined before their lists are read.
  writing = false;
  for (auto& t : readers) t.join();

  int checked = 0;
  for (const auto& answers : seen) {
    for (const HttpResult& get : answers) {
      ASSERT_EQ(get.status, 200);
      const auto put = putBodies.find(get.header("ETag"));
      if (put == putBodies.end()) continue;  // the version before the first PUT
      ++checked;
      EXPECT_EQ(get.body, put->second) << get.header("ETag");
    }
  }
  // Without this the test would also pass if no GET had hit a version made by a PUT, and nothing
  // had been compared.
  EXPECT_GT(checked, 0);
}

TEST_F(Changes, OfTwoPutsOnOneVersionExactlyOneWins) {
  // A single race may happen to run one after the other; ten rounds give the two writers more
  // chances to overlap.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Both writers of a round use this one tag, which the winner's write makes stale for the
    // other. The next round therefore has to read it again.
    const std::string etag = Fetch(port_, "GET", "/api/state").header("ETag");
    std::atomic<int> won = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([&, w] {
        const HttpResult r = Fetch(port_, "PUT", "/api/state", {{"If-Match", etag}},
                                   "{\"by\":" + std::to_string(w) + "}");
        (r.status == 200 ? won : refused)++;
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(won, 1);
    // Two wins would mean that the second writer overwrote a change it had not seen; two refusals
    // would mean that neither write got through.
    EXPECT_EQ(refused, 1);
  }
}

// Neither thread sends If-Match, and each changes a member the other leaves alone. If the server
// read, patched and stored the document in separate steps, a patch could be lost under the other
// thread's write.
TEST_F(Changes, PatchesOfDifferentMembersAtOnceAreAllKept) {
  std::vector<WsClient> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(joined());
  constexpr int kRounds = 20;
  std::thread names([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The raw string ends after the space following "name", so round 7 sends {"pName":"name 7"}.
      EXPECT_EQ(Fetch(port_, "PATCH", "/api/state", kMergePatch,
                      R"({"pName":"name )" + std::to_string(i) + "\"}")
                    .status,
                200);
    }
  });
  std::thread scores([&] {
    for (int i = 0; i < kRounds; ++i) {
      // This thread goes through the other route of the same document, so the two routes must take
      // turns as well.
      EXPECT_EQ(Fetch(port_, "PATCH", "/api/tarv", kJSONPatch,
                      R"([{"op":"replace","path":"/winAnimeRequestId","value":)" +
                          std::to_string(i) + "}]")
                    .status,
                200);
    }
  });
  names.join();
  scores.join();

  const std::string stored = member(Fetch(port_, "GET", "/api/state").body, "data");
  // The rounds run from 0 to 19, so both members must end at 19.
  EXPECT_THAT(stored,
              MatchesRegex(R"(\{"configTab":.*,"pName":"name 19",.*"winAnimeRequestId":19\})"));
  EXPECT_EQ(CompactJSON(ParseJSON(stateFile())), stored);
  for (auto& client : clients) {
    std::string last;
    // The two threads make 40 changes and each is broadcast. The fortieth message must hold the
    // final document, so the messages have to arrive in the order of the changes.
    for (int i = 0; i < 2 * kRounds; ++i) last = client.Read();
    EXPECT_EQ(member(last, "type"), "\"state:update\"");
    EXPECT_EQ(member(last, "payload"), stored);
  }
}

TEST_F(Changes, PatchAnswersAndBroadcastsLikeAPut) {
  WsClient client = joined();
  ASSERT_EQ(
      Fetch(port_, "PUT", "/api/config/overlay", {}, R"({"a":{"x":1,"y":2},"list":[1]})").status,
      200);
  // Takes the broadcast of the PUT above off the queue, so that the next message read belongs to
  // the patch.
  client.Read();

  // The media type is matched without regard to case and with a parameter after it, and text after
  // the first JSON value is ignored. The null removes y, z and b are added, and x and list stay
  // because the patch does not mention them.
  const HttpResult merged = Fetch(port_, "PATCH", "/api/config/overlay",
                                  {{"Content-Type", "Application/Merge-Patch+JSON; charset=utf-8"}},
                                  R"({"a":{"y":null,"z":"<"},"b":true} and then some)");
  EXPECT_EQ(merged.status, 200);
  const std::string expected = R"({"a":{"x":1,"z":"\u003c"},"b":true,"list":[1]})";
  EXPECT_EQ(merged.body, "{\"data\":" + expected + ",\"ok\":true,\"type\":\"config:overlay\"}\n");
  EXPECT_EQ(merged.header("ETag"), Fetch(port_, "GET", "/api/config/overlay").header("ETag"));
  const std::string message = client.Read();
  EXPECT_EQ(member(message, "type"), "\"config:overlay:update\"");
  EXPECT_EQ(member(message, "payload"), expected);
  // The answer, the broadcast and the file must all hold the same document.
  EXPECT_EQ(CompactJSON(ParseJSON(ReadFile(server_.data("json/overlay-config.json")))), expected);

  // The operations run in order: the test passes because x is 1, "/list/-" appends 2 to the list,
  // and the move renames b to c.
  const HttpResult patched =
      Fetch(port_, "PATCH", "/api/config/overlay", kJSONPatch,
            R"([{"op":"test","path":"/a/x","value":1},{"op":"add","path":"/list/-","value":2},
                {"op":"move","from":"/b","path":"/c"}])");
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(member(patched.body, "data"), R"({"a":{"x":1,"z":"\u003c"},"c":true,"list":[1,2]})");
  EXPECT_EQ(member(client.Read(), "payload"), member(patched.body, "data"));
}

TEST_F(Changes, OnePatchSwapsTheNames) {
  // The first move parks one name under "swap" because moving it straight onto the other would
  // overwrite that. Sent as one patch, the three moves are one change, and no "swap" is left
  // afterwards.
  const HttpResult r = Fetch(port_, "PATCH", "/api/state", kJSONPatch,
                             R"([{"op":"move","from":"/tarv/0/pName1","path":"/tarv/0/swap"},
                                 {"op":"move","from":"/tarv/0/pName2","path":"/tarv/0/pName1"},
                                 {"op":"move","from":"/tarv/0/swap","path":"/tarv/0/pName2"}])");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Fetch(port_, "GET", "/api/state/value?path=/tarv/0").body,
            R"({"pName1":"Player 2","pName2":"Player 1","pScore1":0,"pScore2":0})");
}

TEST_F(Changes, RefusedPatchesChangeNothing) {
  const std::string before = stateFile();
  // The status tells the reasons apart: 415 for the wrong media type, 400 for a body that is no
  // valid patch, and 409 for a valid patch that does not fit the document. In the case with a
  // failed test the first operation has already added x, and that must not remain.
  const struct {
    const char* name;
    HeaderList headers;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"no content type",
       {},
       "{}",
       415,
       "PATCH takes application/merge-patch+json or application/json-patch+json"},
      {"plain JSON",
       {{"Content-Type", "application/json"}},
       "{}",
       415,
       "PATCH takes application/merge-patch+json or application/json-patch+json"},
      {"merge patch not JSON", kMergePatch, "{", 400, "Invalid JSON"},
      {"JSON Patch not JSON", kJSONPatch, "", 400, "Invalid JSON"},
      {"JSON Patch not an array", kJSONPatch, R"({"op":"add"})", 400,
       "a JSON Patch is an array of operations"},
      {"unknown operation", kJSONPatch, R"([{"op":"inc","path":"/a"}])", 400,
       R"(operation 1 of 1 (inc "/a"): unknown operation)"},
      {"failed test after a change", kJSONPatch,
       R"([{"op":"add","path":"/x","value":1},{"op":"test","path":"/stingerRequestId","value":5}])",
       409, R"(operation 2 of 2 (test "/stingerRequestId"): the value differs)"},
      {"missing path", kJSONPatch, R"([{"op":"remove","path":"/tarv/3"}])", 409,
       R"(operation 1 of 1 (remove "/tarv/3"): no value at the path)"},
  };
  // Joined before the first refused patch, so that a broadcast of any of them would be waiting in
  // its queue.
  WsClient client = joined();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, "PATCH", "/api/state", c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.message + "\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // Accept-Patch names the formats the server takes, which helps a client that sent another one;
    // the other refusals must do without it.
    EXPECT_EQ(r.has("Accept-Patch"), c.status == 415);
    EXPECT_EQ(stateFile(), before);
  }
  // Nothing was broadcast: the next message is the next change's.
  Fetch(port_, "PUT", "/api/config/app", {}, "{}");
  EXPECT_EQ(member(client.Read(), "type"), "\"config:app:update\"");
}

// Every press of a burst is counted, and each is answered only once the file
// holds it (the saves of the burst are shared).
TEST_F(Changes, AddCountsEveryOneOfManyRequests) {
  WsClient client = joined();
  constexpr int kRequests = 50;
  std::vector<std::thread> buttons;
  std::atomic<int> ok = 0;
  std::atomic<int> aheadOfFile = 0;
  for (int i = 0; i < kRequests; ++i) {
    buttons.emplace_back([&] {
      // Without "by" the amount is 1, so 50 requests must take the score from 0 to 50.
      const HttpResult r = Fetch(port_, "POST", "/api/state/add?path=/tarv/0/pScore1");
      if (r.status != 200) return;
      ++ok;
      // Read right after this request's own answer, while other presses are still under way.
      const json::Value saved = ParseJSON(stateFile());
      const json::Value* score =
          json::Resolve(saved, json::ParsePointer("/tarv/0/pScore1").value());
      // The file may already be ahead, because later presses may have been saved too. A lower
      // score would mean that the answer came before the save.
      if (score == nullptr || score->AsDouble() < std::stod(r.body)) {
        ++aheadOfFile;
      }
    });
  }
  for (auto& t : buttons) t.join();
  EXPECT_EQ(ok, kRequests);
  EXPECT_EQ(aheadOfFile, 0);
  EXPECT_EQ(Fetch(port_, "GET", "/api/tarv/value?path=/tarv/0/pScore1").body, "50");
  EXPECT_THAT(stateFile(), ::testing::HasSubstr("\"pScore1\": 50,"));
  std::string last;
  // The saves may be shared but the broadcasts are not: there is one message per press, and the
  // fiftieth holds the final score.
  for (int i = 0; i < kRequests; ++i) last = client.Read();
  EXPECT_THAT(last, ::testing::HasSubstr(R"("pScore1":50,)"));

  // The pointer may arrive percent-encoded, and the amount may be negative or a fraction: 50 - 2.5
  // is 47.5.
  const HttpResult down = Fetch(port_, "POST", "/api/state/add?path=%2Ftarv%2F0%2FpScore1&by=-2.5");
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.body, "47.5");
  EXPECT_EQ(down.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(down.header("ETag"), Fetch(port_, "GET", "/api/state").header("ETag"));
  // Nothing in this test has written "presses" before, and the answer is 3, so a missing member
  // counts from 0.
  EXPECT_EQ(Fetch(port_, "POST", "/api/config/overlay/add?path=/presses&by=+3").body, "3");
}

TEST_F(Changes, AddRefusals) {
  const std::string before = stateFile();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  // A missing last member is created, but a missing parent is not: /tarv/1 does not exist, so that
  // case is a 409. The two Origin cases come first and show that a request from another page is
  // refused although its path is valid.
  const struct {
    const char* name;
    const char* method;
    std::string target;
    HeaderList headers;
    int status;
    const char* message;
  } cases[] = {
      {"another site's page",
       "POST",
       "/api/state/add?path=/stingerRequestId",
       {{"Origin", "http://evil.example"}},
       403,
       "Forbidden"},
      {"an opaque origin",
       "POST",
       "/api/state/add?path=/stingerRequestId",
       {{"Origin", "null"}},
       403,
       "Forbidden"},
      {"no path", "POST", "/api/state/add?by=1", {}, 400, "the query needs path=<JSON Pointer>"},
      {"not a pointer",
       "POST",
       "/api/state/add?path=tarv",
       {},
       400,
       "path: a JSON Pointer starts with \"/\""},
      {"not an amount",
       "POST",
       "/api/state/add?path=/stingerRequestId&by=one",
       {},
       400,
       "by is not a number"},
      {"not a number there",
       "POST",
       "/api/state/add?path=/tarv/0/pName1",
       {},
       409,
       "the value at the path is not a number"},
      {"no parent", "POST", "/api/state/add?path=/tarv/1/pScore1", {}, 409, "no value at the path"},
      {"stale version",
       "POST",
       "/api/state/add?path=/stingerRequestId",
       {{"If-Match", "\"7\""}},
       412,
       "Precondition Failed"},
      {"GET", "GET", "/api/state/add?path=/stingerRequestId", {}, 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, std::string(c.message) + "\n");
    EXPECT_EQ(stateFile(), before);
  }
  // A GET is answered with 405, and the Allow header has to name the one method that works.
  EXPECT_EQ(Fetch(port_, "GET", "/api/state/add").header("Allow"), "POST");
  // The server's own pages may.
  EXPECT_EQ(
      Fetch(port_, "POST", "/api/state/add?path=/stingerRequestId", {{"Origin", "http://" + host}})
          .body,
      "1");
}

TEST_F(Changes, ValueReads) {
  // A string comes back bare, without JSON quotes, so a button can show it directly, while an
  // object comes back as compact JSON. A null body stands for the server's port, which is not
  // known before the run.
  const struct {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/api/state/value?path=/tarv/0/pName1", 200, "Player 1"},
      {"/api/state/value?path=/tarv/0/pScore2", 200, "0"},
      {"/api/state/value?path=/configTab/stingerImage", 200,
       R"({"file":"","folder":"","mode":"single"})"},
      {"/api/config/app/value?path=/server/port&x=1", 200, nullptr},
      {"/api/state/value?path=/tarv/0/nothing", 404, "no value at the path\n"},
      {"/api/state/value?path=x", 400, "path: a JSON Pointer starts with \"/\"\n"},
      {"/api/state/value", 400, "the query needs path=<JSON Pointer>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = Fetch(port_, "GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body ? c.body : std::to_string(port_));
  }
  // The route is for reading; a PUT to it must be refused rather than change the value.
  EXPECT_EQ(Fetch(port_, "PUT", "/api/state/value?path=/a").status, 405);
}

TEST_F(Changes, AFailedSaveIsBroadcastAfterTheChange) {
  WsClient client = joined();
  // A directory under the temporary file's name makes the save fail while the document in memory
  // can still change.
  const std::filesystem::path blocker = server_.data("json/tarv-state.json.tmp");
  std::filesystem::create_directory(blocker);
  const std::string before = stateFile();

  // The three changes build on one another: n becomes 1, then 2, and the add makes it 3.
  const struct {
    const char* method;
    const char* target;
    HeaderList headers;
    const char* body;
  } changes[] = {
      {"PUT", "/api/state", {}, R"({"n":1})"},
      {"PATCH", "/api/state", kMergePatch, R"({"n":2})"},
      {"POST", "/api/state/add?path=/n", {}, ""},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.method);
    // The change counts even though it could not be saved, so the request still answers 200; the
    // failure is reported over the WebSocket.
    EXPECT_EQ(Fetch(port_, c.method, c.target, c.headers, c.body).status, 200);
    // The order matters here: clients first get the new document and then the message that it was
    // not saved.
    EXPECT_EQ(member(client.Read(), "type"), "\"state:update\"");
    const std::string error = client.Read();
    EXPECT_EQ(member(error, "type"), "\"store/save-error\"");
    EXPECT_THAT(member(error, "payload"),
                MatchesRegex(R"(\{"error":".+","key":"state","time":[0-9]{13}\})"));
  }
  EXPECT_EQ(stateFile(), before);
  // The document in memory has gone on to 3 while the file, compared above, is still the one from
  // before the first change.
  EXPECT_EQ(Fetch(port_, "GET", "/api/state/value?path=/n").body, "3");

  std::filesystem::remove(blocker);
  // With the directory gone, the next change is saved again, and with it the three that were
  // missing from the file: 3 + 1 gives the 4 checked at the end.
  Fetch(port_, "POST", "/api/state/add?path=/n");
  EXPECT_EQ(member(client.Read(), "type"), "\"state:update\"");
  Fetch(port_, "PUT", "/api/config/app", {}, "{}");
  // The change to the other document serves as a marker: a further save error for the state would
  // have been read here in its place.
  EXPECT_EQ(member(client.Read(), "type"), "\"config:app:update\"");
  EXPECT_THAT(stateFile(), ::testing::HasSubstr("\"n\": 4"));
}

}  // namespace
}  // namespace tarv::testing

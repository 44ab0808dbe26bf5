// The history of the documents against the real binary: what each kind of
// change leaves in it, reverts, the journal across a restart and across a
// kill in the middle of a stream of changes, the bound; and the show file
// saved from one server and loaded into another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json_text.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One file for each document of a show, relative to the data folder. The show file test compares
// them between two servers.
const char* const kDocumentFiles[] = {"json/tarv-state.json", "json/app-config.json",
                                      "json/controller-config.json", "json/overlay-config.json"};

// The ETag's value without its quotes.
std::string versionOf(const HttpResult& r) {
  // The tag "17" with its quotes gives 17 without them. A value of two characters or fewer has
  // nothing between quotes and is returned as it is.
  const std::string etag = r.header("ETag");
  return etag.size() > 2 ? etag.substr(1, etag.size() - 2) : etag;
}

// Each test gets a server and a folder of its own, so histories start out fresh and their sizes
// can be checked exactly. Tests that restart do so on the same object and go on using port_.
class History : public ::testing::Test {
 protected:
  void SetUp() override { start(server_); }
  void TearDown() override {
    // Not set if the start failed, and cleared by the test that kills the server; there is no
    // process to stop in either case.
    if (running_) {
      EXPECT_EQ(server_.Stop(), 0);
    }
  }

  void start(ServerProcess& server) {
    // The port and the update check are settled before the start. If the start fails, the
    // assertion leaves only this function, and running_ stays false for TearDown.
    port_ = server.UseFreePort();
    server.SkipUpdateCheck();
    ASSERT_TRUE(server.StartServing()) << server.Stderr();
    running_ = true;
  }

  // The history of a route, newest first.
  std::vector<json::Value> history(std::string_view route = "/api/state") const {
    const HttpResult r = Fetch(port_, "GET", std::string(route) + "/history");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    const json::Value listing = ParseJSON(r.body);
    const json::Value* changes = listing.Find("history");
    // An answer without a usable list becomes an empty vector, so callers assert the size before
    // they index. The result is a copy, as the parsed listing ends with this function.
    if (changes == nullptr || !changes->IsArray()) return {};
    return changes->AsArray();
  }

  static std::string member(const json::Value& change, std::string_view name) {
    const json::Value* m = change.Find(name);
    if (m == nullptr) return "<none>";
    return m->IsString() ? m->AsString() : CompactJSON(*m);
  }

  std::string stateValue(std::string_view pointer) const {
    // The pointer goes into the query unescaped, so it must consist of characters that need no
    // escaping there.
    return Fetch(port_, "GET", "/api/state/value?path=" + std::string(pointer)).body;
  }

  // Adds 1 to "/n" of the state `count` times; the version of the first.
  std::string addToN(int count) const {
    // Starting from n = 0 this is the version at which n was 1. It stays empty when count is 0.
    std::string first;
    for (int i = 0; i < count; ++i) {
      const HttpResult r = Fetch(port_, "POST", "/api/state/add?path=/n");
      EXPECT_EQ(r.status, 200);
      if (i == 0) first = versionOf(r);
    }
    return first;
  }

  // Lives through a stop and a new start, which is how the tests reach the same folder again.
  ServerProcess server_;
  int port_ = 0;
  bool running_ = false;
};

TEST_F(History, EveryKindOfChangeIsListedWithItsPatchAndOrigin) {
  // The first start found no history: the documents as they were read.
  const std::vector<json::Value> first = history();
  // Fatal, since the lines below index the list.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(member(first[0], "by"), "load");
  EXPECT_EQ(member(first[0], "client"), "server");
  EXPECT_EQ(member(first[0], "version"), versionOf(Fetch(port_, "GET", "/api/state")));

  // Longer than a client name may be; the json-patch row expects it cut short.
  const std::string longName(100, 'n');
  // The rows run in order, each on the state the one before left: the score 2 of the PUT is what
  // the first add turns into 3. Without a name the client is its address; a name can come by
  // header or by query, is trimmed, and a run of blanks in it becomes one space. A replace is
  // preceded by a test of the old value, while the add of the missing pScore2 has no old value to
  // test. A null patch is not compared.
  const struct {
    const char* by;
    const char* method;
    const char* target;
    HeaderList headers;
    const char* body;
    const char* client;
    const char* patch;
  } changes[] = {
      {"put",
       "PUT",
       "/api/state",
       {},
       R"({"tarv":[{"pName1":"A","pName2":"B","pScore1":2}]})",
       "127.0.0.1",
       nullptr},
      {"merge-patch",
       "PATCH",
       "/api/tarv",
       {kMergePatch[0], {"X-Client-Name", " desk\t left "}},
       R"({"stingerRequestId":1})",
       "desk left",
       R"([{"op":"add","path":"/stingerRequestId","value":1}])"},
      {"json-patch",
       "PATCH",
       "/api/state",
       {kJSONPatch[0], {"X-Client-Name", longName}},
       R"([{"op":"replace","path":"/tarv/0/pName1","value":"Ann"}])",
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
       R"([{"op":"test","path":"/tarv/0/pName1","value":"A"},{"op":"replace","path":"/tarv/0/pName1","value":"Ann"}])"},
      {"add",
       "POST",
       "/api/state/add?path=/tarv/0/pScore1&client=panel%201",
       {},
       "",
       "panel 1",
       R"([{"op":"test","path":"/tarv/0/pScore1","value":2},{"op":"replace","path":"/tarv/0/pScore1","value":3}])"},
      {"add",
       "POST",
       "/api/state/add?path=/tarv/0/pScore2",
       {{"X-Client-Name", "controller/7f"}},
       "",
       "controller/7f",
       R"([{"op":"add","path":"/tarv/0/pScore2","value":1}])"},
  };
  std::vector<std::string> versions;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.by);
    const HttpResult r = Fetch(port_, c.method, c.target, c.headers, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    versions.push_back(versionOf(r));
  }

  const std::vector<json::Value> listed = history();
  // One more than the table has rows, for the load at the first start.
  ASSERT_EQ(listed.size(), std::size(changes) + 1);
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // The history has the newest first and the table the oldest, so the index is mirrored: with
    // five rows listed[0] belongs to changes[4], and listed[5] is the load.
    const auto& c = changes[std::size(changes) - 1 - i];
    SCOPED_TRACE(c.by);
    const json::Value& change = listed[i];
    EXPECT_EQ(member(change, "by"), c.by);
    EXPECT_EQ(member(change, "client"), c.client);
    EXPECT_EQ(member(change, "version"), versions[std::size(changes) - 1 - i]);
    if (c.patch != nullptr) {
      EXPECT_EQ(member(change, "patch"), c.patch);
    }
    EXPECT_THAT(member(change, "time"), MatchesRegex("[0-9]{13}"));
    if (i + 1 < listed.size()) {
      // Both times have thirteen digits, so comparing them as text orders them like numbers. Two
      // changes may fall on the same time, hence not strictly greater.
      EXPECT_GE(member(change, "time"), member(listed[i + 1], "time"));
    }
  }
  // The PUT's patch turns the default state into the one it stored.
  EXPECT_THAT(member(listed[4], "patch"),
              HasSubstr(R"({"op":"test","path":"/tarv/0/pName1","value":"Player 1"},)"
                        R"({"op":"replace","path":"/tarv/0/pName1","value":"A"})"));
  // The other documents keep their own.
  EXPECT_EQ(history("/api/config/overlay").size(), 1u);
  // /api/tarv has no history of its own: it shows that of the state, where the merge patch sent
  // through it was recorded as well.
  EXPECT_EQ(history("/api/tarv").size(), listed.size());
}

// Version "one" stands for n = 1 and "three" for n = 3. The test goes back to the first, then back
// to the second, and each step has to add a change and not remove any.
TEST_F(History, RevertsAreChangesOfTheirOwnAndCanBeReverted) {
  Fetch(port_, "PUT", "/api/state", {}, R"({"n":1})");
  const std::string one = versionOf(Fetch(port_, "GET", "/api/state"));
  Fetch(port_, "POST", "/api/state/add?path=/n");
  Fetch(port_, "POST", "/api/state/add?path=/n");
  const std::string three = versionOf(Fetch(port_, "GET", "/api/state"));
  WsClient client(port_);
  // Four messages arrive on connecting. They are read away here so that the next Read returns the
  // broadcast of the revert.
  for (int i = 0; i < 4; ++i) client.Read();

  // Back to n = 1: answered like a PUT, saved and broadcast.
  const HttpResult back =
      Fetch(port_, "POST", "/api/state/revert?version=" + one,
            {{"X-Client-Name", "controller/aa"}, {"If-Match", '"' + three + '"'}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.body, "{\"data\":{\"n\":1},\"ok\":true,\"type\":\"state\"}\n");
  const std::string reverted = versionOf(back);
  // The old content returns under a new version. If the old number were used again, a client's
  // condition on it could match although the document had changed in between.
  EXPECT_NE(reverted, one);
  EXPECT_EQ(versionOf(Fetch(port_, "GET", "/api/state")), reverted);
  const json::Value message = ParseJSON(client.Read());
  EXPECT_EQ(member(message, "type"), "state:update");
  EXPECT_EQ(member(message, "payload"), R"({"n":1})");
  // The file is checked byte for byte: indented by two spaces and with no newline at the end.
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), "{\n  \"n\": 1\n}");
  std::vector<json::Value> listed = history();
  EXPECT_EQ(member(listed[0], "by"), "revert");
  EXPECT_EQ(member(listed[0], "client"), "controller/aa");
  EXPECT_EQ(member(listed[0], "version"), reverted);
  // Recorded as an ordinary step from 3 to 1, not as a jump to an older entry.
  EXPECT_EQ(member(listed[0], "patch"),
            R"([{"op":"test","path":"/n","value":3},{"op":"replace","path":"/n","value":1}])");

  // The revert undone: back to n = 3, once more as a change of its own.
  const HttpResult again = Fetch(port_, "POST", "/api/state/revert?version=" + three);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(stateValue("/n"), "3");
  listed = history();
  EXPECT_EQ(member(listed[0], "by"), "revert");
  // The first revert is still listed just below the second one; undoing it did not take it out.
  EXPECT_EQ(member(listed[1], "version"), reverted);
  EXPECT_NE(member(listed[0], "version"), three);

  // A stale If-Match: 412, nothing changes.
  const std::string before = ReadFile(server_.data("json/tarv-state.json"));
  const std::size_t count = history().size();
  // The state is n = 3 again, yet under a newer version than "three". The condition goes by the
  // version and not by the content, so it fails.
  EXPECT_EQ(
      Fetch(port_, "POST", "/api/state/revert?version=" + one, {{"If-Match", '"' + three + '"'}})
          .status,
      412);

  // Versions are not counted per document: the number of an app config version is recognized when
  // it is asked of the state, and the message names its owner.
  const std::string appVersion = versionOf(Fetch(port_, "GET", "/api/config/app"));
  // The row "not kept" relies on 42 never being handed out as a version here. The foreign Origin
  // is refused although the version it asks for is a good one.
  const struct {
    const char* name;
    const char* method;
    std::string target;
    HeaderList headers;
    int status;
    std::string message;
  } refusals[] = {
      {"no version",
       "POST",
       "/api/state/revert",
       {},
       400,
       "the query needs version=<version>, a version from the history"},
      {"not a number",
       "POST",
       "/api/state/revert?version=12ab",
       {},
       400,
       "version is not a number"},
      {"negative", "POST", "/api/state/revert?version=-3", {}, 400, "version is not a number"},
      {"another document's",
       "POST",
       "/api/state/revert?version=" + appVersion,
       {},
       404,
       "version " + appVersion + " is a version of config:app, not of state"},
      {"not kept",
       "POST",
       "/api/state/revert?version=42",
       {},
       404,
       "version 42 of state is not kept"},
      {"from another site",
       "POST",
       "/api/state/revert?version=" + one,
       {{"Origin", "http://evil.example"}},
       403,
       "Forbidden"},
      {"GET", "GET", "/api/state/revert?version=" + one, {}, 405, "Method Not Allowed"},
      {"history by POST", "POST", "/api/state/history", {}, 405, "Method Not Allowed"},
      {"a route without history",
       "GET",
       "/api/update/history",
       {},
       404,
       "no history is kept for /api/update: only the documents have one (/api/state, /api/tarv, "
       "/api/config/app, /api/config/controller, /api/config/overlay)"},
      {"a revert without history",
       "POST",
       "/api/health/revert?version=1",
       {},
       404,
       "no history is kept for /api/health: only the documents have one (/api/state, /api/tarv, "
       "/api/config/app, /api/config/controller, /api/config/overlay)"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.message + "\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(Fetch(port_, "GET", "/api/state/revert").header("Allow"), "POST");
  // Checked once after the whole table: no refusal touched the file or added a change.
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), before);
  EXPECT_EQ(history().size(), count);
}

// Two documents are changed so that the journal has to give each its own entries back.
TEST_F(History, KeptAcrossARestartWithTheSameVersions) {
  Fetch(port_, "PUT", "/api/state", {}, R"({"n":1})");
  Fetch(port_, "POST", "/api/state/add?path=/n", {{"X-Client-Name", "panel"}});
  Fetch(port_, "PATCH", "/api/config/overlay", kMergePatch, R"({"debugVisible":true})");
  const std::vector<json::Value> state = history();
  const std::vector<json::Value> overlay = history("/api/config/overlay");
  const std::string etag = Fetch(port_, "GET", "/api/state").header("ETag");
  // TearDown still has a server to stop, since the start below follows in the same test; running_
  // therefore stays as it is.
  ASSERT_EQ(server_.Stop(), 0);

  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  // Compares the entire listing as text, so times, clients and patches must come back as well as
  // the versions.
  EXPECT_EQ(CompactJSON(json::Value(history())), CompactJSON(json::Value(state)));
  EXPECT_EQ(CompactJSON(json::Value(history("/api/config/overlay"))),
            CompactJSON(json::Value(overlay)));
  // The same document under the same version: a condition taken before the
  // restart still holds.
  EXPECT_EQ(Fetch(port_, "GET", "/api/state").header("ETag"), etag);
  EXPECT_EQ(Fetch(port_, "PUT", "/api/state", {{"If-Match", etag}}, R"({"n":5})").status, 200);
  // The list taken before the restart holds the add, the PUT and the load, so index 1 is the PUT
  // with n = 1.
  EXPECT_EQ(Fetch(port_, "POST", "/api/state/revert?version=" + member(state[1], "version")).status,
            200);
  EXPECT_EQ(stateValue("/n"), "1");

  // A document edited by hand while the server was stopped is a change of
  // its own at the next start.
  ASSERT_EQ(server_.Stop(), 0);
  // Written only while the server is down, so that it is the next start that finds the difference.
  WriteFile(server_.data("json/tarv-state.json"), R"({"n":9})");
  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  const std::vector<json::Value> after = history();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(member(after[0], "by"), "load");
  EXPECT_EQ(member(after[0], "client"), "server");
  // The old value 1 can only come from the journal, as the file already holds 9. The difference
  // between the two becomes the patch.
  EXPECT_EQ(member(after[0], "patch"),
            R"([{"op":"test","path":"/n","value":1},{"op":"replace","path":"/n","value":9}])");
  EXPECT_EQ(member(after[0], "version"), versionOf(Fetch(port_, "GET", "/api/state")));
}

// A kill in the middle of a stream of changes, and the torn end of an
// append on top: the next start keeps every change that was answered.
TEST_F(History, AKillDuringAStreamOfChangesLosesNoAnsweredChange) {
  Fetch(port_, "PUT", "/api/state", {}, R"({"n":0})");
  std::vector<std::string> answered;  // the writer's until it is joined
  // The only thing about the answers that both threads may look at while the writer runs. It is
  // raised after the push, and the vector itself is read only after the join.
  std::atomic<std::size_t> answeredCount = 0;
  std::atomic<bool> go = true;
  std::thread writer([&] {
    // Ends when the server is gone: its last request fails or throws.
    try {
      while (go) {
        const HttpResult r =
            Fetch(port_, "POST", "/api/state/add?path=/n", {}, {}, std::chrono::seconds(2));
        // An answer other than 200 ends the stream and is not counted, so the vector holds just
        // the versions the server confirmed.
        if (r.status != 200) break;
        answered.push_back(versionOf(r));
        ++answeredCount;
      }
    } catch (const std::exception&) {
    }
  });
  while (answeredCount < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The kill comes first and the flag after it, so that the writer is still sending when the
  // server dies.
  server_.Signal(SIGKILL);
  go = false;
  writer.join();
  server_.WaitForExit();
  // Cleared until the next start has succeeded; if that fails, TearDown must not stop a process
  // that is gone.
  running_ = false;

  // The torn end of an append that the crash cut short.
  const std::filesystem::path journal = server_.data("json/history.jsonl");
  const std::string whole = ReadFile(journal);
  // Searching from the last but one character passes over the final newline and finds the one
  // before the last line. In "aa\nbbbb\n" that is index 2, so the last line starts at 3. With a
  // single line rfind gives npos, and adding 1 wraps it to 0, which is right as well.
  const std::size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  // Adds the first half of that line once more, without a newline, as a record cut short: "bb" in
  // the example.
  WriteFile(journal, whole + whole.substr(lastLine, (whole.size() - lastLine) / 2));

  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  running_ = true;
  // A torn end is an ordinary result of a crash, so the start must cope with it without a word
  // about the journal.
  EXPECT_THAT(server_.Stderr(), ::testing::Not(HasSubstr("history journal")));
  const std::vector<json::Value> listed = history();
  std::vector<std::string> versions;
  for (const json::Value& change : listed) versions.push_back(member(change, "version"));
  for (const std::string& version : answered) {
    EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end()) << version;
  }
  for (std::size_t i = 1; i < versions.size(); ++i) {
    // Compared as numbers, because as text "9" would sort above "10". Strictly falling, so no
    // version appears twice.
    EXPECT_GT(std::stoull(versions[i - 1]), std::stoull(versions[i]));
  }
  // The newest change is the document as it stands, whether or not its
  // record reached the journal before the kill.
  EXPECT_EQ(member(listed[0], "version"), versionOf(Fetch(port_, "GET", "/api/state")));
  // The writer sends one request at a time. At the kill at most one add can have been stored but
  // not yet answered, so n is the number of answers or one more.
  const int n = std::stoi(stateValue("/n"));
  EXPECT_TRUE(n == static_cast<int>(answered.size()) || n == static_cast<int>(answered.size()) + 1)
      << n << " after " << answered.size() << " answered";

  // The journal is whole again and takes the next change.
  EXPECT_EQ(Fetch(port_, "POST", "/api/state/revert?version=" + answered[0]).status, 200);
  EXPECT_EQ(stateValue("/n"), "1");
  // A second restart, this time after a proper stop, reads what was appended behind the repaired
  // end. If the torn piece had stayed, the revert's record would be glued to it.
  ASSERT_EQ(server_.Stop(), 0);
  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  EXPECT_EQ(member(history()[0], "by"), "revert");
}

TEST_F(History, TheBoundKeepsTheNewestTwoThousandOfAnHour) {
  Fetch(port_, "PUT", "/api/state", {}, R"({"n":0})");
  // With the PUT and the load that makes 2052 changes, 52 more than are kept.
  constexpr int kChanges = 2050;
  const std::string first = addToN(kChanges);
  std::vector<json::Value> listed = history();
  EXPECT_EQ(listed.size(), 2000u);
  EXPECT_EQ(
      member(listed[0], "patch"),
      R"([{"op":"test","path":"/n","value":2049},{"op":"replace","path":"/n","value":2050}])");
  // Index i holds the step to 2050 - i, so the oldest one kept, index 1999, is the step from 50 to
  // 51.
  EXPECT_EQ(member(listed[1999], "patch"),
            R"([{"op":"test","path":"/n","value":50},{"op":"replace","path":"/n","value":51}])");
  // The step to n = 1 was among those dropped, and its version cannot be had again.
  EXPECT_EQ(Fetch(port_, "POST", "/api/state/revert?version=" + first).body,
            "version " + first + " of state is not kept\n");
  // The journal stays within twice what is kept, and a restart keeps the same.
  ASSERT_EQ(server_.Stop(), 0);
  // Read after the stop, when the server no longer writes to it.
  const std::string journal = ReadFile(server_.data("json/history.jsonl"));
  // At most 4072 lines, counted by their newlines.
  EXPECT_LE(std::count(journal.begin(), journal.end(), '\n'), 2 * (2000 + 4) + 64);
  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  EXPECT_EQ(history().size(), 2000u);
}

// Small changes of a big state cost what they change: hundreds are kept,
// in memory and in the journal, and the oldest can still be had again.
TEST_F(History, SmallChangesOfABigStateAreKeptByTheHundred) {
  const std::string big(300 * 1024, 'x');
  // The long text makes the document 300 KiB while each add changes a single number beside it.
  ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, R"({"big":")" + big + R"(","n":0})").status, 200);
  constexpr int kChanges = 250;
  const std::string first = addToN(kChanges);
  std::vector<json::Value> listed = history();
  // The adds, the PUT and the document as the first start read it.
  ASSERT_EQ(listed.size(), kChanges + 2u);
  // The adds fill indexes 0 to 249, newest first, so the last of them is the first one made.
  EXPECT_EQ(member(listed[kChanges - 1], "version"), first);
  const HttpResult reverted = Fetch(port_, "POST", "/api/state/revert?version=" + first);
  ASSERT_EQ(reverted.status, 200) << reverted.body;
  EXPECT_EQ(stateValue("/n"), "1");
  // The part that no change touched must come back whole along with the number.
  EXPECT_EQ(stateValue("/big"), big);

  ASSERT_EQ(server_.Stop(), 0);
  // The bound is 1200 KiB. A full copy of the state for each of the 250 adds would take 75000 KiB,
  // so the journal can only pass if it stores the small steps as such.
  EXPECT_LT(std::filesystem::file_size(server_.data("json/history.jsonl")), 4u * big.size());
  ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  listed = history();
  // One more than before the stop, for the revert.
  EXPECT_EQ(listed.size(), kChanges + 3u);
  // The same version again, now rebuilt from what the restart read from the journal.
  const HttpResult again = Fetch(port_, "POST", "/api/state/revert?version=" + first);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(stateValue("/n"), "1");
}

TEST_F(History, AShowFileLoadsIntoAFreshFolderAsTheSameDocuments) {
  // Values that a round trip could easily write differently: an escaped é, a fraction and the
  // characters < & >.
  Fetch(port_, "PUT", "/api/state", {},
        R"({"tarv":[{"pName1":"Aki \u00e9","pName2":"Ben","pScore1":3,"pScore2":1.5}],"x":"<&>"})");
  Fetch(port_, "PATCH", "/api/config/overlay", kMergePatch, R"({"debugVisible":true})");
  Fetch(port_, "PATCH", "/api/config/app", kMergePatch, R"({"locale":{"controller":"en"}})");
  Fetch(port_, "PUT", "/api/config/controller", {}, R"({"uiDensity":"compact","n":[1,{}]})");
  const HttpResult saved = Fetch(port_, "GET", "/api/show");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(saved.header("Content-Type"), "application/json; charset=utf-8");
  // The digits in the file name differ from run to run, so only their shape is checked.
  EXPECT_THAT(saved.header("Content-Disposition"),
              MatchesRegex(
                  R"(attachment; filename="tarv-show-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.json")"));
  const json::Value show = ParseJSON(saved.body);
  EXPECT_EQ(member(show, "format"), "tarv-show/1");
  EXPECT_EQ(CompactJSON(*show.Find("documents")->Find("state")),
            CompactJSON(*ParseJSON(Fetch(port_, "GET", "/api/state").body).Find("data")));

  // A second server beside the fixture's, with a folder and a port of its own. TearDown knows
  // nothing of it, so the test stops it itself at the end.
  ServerProcess fresh;
  const int freshPort = fresh.UseFreePort();
  fresh.SkipUpdateCheck();
  ASSERT_TRUE(fresh.StartServing()) << fresh.Stderr();
  // The app config before anything was loaded, for the comparison near the end.
  const std::string freshApp = ReadFile(fresh.data("json/app-config.json"));
  WsClient client(freshPort);
  // As in the revert test, the messages sent on connecting are read first, so that the updates
  // below are the next ones.
  for (int i = 0; i < 4; ++i) client.Read();

  // By default the fresh server keeps its own port.
  HttpResult loaded =
      Fetch(freshPort, "PUT", "/api/show", {{"X-Client-Name", "controller/b1"}}, saved.body);
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_THAT(loaded.body, MatchesRegex(R"(\{"data":\{"versions":\{"config:app":"[0-9]+",)"
                                        R"("config:controller":"[0-9]+","config:overlay":"[0-9]+",)"
                                        R"("state":"[0-9]+"\}\},"ok":true,"type":"show"\})"
                                        "\n"));
  // One update for each document, in this order, which differs from the sorted order of the
  // versions in the answer.
  for (const char* type :
       {"state:update", "config:app:update", "config:controller:update", "config:overlay:update"}) {
    EXPECT_EQ(member(ParseJSON(client.Read()), "type"), type);
  }
  // The locale comes from the show file and the port from the fresh server: its server settings
  // are kept while the rest of the app config is replaced.
  EXPECT_EQ(
      ReadFile(fresh.data("json/app-config.json")),
      "{\n  \"locale\": {\n    \"controller\": \"en\"\n  },\n  \"server\": {\n    \"port\": " +
          std::to_string(freshPort) + "\n  }\n}");
  // Loading a show is recorded as "load", like reading the files at a start. The client tells them
  // apart: here the name from the header, at a start "server".
  const HttpResult freshHistory = Fetch(freshPort, "GET", "/api/config/controller/history");
  EXPECT_THAT(freshHistory.body,
              HasSubstr(R"({"history":[{"by":"load","client":"controller/b1",)"));

  // Ticked: the file's server settings too, and every document file the same bytes.
  loaded = Fetch(freshPort, "PUT", "/api/show?server=1", {}, saved.body);
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  for (const char* file : kDocumentFiles) {
    SCOPED_TRACE(file);
    // Equal bytes, not just equal values, so both servers must have written the documents in the
    // same form. The app config now names the first server's port as well.
    EXPECT_EQ(ReadFile(fresh.data(file)), ReadFile(server_.data(file)));
  }
  // Guards the comparison above: the app config really changed and did not match from the
  // beginning.
  EXPECT_NE(ReadFile(fresh.data("json/app-config.json")), freshApp);
  EXPECT_EQ(fresh.Stop(), 0);
}

// Whatever is wrong with a show file, none of it may be stored.
TEST_F(History, RefusedShowFilesChangeNothing) {
  const std::string before = ReadFile(server_.data("json/tarv-state.json"));
  const std::size_t count = history().size();
  // Two rows put a good state with n = 1 beside a bad member. The file has to be judged as a whole
  // before anything is stored, or that state would slip in.
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string message;
    // The default lets the rows that need no headers leave them out.
    HeaderList headers = {};
  } refusals[] = {
      {"not JSON", "{\"format\":", 400, "the show file is not JSON: "},
      {"no format", R"({"documents":{"state":{}}})", 400,
       "the file has no \"format\": it is not a show file"},
      {"another format", R"({"format":"tarv-show/2","documents":{"state":{}}})", 400,
       "the show file's format is \"tarv-show/2\"; this server reads \"tarv-show/1\""},
      {"no documents", R"({"format":"tarv-show/1"})", 400,
       "the show file has no \"documents\" object"},
      {"empty", R"({"format":"tarv-show/1","documents":{}})", 400,
       "the show file holds no documents"},
      {"a member that is no document",
       R"({"format":"tarv-show/1","documents":{"state":{"n":1},"config:secret":{}}})", 400,
       "\"config:secret\" is not one of the documents (state, config:app, config:controller, "
       "config:overlay)"},
      {"an app config that is no object",
       R"({"format":"tarv-show/1","documents":{"state":{"n":1},"config:app":[]}})", 400,
       "config:app in the show file is not an object"},
      {"from another site",
       R"({"format":"tarv-show/1","documents":{"state":{"n":1}}})",
       403,
       "Forbidden",
       {{"Origin", "http://evil.example"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, "PUT", "/api/show", c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    // Only the beginning is compared, since the message for broken JSON goes on with the parser's
    // details.
    EXPECT_THAT(r.body, ::testing::StartsWith(c.message));
  }
  EXPECT_EQ(Fetch(port_, "POST", "/api/show").header("Allow"), "GET, PUT");
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), before);
  // The history must not have grown either: a refused file leaves no trace in it.
  EXPECT_EQ(history().size(), count);
}

}  // namespace
}  // namespace tarv::testing

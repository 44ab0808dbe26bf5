/*
 * Checks the change history: the journal's line format and its reader first, then the History
 * class that keeps changes per key in memory and in a journal file. The journal tests work on
 * strings alone, while the HistoryTest fixture gives each test its own folder. Those tests add
 * changes or write a journal by hand, then often open a second History on the same file to see
 * what a restart finds. Times are passed in as plain numbers, so ageing needs no waiting. Log
 * lines are checked by capturing stderr around Open or Add.
 */
#include "history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "history/journal.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarv::history {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ASSERT macros need a void function, so a text that does not parse is reported with EXPECT and
// becomes a null value, and the test goes on.
json::Value parse(std::string_view text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

std::string compact(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when the call returns. An existing file is overwritten.
void writeAll(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives one whole journal line with its line feed, so results can be joined into a journal or cut
// short to imitate a crash. Only key, version and document vary; the patch is empty and the
// document stands in full.
std::string line(std::string_view key, std::uint64_t version, std::string_view document) {
  Record record{std::string(key),
                {version, 1000, By::kPut, "10.0.0.5", "[]", std::string(document)}};
  return EncodeRecord(record);
}

// The versions of the records, in order.
std::vector<std::uint64_t> versions(const std::vector<Record>& records) {
  std::vector<std::uint64_t> out;
  for (const Record& r : records) out.push_back(r.change.version);
  return out;
}

TEST(Journal, RecordsRoundTrip) {
  const Record record{"config:app",
                      {17, 1765900000123, By::kMergePatch, "controller/1a2b \"x\"",
                       R"([{"op":"add","path":"/a","value":"<&>"}])", R"({"a":"<&>"})"}};
  const std::string text = EncodeRecord(record);
  // The members come in alphabetical order, the version is a string while the time is a number,
  // and the patch and document are embedded as JSON, not as quoted text. The line feed belongs to
  // the record.
  EXPECT_EQ(text, R"({"by":"merge-patch","client":"controller/1a2b \"x\"","document":{"a":"<&>"},)"
                  R"("key":"config:app","patch":[{"op":"add","path":"/a","value":"<&>"}],)"
                  R"("time":1765900000123,"version":"17"})"
                  "\n");
  const JournalContent content = ReadJournal(text);
  ASSERT_EQ(content.records.size(), 1u);
  const Change& c = content.records[0].change;
  EXPECT_EQ(content.records[0].key, "config:app");
  EXPECT_EQ(c.version, 17u);
  EXPECT_EQ(c.time, 1765900000123);
  EXPECT_EQ(c.by, By::kMergePatch);
  EXPECT_EQ(c.client, record.change.client);
  // The parts come back in the writer's form (the "<" escaped as everywhere).
  EXPECT_EQ(c.document, R"({"a":"\u003c\u0026\u003e"})");
  // Each origin's name must lead back to the same origin, or records written with it could not be
  // read again.
  for (By by : {By::kPut, By::kMergePatch, By::kJSONPatch, By::kAdd, By::kRevert, By::kLoad}) {
    EXPECT_EQ(ByFromName(ByName(by)), by);
  }
}

// A record nests its document a few levels down: one of the deepest
// document that may be stored, whole in its patch too, is read back.
TEST(Journal, RecordsOfTheDeepestDocumentReadBack) {
  // Brackets nested exactly kMaxDepth deep. In a record they sit deeper still: inside the record
  // object, and in the patch also inside an array and an operation. A reader holding whole lines
  // to kMaxDepth would lose version 8.
  const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const std::string text =
      line("state", 7, deepest) +
      EncodeRecord({"state",
                    {8, 1000, By::kPut, "panel",
                     R"([{"op":"replace","path":"","value":)" + deepest + "}]", deepest}}) +
      line("state", 9, "{}");
  const JournalContent content = ReadJournal(text);
  EXPECT_EQ(versions(content.records), (std::vector<std::uint64_t>{7, 8, 9}));
  EXPECT_EQ(content.damaged, 0u);
  ASSERT_EQ(content.records.size(), 3u);
  EXPECT_EQ(content.records[1].change.document, deepest);
}

// What a reader makes of journals that a crash or a disk left behind.
TEST(Journal, ReaderKeepsEveryRecordItCanRead) {
  const std::string a = line("state", 1, R"({"n":1})");
  const std::string b = line("state", 2, R"({"n":2})");
  const std::string d = line("config:app", 3, R"({})");
  // Half a record without its line feed, as when a write stops midway.
  const std::string cutB = b.substr(0, b.size() / 2);
  // The place of a bad line decides how it counts. Bad lines with a readable record after them are
  // counted in `damaged`; those at the very end only set `torn`, however many there are. So "a,
  // garbage, half, half" has 0 damaged and is torn, while "a, garbage, b, d" has 1 damaged and is
  // not. A last record that lacks only its line feed is kept.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::uint64_t> kept;
    std::size_t damaged;
    bool torn;
  } cases[] = {
      {"empty", "", {}, 0, false},
      {"whole", a + b + d, {1, 2, 3}, 0, false},
      {"blank lines and a carriage return",
       "\n" + a + "\r\n" + b.substr(0, b.size() - 1) + "\r\n",
       {1, 2},
       0,
       false},
      {"last record cut short", a + cutB, {1}, 0, true},
      {"last record whole but its line feed missing",
       a + b.substr(0, b.size() - 1),
       {1, 2},
       0,
       false},
      {"zeros where the last append was", a + std::string(300, '\0'), {1}, 0, true},
      {"several bad lines at the end", a + "garbage\n" + cutB + "\n" + cutB, {1}, 0, true},
      {"garbage in the middle", a + "}{\n" + b + d, {1, 2, 3}, 1, false},
      {"a cut line in the middle", a + cutB + "\n" + d, {1, 3}, 1, false},
      {"zeros in the middle", a + std::string(40, '\0') + "\n" + b, {1, 2}, 1, false},
      {"JSON but no record",
       R"({"key":"state"})"
       "\n[1]\n" +
           b,
       {2},
       2,
       false},
      {"version not a number",
       R"({"by":"put","client":"","document":1,"key":"state","patch":[],"time":1,"version":"x1"})"
       "\n" +
           b,
       {2},
       1,
       false},
      {"unknown origin",
       R"({"by":"telepathy","client":"","document":1,"key":"state","patch":[],"time":1,"version":"7"})"
       "\n" +
           b,
       {2},
       1,
       false},
      {"patch not an array",
       R"({"by":"put","client":"","document":1,"key":"state","patch":{},"time":1,"version":"7"})"
       "\n" +
           b,
       {2},
       1,
       false},
      {"nothing readable at all", "\x01\x02\n\xff", {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContent content = ReadJournal(c.bytes);
    EXPECT_EQ(versions(content.records), c.kept);
    EXPECT_EQ(content.damaged, c.damaged);
    EXPECT_EQ(content.tornTail, c.torn);
  }
}

// Gives each test an empty folder and the path of a journal in it that does not exist yet, so a
// test can start without a history or write its own file before Open.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep runs at the same time apart. Removing the folder
    // first clears what a stopped run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("tarv-history-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "history.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Finds the copies of damaged journals by the mark in their names. Directory order is not
  // specified, so a caller should check the count before it relies on an index.
  std::vector<std::string> keptAside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // The versions that Listing gives for `key`, newest first.
  static std::vector<std::string> listed(const History& history, std::string_view key) {
    std::vector<std::string> out;
    const json::Value listing = parse(history.Listing(key));
    for (const json::Value& change : listing.Find("history")->AsArray()) {
      out.push_back(change.Find("version")->AsString());
    }
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(HistoryTest, ChangesAreListedNewestFirstAndKeptAcrossARestart) {
  {
    // The block ends this History before the second one opens the same file, as a restart would.
    History history(file_);
    history.Open(0);
    // Starts as null, so the first patch has to create the whole document; later ones hold only
    // the difference from the change before.
    json::Value before;
    for (int n = 1; n <= 3; ++n) {
      const json::Value after = parse(R"({"n":)" + std::to_string(n) + "}");
      history.Add("state", before, json::MakeDocument(after), 100 + n, n == 2 ? By::kAdd : By::kPut,
                  "panel", 1000 * n);
      before = after;
    }
    history.Add("config:app", json::Value(), json::MakeDocument(parse("{}")), 200, By::kLoad,
                "server", 5000);
    // The patch tests the old value before it replaces it, so it fits only the document it was
    // made from: 2 must be there before it becomes 3.
    EXPECT_THAT(
        history.Listing("state"),
        StartsWith(
            R"({"history":[{"by":"put","client":"panel","patch":[{"op":"test","path":"/n","value":2},)"
            R"({"op":"replace","path":"/n","value":3}],"time":3000,"version":"103"},)"));
    EXPECT_EQ(history.Listing("config:overlay"), R"({"history":[]})");
  }
  History again(file_);
  again.Open(10000);
  EXPECT_EQ(listed(again, "state"), (std::vector<std::string>{"103", "102", "101"}));
  // Only the newest document of a key is recognised: {"n":3} is version 103, while {"n":2}, though
  // still kept as 102, gives no version.
  EXPECT_EQ(again.KnownVersion("state", parse(R"({"n":3})")), 103u);
  EXPECT_EQ(again.KnownVersion("state", parse(R"({"n":2})")), std::nullopt);
  EXPECT_EQ(compact(again.Latest("state")), R"({"n":3})");
  EXPECT_TRUE(again.Latest("config:overlay").IsNull());

  EXPECT_EQ(compact(again.DocumentAt("state", 102).value()), R"({"n":2})");
  // Versions are numbered across all keys, so one that belongs to another key gets its own
  // message, apart from one that is not kept at all.
  EXPECT_EQ(again.DocumentAt("state", 200).error().message(),
            "version 200 is a version of config:app, not of state");
  EXPECT_EQ(again.DocumentAt("state", 999).error().message(), "version 999 of state is not kept");
}

TEST_F(HistoryTest, TheBoundKeepsTheNewestAndTheLastHourWithinTheCaps) {
  // keepCount and keepMillis say what stays, maxCount and maxBytes what is let go in spite of
  // them. The small numbers let a few changes reach the limits; the byte cap of 1 MiB is out of
  // reach here.
  const Bound bound{/*keepCount=*/3, /*keepMillis=*/1000, /*maxCount=*/6, /*maxBytes=*/1 << 20};
  History history(file_, bound);
  history.Open(0);
  // Ten changes a second apart: beyond the newest three, only those of the
  // last second at the time of each change stay.
  for (int n = 1; n <= 10; ++n) {
    // At n = 10 the last second covers only versions 9 and 10, so the count of three decides and 8
    // stays too.
    history.Add("state", json::Value(n - 1), json::MakeDocument(n), n, By::kAdd, "p", 1000 * n);
  }
  EXPECT_EQ(history.Count("state"), 3u);
  // Many at once: the hour would keep them all, the cap keeps six.
  for (int n = 11; n <= 30; ++n) {
    history.Add("state", json::Value(n - 1), json::MakeDocument(n), n, By::kAdd, "p", 10000);
  }
  EXPECT_EQ(listed(history, "state"),
            (std::vector<std::string>{"30", "29", "28", "27", "26", "25"}));

  // The journal is rewritten when it holds too much: it stays within twice
  // what is kept, and a restart finds what was kept.
  history.AwaitRewrite();
  // Each record ends in one line feed, so counting them counts the records.
  const std::size_t lines = [&] {
    const std::string text = readAll(file_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }();
  EXPECT_LE(lines, 2 * 6 + 64u);
  History again(file_, bound);
  again.Open(10000);
  EXPECT_EQ(listed(again, "state"), listed(history, "state"));
}

TEST_F(HistoryTest, ABigChangeCountsAgainstTheByteCapButTheNewestStays) {
  const Bound bound{/*keepCount=*/100, /*keepMillis=*/1000000, /*maxCount=*/100,
                    /*maxBytes=*/4000};
  History history(file_, bound);
  history.Open(0);
  const std::string big(3000, 'x');
  history.Add("state", json::Value(), json::MakeDocument(big), 1, By::kPut, "p", 1);
  // The two values are 3000 and 3001 characters, together past the cap of 4000, so version 1 has
  // to go. The newest must stay whatever its size, or the key would have no current document.
  history.Add("state", json::Value(big), json::MakeDocument(big + "y"), 2, By::kPut, "p", 2);
  EXPECT_EQ(listed(history, "state"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(history.DocumentAt("state", 2).value().AsString(), big + "y");
}

// A change costs its patch, not its document: small changes of a big
// document are kept by the hundred in memory and in the journal, and every
// kept version can be had again, before and after a restart.
TEST_F(HistoryTest, SmallChangesOfABigDocumentCostWhatTheChangesCost) {
  const Bound bound{/*keepCount=*/200, /*keepMillis=*/1000, /*maxCount=*/2000,
                    /*maxBytes=*/256 * 1024};
  // The same n gives an equal document, so any version can be made again for comparison. The big
  // member never changes, "list" and "n" do, and "seventh" comes at multiples of 7 and goes at the
  // next n, so the patches also add and remove members.
  auto documentAt = [](int n) {
    json::Object doc;
    doc.Set("big", std::string(1 << 20, 'x'));
    doc.Set("list", json::Array{n % 3, "a"});
    doc.Set("n", n);
    if (n % 7 == 0) doc.Set("seventh", json::Object::FromMembers({{"n", n}}));
    return json::Value(std::move(doc));
  };
  History history(file_, bound);
  history.Open(0);
  json::Value before;
  for (int n = 1; n <= 300; ++n) {
    json::Value after = documentAt(n);
    history.Add("state", before, json::MakeDocument(after), n, By::kPut, "p", 1000 + n);
    // The next patch is made against this document; without this step each patch would carry the
    // megabyte again.
    before = std::move(after);
  }
  // The journal may still be being rewritten; its size and a second History mean something only
  // once that is done.
  history.AwaitRewrite();
  // The first change holds the megabyte (from null): the byte cap lets it
  // go; the 299 small ones after it stay.
  EXPECT_EQ(history.Count("state"), 299u);
  EXPECT_LT(history.Bytes(), 64u * 1024);
  // Storing the document with each change would take about 299 MiB, so 3 MiB leaves room for only
  // a few full copies.
  EXPECT_LT(fs::file_size(file_), 3u << 20);
  // The oldest kept version, one in the middle and the two newest: a version between needs the
  // chain of patches to hold all along.
  for (const int n : {2, 150, 299, 300}) {
    SCOPED_TRACE(n);
    auto document = history.DocumentAt("state", n);
    ASSERT_TRUE(document.ok()) << document.error().message();
    EXPECT_EQ(document.value(), documentAt(n));
  }
  EXPECT_EQ(history.DocumentAt("state", 1).error().message(), "version 1 of state is not kept");

  History again(file_, bound);
  again.Open(2000);
  EXPECT_EQ(listed(again, "state"), listed(history, "state"));
  EXPECT_EQ(again.KnownVersion("state", documentAt(300)), 300u);
  EXPECT_EQ(again.DocumentAt("state", 2).value(), documentAt(2));
}

// A record without its document is rebuilt from the one before; where a
// patch does not fit (a file edited by hand), the versions that cannot be
// had are left out, with one line, and the rest is kept.
TEST_F(HistoryTest, RecordsAreRebuiltFromTheirPatchesAndABrokenChainIsLeftOut) {
  // An empty optional leaves the document out of the record, so the reader has to derive it from
  // the patch and the version before.
  auto record = [](std::string_view key, std::uint64_t version, std::string_view patch,
                   std::optional<std::string> document) {
    return EncodeRecord(
        {std::string(key), {version, 1000, By::kPut, "p", std::string(patch), document}});
  };
  const std::string n1to2 =
      R"([{"op":"test","path":"/n","value":1},{"op":"replace","path":"/n","value":2}])";
  const std::string n5to6 =
      R"([{"op":"test","path":"/n","value":5},{"op":"replace","path":"/n","value":6}])";
  // Version 2 can be rebuilt from 1. Version 4 tests for 5 where version 3 holds 1, so it fails; 5
  // has only 4 to build on, and 6 has no earlier document at all. That makes the three left out.
  writeAll(file_, record("state", 1, "[]", R"({"n":1})") + record("state", 2, n1to2, {}) +
                      record("config:app", 3, "[]", R"({"n":1})") +
                      record("config:app", 4, n5to6, {}) + record("config:app", 5, "[]", {}) +
                      record("config:overlay", 6, n1to2, {}));
  ::testing::internal::CaptureStderr();
  History history(file_);
  history.Open(0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Cuts off whatever stands before the message on its line; the rest must match to the end, so a
  // second line would fail too.
  EXPECT_EQ(log.substr(log.find("history")),
            "history journal: 3 change(s) left out, as their versions could not be rebuilt\n");
  EXPECT_EQ(listed(history, "state"), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(history.KnownVersion("state", parse(R"({"n":2})")), 2u);
  EXPECT_EQ(compact(history.DocumentAt("state", 1).value()), R"({"n":1})");
  // The change that does not fit, and the one after it, are left out.
  EXPECT_EQ(history.KnownVersion("config:app", parse(R"({"n":1})")), 3u);
  EXPECT_EQ(history.Count("config:app"), 1u);
  EXPECT_EQ(history.Count("config:overlay"), 0u);
  // Rewritten: the next start has nothing to say.
  ::testing::internal::CaptureStderr();
  History again(file_);
  again.Open(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(listed(again, "state"), (std::vector<std::string>{"2", "1"}));
}

TEST_F(HistoryTest, ATornTailIsDroppedSilentlyAndAppendsGoOnAfterIt) {
  const std::string good = line("state", 1, R"({"n":1})");
  const std::string torn = line("state", 2, R"({"n":2})");
  // Twenty bytes of a record without a line feed. They must be gone before the next append, or the
  // new record would join them on one unreadable line.
  writeAll(file_, good + torn.substr(0, 20));
  ::testing::internal::CaptureStderr();
  History history(file_);
  history.Open(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(listed(history, "state"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(keptAside().empty());

  history.Add("state", parse(R"({"n":1})"), json::MakeDocument(parse(R"({"n":3})")), 3, By::kPut,
              "p", 5);
  // Read while the History is still open, so Add must have written its record by the time it
  // returns. Version 3 follows 1 directly, with nothing left of the torn 2.
  const JournalContent content = ReadJournal(readAll(file_));
  EXPECT_EQ(versions(content.records), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_FALSE(content.tornTail);
}

TEST_F(HistoryTest, DamageInTheMiddleIsSetAsideAndLoggedOnce) {
  // The bad line has readable records on both sides, which makes it damage and not a torn tail: it
  // is logged and the old file is kept.
  const std::string bytes = line("state", 1, R"({"n":1})") + "#### bad sector ####\n" +
                            line("state", 2, R"({"n":2})") + line("config:app", 3, "{}");
  writeAll(file_, bytes);
  ::testing::internal::CaptureStderr();
  History history(file_);
  history.Open(0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("history journal damaged: 1 unreadable line(s) skipped, 3 change(s) "
                             "kept; the file as it was is history.jsonl.unreadable-"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(listed(history, "state"), (std::vector<std::string>{"2", "1"}));

  const std::vector<std::string> aside = keptAside();
  // Stops the test here if there is no copy, since the lines below read the first name.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0], StartsWith("history.jsonl.unreadable-"));
  // The copy must hold the old file byte for byte, bad line included, as the journal itself is
  // rewritten without it.
  EXPECT_EQ(readAll(dir_ / aside[0]), bytes);
  // The journal is whole again: the next start has nothing to say.
  const JournalContent rewritten = ReadJournal(readAll(file_));
  EXPECT_EQ(rewritten.damaged, 0u);
  EXPECT_EQ(versions(rewritten.records), (std::vector<std::uint64_t>{1, 2, 3}));
  ::testing::internal::CaptureStderr();
  History again(file_);
  again.Open(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(HistoryTest, AJournalThatCannotBeWrittenIsLoggedOnceAndTheHistoryStillServes) {
  History history(file_);
  history.Open(0);
  // Made after Open, so it is the appends that fail, not the reading of the journal.
  fs::create_directory(file_);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  for (int n = 1; n <= 3; ++n) {
    history.Add("state", json::Value(n - 1), json::MakeDocument(n), n, By::kAdd, "p", n);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Three changes fail to be written but give one line between them, so a lasting fault does not
  // fill the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("history journal error: "));
  // The changes are still held in memory, so the history can be served until the process ends.
  EXPECT_EQ(history.Count("state"), 3u);
}

}  // namespace
}  // namespace tarv::history

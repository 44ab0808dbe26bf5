/*
 * Checks the document store against real files in a temporary folder, from single saves and loads
 * to concurrent writers and saves on the store's own thread. A change takes effect in memory first
 * and then goes to its file through a FileSystem, which some tests replace to make a step fail or
 * wait. Versions tie the two together: a change gets one when it is stored, and a save reports
 * back for the version it was asked to cover. Loading is tested apart from the store, with the
 * fallback, the kept copy and the log line that an unusable file leads to.
 */
#include "store/json_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "matchers.h"

namespace tarv::store {
namespace {

namespace fs = std::filesystem;
using tarv::testing::MatchesRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads bytes as they are, without line-end translation, so tests can compare exact file contents.
// A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary, so the file is flushed and closed when
// the statement ends.
void writeAll(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Bad test input is recorded as a failure and then stands in as JSON null, so the value of a
// failed read is never taken.
json::Value parse(std::string_view text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : json::Value();
}

// Recognises copies by the marker in their names and looks in this folder only, not below it. The
// order of the result is unspecified, so callers rely on the count or on a sole entry.
std::vector<fs::path> keptCopies(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
      kept.push_back(entry.path());
    }
  }
  return kept;
}

// Gives each test an empty folder of its own, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("tarv-store-" + std::to_string(::getpid()) + "-" + info->name());
    // A run that was cut short may have left a folder of the same name, and its files would upset
    // the tests that count entries or expect none.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner access back first, since a folder without it could not be emptied. The
    // error_code forms keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Fails the named step of a save and passes every other to the real file system.
class FailingFileSystem final : public FileSystem {
 public:
  // The step is "mkdir", "write" or "rename"; the same word begins the error text, which the test
  // looks for in the log.
  explicit FailingFileSystem(std::string step) : step_(std::move(step)) {}
  Error MakeDirectories(const fs::path& path) override {
    return step_ == "mkdir" ? Error::New("mkdir failed") : real().MakeDirectories(path);
  }
  Error WriteFile(const fs::path& path, std::string_view data) override {
    if (step_ == "write") {
      // A partial temporary file, as a full disk would leave.
      real().WriteFile(path, data.substr(0, data.size() / 2));
      // The error comes after half the data has reached the disk, so the test shows that a partial
      // write does not touch the real file.
      return Error::New("write failed");
    }
    return real().WriteFile(path, data);
  }
  Error Rename(const fs::path& from, const fs::path& to) override {
    return step_ == "rename" ? Error::New("rename failed") : real().Rename(from, to);
  }
  Error SyncDirectory(const fs::path& folder) override { return real().SyncDirectory(folder); }

 private:
  static FileSystem& real() { return DurableFileSystem(); }
  std::string step_;
};

// Passes every step to the real file system, counting the file writes; a
// write waits while the gate is closed, and fails while `failing` is set.
class GatedFileSystem final : public FileSystem {
 public:
  Error MakeDirectories(const fs::path& path) override { return real().MakeDirectories(path); }
  // The write is counted before it waits, so WaitForWrites can see one that is held at the gate.
  // After the wait the lock is held again until the real write is done, so Writes and the setters
  // block meanwhile.
  Error WriteFile(const fs::path& path, std::string_view data) override {
    std::unique_lock lock(mu_);
    ++writes_;
    changed_.notify_all();
    // Waiting releases `mu_`; otherwise SetOpen could never get in to open the gate.
    changed_.wait(lock, [&] { return open_; });
    // Read after the gate has opened, so SetFailing still affects a write that is already waiting.
    if (failing_) return Error::New("disk full");
    return real().WriteFile(path, data);
  }
  Error Rename(const fs::path& from, const fs::path& to) override {
    return real().Rename(from, to);
  }
  Error SyncDirectory(const fs::path& folder) override { return real().SyncDirectory(folder); }

  void SetOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    changed_.notify_all();
  }
  // Nothing waits on this flag, so there is no one to notify.
  void SetFailing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }
  // Waits until `count` writes have begun.
  void WaitForWrites(int count) {
    // The count runs from construction and covers writes that have begun, whether or not they have
    // finished or succeeded.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return writes_ >= count; });
  }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  static FileSystem& real() { return DurableFileSystem(); }
  // Guards the three values below, which the test's thread and the store's thread share.
  std::mutex mu_;
  // Serves two conditions, the gate and the write count, so each change wakes all waiters and each
  // checks its own.
  std::condition_variable changed_;
  bool open_ = true;
  bool failing_ = false;
  int writes_ = 0;
};

// An unset key gives a document that holds JSON null, not a null pointer, so callers may
// dereference the result without a check.
TEST_F(StoreTest, GetOfAnUnsetKeyIsNull) {
  JSONStore store;
  ASSERT_NE(store.Get("never"), nullptr);
  EXPECT_TRUE(store.Get("never")->IsNull());
}

TEST_F(StoreTest, UpdateReplacesInMemoryAndInTheFile) {
  JSONStore store;
  const fs::path file = dir_ / "json" / "tarv-state.json";
  store.Set("state", json::MakeDocument(parse(R"({"old":true})")));
  // Taken before the update, to show later that replacing a document leaves earlier holders with
  // the old one.
  const json::Document before = store.Get("state");

  // The "json" folder does not exist yet, so the save has to create it.
  store.Update("state", file,
               json::MakeDocument(parse(R"({"b":[1.0,1e2,0.0000001,1e21],"a":"x<y"})")));

  // The file has sorted keys, "<" as an escape and numbers in short form: 1.0 becomes 1, 1e2
  // becomes 100 and 0.0000001 becomes 1e-7.
  EXPECT_EQ(*store.Get("state"), parse(R"({"a":"x<y","b":[1,100,1e-7,1e21]})"));
  EXPECT_EQ(
      readAll(file),
      "{\n  \"a\": \"x\\u003cy\",\n  \"b\": [\n    1,\n    100,\n    1e-7,\n    1e+21\n  ]\n}");
  // The text goes to a ".tmp" file that is then renamed over the real one, so none may be left
  // after success.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  // A document handed out before stays whole and unchanged.
  EXPECT_EQ(*before, parse(R"({"old":true})"));
}

// Whichever step fails, the old file stays whole, memory keeps the new document, and the error is
// both logged and returned.
TEST_F(StoreTest, FailedSaveKeepsTheOldFileAndLogs) {
  for (const std::string step : {"mkdir", "write", "rename"}) {
    SCOPED_TRACE(step);
    const fs::path file = dir_ / (step + ".json");
    // Saved through the real file system, so there is an old file to lose. An Error tests true
    // when something went wrong, hence ASSERT_FALSE for success.
    ASSERT_FALSE(SaveJSONFile(file, parse(R"({"v":1})")));
    FailingFileSystem failing(step);
    JSONStore store(failing);

    ::testing::internal::CaptureStderr();
    const Error returned = store.Update("k", file, json::MakeDocument(parse(R"({"v":2})")));
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(readAll(file), "{\n  \"v\": 1\n}");
    EXPECT_EQ(*store.Get("k"), parse(R"({"v":2})"));
    EXPECT_THAT(log, MatchesRegex("[0-9/]{10} [0-9:]{8} json save error: " + step + " failed\n"));
    EXPECT_EQ(returned.message(), step + " failed");
  }
}

// A version from an earlier run comes back with its document, and the
// versions handed out after it go on above it, even from a clock that is
// behind.
TEST_F(StoreTest, VersionsOfAnEarlierRunComeBackAndLaterOnesGoAbove) {
  JSONStore store;
  const fs::path file = dir_ / "state.json";
  store.Set("state", json::MakeDocument(parse("{}")));
  // A million above the present version plays the part of an earlier run whose clock was ahead.
  const std::uint64_t ahead = store.GetVersioned("state").version + 1000000;
  store.Set("state", json::MakeDocument(parse("{}")), ahead);
  EXPECT_EQ(store.GetVersioned("state").version, ahead);
  store.Update("state", file, json::MakeDocument(parse(R"({"n":1})")));
  // The restored version becomes the new floor: the next one is exactly one higher, not one taken
  // from a clock that is behind.
  EXPECT_EQ(store.GetVersioned("state").version, ahead + 1);

  // Raises the floor without storing anything. It holds for other keys too, so the first version
  // of "config:app" is ahead + 5000001.
  store.VersionsAbove(ahead + 5000000);
  store.Set("config:app", json::MakeDocument(parse("{}")));
  EXPECT_EQ(store.GetVersioned("config:app").version, ahead + 5000001);
}

TEST_F(StoreTest, ModifyChangesTheCurrentDocumentAndNoChangeIsLost) {
  JSONStore store;
  const fs::path file = dir_ / "n.json";
  store.Set("n", json::MakeDocument(json::Value(0.0)));
  const std::uint64_t first = store.GetVersioned("n").version;
  // Zero is never the version of this stored document, so it can be told apart from a real one.
  EXPECT_NE(first, 0u);

  // Works only from the document it is handed. A lost update would show as two threads adding one
  // to the same number.
  auto increment = [](const Versioned& current) -> Result<json::Document> {
    return json::MakeDocument(json::Value(current.document->AsDouble() + 1));
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(store.Modify("n", file, increment).ok());
    });
  }
  for (auto& t : writers) t.join();
  // Four threads with 25 changes each make 100, and each change moves the version by one, so both
  // the value and the version reveal a lost or doubled step.
  const Versioned after = store.GetVersioned("n");
  EXPECT_EQ(*after.document, json::Value(100.0));
  EXPECT_EQ(after.version, first + 100);
  EXPECT_EQ(readAll(file), "100");

  // When the function returns an error, nothing is stored: document, version and file stay as they
  // were, and the caller gets that error.
  auto refused = store.Modify(
      "n", file, [](const Versioned&) -> Result<json::Document> { return Error::New("no"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "no");
  EXPECT_EQ(store.GetVersioned("n").version, after.version);
  EXPECT_EQ(readAll(file), "100");
  // A later run's store hands out none of these versions again.
  JSONStore later;
  later.Set("n", json::MakeDocument(json::Value(0.0)));
  // The new store was told nothing of the first one, yet it must start above all 100 versions
  // handed out there.
  EXPECT_GT(later.GetVersioned("n").version, after.version);
}

TEST_F(StoreTest, SaveErrorsCarryTheFileSystemText) {
  // A file where the folder should be.
  writeAll(dir_ / "blocker", "x");
  const Error e = SaveJSONFile(dir_ / "blocker" / "doc.json", json::Value(1));
  ASSERT_TRUE(e);
  // The message names the step and the folder it failed on, before the system's own text.
  EXPECT_THAT(e.message(), StartsWith("mkdir " + (dir_ / "blocker").string() + ": "));
#if defined(_WIN32)
  // The first letter is left out so that either case of it matches.
  EXPECT_THAT(e.message(), HasSubstr("irectory name"));  // ERROR_DIRECTORY's text
#else
  EXPECT_THAT(e.message(), HasSubstr("ot a directory"));  // ENOTDIR's
#endif

  // NaN cannot be encoded: nothing on disk changes.
  const fs::path file = dir_ / "nan.json";
  writeAll(file, "1");
  // Encoding comes before any write, so a value with no JSON form fails while the old file is
  // still untouched.
  EXPECT_THAT(SaveJSONFile(file, json::Value(std::nan(""))).message(), HasSubstr("NaN"));
  EXPECT_EQ(readAll(file), "1");
}

TEST_F(StoreTest, SaveOverwritesALeftoverTemporaryAndSetsPermissions) {
  const fs::path file = dir_ / "deep" / "er" / "doc.json";
  fs::create_directories(file.parent_path());
  // Longer than the new text on purpose: if the save did not truncate the temporary file, the tail
  // would show up after "[]".
  writeAll(file.string() + ".tmp", "leftover from a failed save, longer than the new text");
  writeAll(file, "old");

  ASSERT_FALSE(SaveJSONFile(file, parse("[]")));
  EXPECT_EQ(readAll(file), "[]");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

#if !defined(_WIN32)
  // Windows has no such permission bits: files take their folder's access list.
  const fs::path fresh = dir_ / "new" / "sub" / "doc.json";
  // Fixes the mask, so the result does not depend on who runs the test: 022 leaves 0644 of 0666
  // for the file and 0755 of 0777 for the folder. The mask belongs to the whole process, so the
  // old one is put back.
  const mode_t old = ::umask(022);
  ASSERT_FALSE(SaveJSONFile(fresh, json::Value(nullptr)));
  ::umask(old);
  EXPECT_EQ(readAll(fresh), "null");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
}

// Only presence counts, not content: a file that is no JSON at all is left for the loader to deal
// with.
TEST_F(StoreTest, EnsureJSONFileWritesOnlyWhenNothingIsThere) {
  const fs::path existing = dir_ / "existing.json";
  writeAll(existing, "not json at all");
  EXPECT_FALSE(EnsureJSONFile(existing, parse(R"({"a":1})")));
  EXPECT_EQ(readAll(existing), "not json at all");

  const fs::path missing = dir_ / "a" / "b" / "missing.json";
  EXPECT_FALSE(EnsureJSONFile(missing, parse(R"({"a":1})")));
  EXPECT_EQ(readAll(missing), "{\n  \"a\": 1\n}");

  EXPECT_FALSE(EnsureJSONFile(dir_, parse("{}")));  // a folder counts as something
}

TEST_F(StoreTest, EnsureDirCreatesParentsAndRefusesFilesInTheWay) {
  EXPECT_FALSE(EnsureDir(dir_ / "x" / "y" / "z"));
  EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "z"));
  EXPECT_FALSE(EnsureDir(dir_ / "x" / "y"));  // exists already

  // A file in the way is an error both as the last part of the path and as a parent of it.
  writeAll(dir_ / "file", "");
  EXPECT_TRUE(EnsureDir(dir_ / "file"));
  EXPECT_TRUE(EnsureDir(dir_ / "file" / "below"));
}

// Usable means exactly one JSON value, with only white space around it. A file holding "null" is
// usable, so it loads as null and not as the fallback.
TEST_F(StoreTest, LoadGivesTheFallbackForEveryUnusableFile) {
  const json::Value fallback = parse(R"({"fallback":true})");
  const struct {
    const char* name;
    // A std::string and not a char pointer, because the binary row holds zero bytes that would end
    // a C string early; its length of 10 is given for the same reason.
    std::string content;
    const char* expected;  // JSON text, or nullptr for the fallback
  } cases[] = {
      {"object", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"null", "null", "null"},
      {"array", " [1] \n", "[1]"},
      {"empty", "", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
      {"text after the value", "{} {}", nullptr},
      {"syntax error", R"({"a":})", nullptr},
      {"truncated", R"({"a":[1,2)", nullptr},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x00\x00\xff\xfe",
                   10),
       nullptr},
      {"deeply nested", std::string(200000, '['), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "doc.json";
    writeAll(file, c.content);
    const json::Value loaded = LoadJSONFile(file, fallback);
    EXPECT_EQ(loaded, c.expected ? parse(c.expected) : fallback);
    fs::remove(file);
  }
  EXPECT_EQ(LoadJSONFile(dir_ / "missing.json", fallback), fallback);
  EXPECT_EQ(LoadJSONFile(dir_, fallback), fallback);  // a folder
}

TEST_F(StoreTest, UnreadableFileIsKeptOnceBesideItself) {
  const fs::path file = dir_ / "app-config.json";
  // The comma before the closing brace is what makes this invalid JSON.
  const std::string broken = "{\n  \"server\": {\"port\": 8080,}\n}";
  writeAll(file, broken);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadJSONFile(file, json::Value(1)), json::Value(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto kept = keptCopies(dir_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].filename().string(),
              MatchesRegex("app-config\\.json\\.unreadable-[0-9]{8}-[0-9]{6}"));
  // The event log names the file, why it was not used and its copy.
  EXPECT_THAT(log, HasSubstr("json load error: app-config.json not used ("));
  EXPECT_THAT(log, HasSubstr("; using the default document; the file as it was is kept as " +
                             kept[0].filename().string() + "\n"));
  EXPECT_EQ(readAll(kept[0]), broken);
  EXPECT_EQ(readAll(file), broken);  // the file itself is left alone

  // Loading the same bytes again keeps no second copy; other bytes are kept too.
  LoadJSONFile(file, json::Value(1));
  // Copies are compared by content, so a program restarted again and again on the same broken file
  // does not fill the folder.
  EXPECT_EQ(keptCopies(dir_).size(), 1u);
  writeAll(file, "{");
  LoadJSONFile(file, json::Value(1));
  // Both copies may be made within the same second, so the time stamp alone cannot be what keeps
  // their names apart.
  EXPECT_EQ(keptCopies(dir_).size(), 2u);

  // A file that loads is never copied.
  writeAll(dir_ / "good.json", "{}");
  LoadJSONFile(dir_ / "good.json", json::Value(1));
  EXPECT_EQ(keptCopies(dir_).size(), 2u);
}

// The size is checked before the content is read, and the copy is still made in full. The file is
// one byte over the limit: 64 * 1024 * 1024 + 1 = 67108865.
TEST_F(StoreTest, HugeFileIsNotReadButKept) {
  const fs::path file = dir_ / "tarv-state.json";
  { std::ofstream(file) << "{"; }
  fs::resize_file(file, kMaxDocumentFileSize + 1);  // sparse: quick to make
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadJSONFile(file, json::Value("fallback")), json::Value("fallback"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto kept = keptCopies(dir_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::file_size(kept[0]), kMaxDocumentFileSize + 1);
  EXPECT_THAT(log, HasSubstr("json load error: tarv-state.json not used (it holds 67108865 bytes; "
                             "a document file may hold at most 67108864 bytes (64 MB)); using the "
                             "default document; the file as it was is kept as " +
                             kept[0].filename().string()));
}

// Documents just within and just past what a file may hold: a file of
// exactly the largest size loads again.
TEST_F(StoreTest, LoadableDocumentsAreTheOnesWhoseFilesLoad) {
  // Each "<" takes six bytes in the file; the quotes two.
  const std::size_t fits = (kMaxDocumentFileSize - 2) / 6;
  // Of the 67108862 bytes between the quotes, 11184810 "<" take 67108860 as six-byte escapes, and
  // two "x" fill the rest. One more "x" makes the document a byte too large.
  const json::Value largest(std::string(fits, '<') +
                            std::string((kMaxDocumentFileSize - 2) % 6, 'x'));
  const json::Value tooLarge(std::string(fits, '<') +
                             std::string((kMaxDocumentFileSize - 2) % 6 + 1, 'x'));
  EXPECT_FALSE(CheckLoadable(largest));
  EXPECT_EQ(CheckLoadable(tooLarge).message(),
            "the document would take more than 67108864 bytes in its file; a document file may "
            "hold at most 67108864 bytes (64 MB)");
  const fs::path file = dir_ / "tarv-state.json";
  ASSERT_FALSE(SaveJSONFile(file, largest));
  // The file comes out at exactly the limit, so the size that CheckLoadable reckons agrees with
  // what the writer produces.
  EXPECT_EQ(fs::file_size(file), kMaxDocumentFileSize);
  EXPECT_EQ(LoadJSONFile(file, json::Value()), largest);

  // Nesting: the reader's limit, counted on the value itself.
  auto nested = [](std::size_t depth) {
    // Starts from null and wraps it in a one-element array per turn, so depth 2 gives [[null]].
    // Moving the value avoids copying the whole tree at each level.
    json::Value v;
    for (std::size_t i = 0; i < depth; ++i) {
      json::Array a;
      a.push_back(std::move(v));
      v = json::Value(std::move(a));
    }
    return v;
  };
  EXPECT_FALSE(CheckLoadable(nested(json::kMaxDepth)));
  EXPECT_EQ(CheckLoadable(nested(json::kMaxDepth + 1)).message(),
            "the document would nest 10001 levels deep; a document may nest at most 10000");
  // The deepest document that the check allows must also survive the way through the file.
  ASSERT_FALSE(SaveJSONFile(file, nested(json::kMaxDepth)));
  EXPECT_EQ(json::Write(LoadJSONFile(file, json::Value()), json::Style::kCompact).value(),
            json::Write(nested(json::kMaxDepth), json::Style::kCompact).value());
}

TEST_F(StoreTest, ReadersSeeWholeDocumentsWhileUpdatesRun) {
  JSONStore store;
  const fs::path file = dir_ / "doc.json";
  // Both members always get the same number, so a reader that finds them different has seen parts
  // of two documents.
  store.Set("doc", json::MakeDocument(parse(R"({"n":0,"copy":0})")));
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // Holding the document keeps it alive while an update replaces it in the store; calling
        // Get twice could give two different documents.
        const json::Document d = store.Get("doc");
        if (!(*d->Find("n") == *d->Find("copy"))) ++torn;
        (void)json::Write(*d, json::Style::kCompact);
      }
    });
  }
  for (int i = 1; i <= 50; ++i) {
    json::Object o;
    o.Set("n", i);
    o.Set("copy", i);
    store.Update("doc", file, json::MakeDocument(std::move(o)));
  }
  // Readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(readAll(file), "{\n  \"copy\": 50,\n  \"n\": 50\n}");
}

// Saves run on the store's thread. Changes stored while a save runs are saved
// together by the next one; every change is told only once the file holds
// it, and a failed save is told to the changes it covered, the next change
// saving again.
TEST_F(StoreTest, SavesOfABurstCoalesceAndTellEachChangeOnceTheFileHoldsIt) {
  GatedFileSystem files;
  // The store works through `files` on its own thread, so `files` is declared first and is
  // destroyed last.
  JSONStore store(files);
  const fs::path file = dir_ / "n.json";
  store.Set("n", json::MakeDocument(json::Value(0.0)));
  auto increment = [](const Versioned& current) -> Result<json::Document> {
    return json::MakeDocument(json::Value(current.document->AsDouble() + 1));
  };
  // Callbacks can run on the store's thread while the test's thread is still making changes.
  std::mutex toldMu;
  std::vector<std::pair<int, std::string>> told;  // change, the file when told
  // Apply changes memory only and returns the new version; SaveThrough then asks for a save that
  // covers it. The callback copies `n`, because it may run after this function has returned. The
  // rest is captured by reference and must live until WaitForSaves.
  auto change = [&](int n) {
    const auto stored = store.Apply("n", increment);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(*stored.value().document, json::Value(static_cast<double>(n)));
    store.SaveThrough("n", file, stored.value().version, [&, n](const Error& error) {
      EXPECT_FALSE(error) << error.message();
      std::lock_guard lock(toldMu);
      // The file is read inside the callback, which records what it held at the moment the change
      // was told.
      told.emplace_back(n, readAll(file));
    });
  };

  files.SetOpen(false);
  change(1);
  // Makes sure that the first save has begun with change 1 alone. Without this wait it might start
  // later and take in more changes, and the write count would vary.
  files.WaitForWrites(1);
  for (int n = 2; n <= 50; ++n) change(n);  // each returns at once
  // Changes 2 to 50 are in memory while the first write is held at the gate, and none of them has
  // started another.
  EXPECT_EQ(files.Writes(), 1);
  files.SetOpen(true);
  store.WaitForSaves();

  // One write for change 1 and one for the other 49, which only needs to save the newest document.
  EXPECT_EQ(files.Writes(), 2);
  EXPECT_EQ(readAll(file), "50");
  ASSERT_EQ(told.size(), 50u);
  std::vector<bool> seen(51);
  for (const auto& [n, content] : told) {
    EXPECT_FALSE(seen[n]) << n;
    seen[n] = true;
    // The file may already be ahead of a change when it is told, but never behind it.
    EXPECT_GE(std::stoi(content), n);
  }

  // Failures reach the change, which stays in memory; the next one saves.
  files.SetFailing(true);
  std::vector<std::string> errors;
  // Brings the document to 51 in memory; the file stays at 50 until a save succeeds.
  const auto failed = store.Apply("n", increment);
  ::testing::internal::CaptureStderr();
  // `errors` needs no lock, as it is read only after WaitForSaves.
  store.SaveThrough("n", file, failed.value().version,
                    [&](const Error& error) { errors.push_back(error.message()); });
  store.WaitForSaves();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("json save error: disk full"));
  EXPECT_THAT(errors, ::testing::ElementsAre("disk full"));
  EXPECT_EQ(readAll(file), "50");
  files.SetFailing(false);
  // Asks for the same version again without a new change. The failed save did not mark it as
  // saved, so this one writes, and an empty message stands for success.
  store.SaveThrough("n", file, failed.value().version,
                    [&](const Error& error) { errors.push_back(error.message()); });
  store.WaitForSaves();
  EXPECT_THAT(errors, ::testing::ElementsAre("disk full", ""));
  EXPECT_EQ(readAll(file), "51");
  // A version that the file holds already is told at once, without a write.
  const int writes = files.Writes();
  store.SaveThrough("n", file, failed.value().version, [&](const Error&) {});
  EXPECT_EQ(files.Writes(), writes);
}

}  // namespace
}  // namespace tarv::store

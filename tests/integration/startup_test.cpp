// First start and later starts of the real binary: the data tree, the
// default documents byte for byte, and what becomes of edited files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/banner.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Compared with the file byte for byte: sorted keys, two spaces of indentation and no newline
// after the last brace all matter. A change to the server's default documents or JSON layout has
// to be repeated in these constants.
constexpr const char* kDefaultState = R"({
  "configTab": {
    "stingerImage": {
      "file": "",
      "folder": "",
      "mode": "single"
    }
  },
  "stingerRequestId": 0,
  "tarv": [
    {
      "pName1": "Player 1",
      "pName2": "Player 2",
      "pScore1": 0,
      "pScore2": 0
    }
  ],
  "winAnimeRequestId": 0
})";

// The port here is also the one ServerProcess assumes when UseFreePort is not called. The tests
// below rely on that, so 14597 must be free on the machine.
constexpr const char* kDefaultAppConfig = R"({
  "locale": {
    "controller": "ja",
    "overlay": "ja"
  },
  "remote": {
    "enabled": false,
    "endpoint": "",
    "mode": "local"
  },
  "server": {
    "port": 14597
  },
  "theme": {
    "controller": "default",
    "overlay": "default"
  }
})";

constexpr const char* kDefaultControllerConfig = R"({
  "confirmUpdate": "auto",
  "lastTab": "main",
  "uiDensity": "normal"
})";

constexpr const char* kDefaultOverlayConfig = R"({
  "animationEnabled": true,
  "debugVisible": false
})";

// Folders get a trailing slash, so a file in place of a folder counts as a difference. The set
// makes the order of the directory walk irrelevant.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return entries;
}

// Ends with the space that separates the time from the message, so patterns append the message
// directly.
constexpr const char* kTime = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The log without the line of the start-up update check: this build checks
// a host that does not exist, and whether that check ends before the stop
// depends on the resolver.
std::string withoutUpdateCheck(const std::string& log) {
  std::string kept;
  std::size_t start = 0;
  while (start < log.size()) {
    // For a last line without a newline, find returns npos and the minimum falls back to the last
    // character. With "a\nb" the second pass starts at 2, end becomes 2 and the line is "b". The
    // loop does not run for an empty log, so size() - 1 cannot wrap.
    const std::size_t end = std::min(log.find('\n', start), log.size() - 1);
    const std::string line = log.substr(start, end - start + 1);
    // Drops only the line of a failed check; other lines are kept in order with their newlines, so
    // unexpected output still fails the match.
    if (line.find(" update check failed: fetch update info: ") == std::string::npos) kept += line;
    start = end + 1;
  }
  return kept;
}

// Starts on the default port, then stops with SIGINT.
int runOnce(ServerProcess& server) {
  // The -1 keeps a server that never listened apart from one that stopped cleanly with 0.
  if (!server.StartServing()) return -1;
  return server.Stop();
}

TEST(Startup, FirstRunMakesTheTreeAndTheDefaultDocuments) {
  ServerProcess server;
  ASSERT_EQ(runOnce(server), 0) << server.Stderr();
  EXPECT_THAT(
      withoutUpdateCheck(server.Stderr()),
      MatchesRegex(std::string(kTime) + "TARV-Server listening on :14597\n" + kTime +
                   "TARV-Server shutting down\\.\\.\\.\n" + kTime + "TARV-Server stopped\n"));
  EXPECT_EQ(server.Stdout(), app::BannerText(14597));

  // Equality of the whole sets also catches extra entries, such as a temporary file left behind.
  EXPECT_EQ(tree(server.root()),
            (std::set<std::string>{"tarv-server", "public/", "data/", "data/csv/", "data/fonts/",
                                   "data/imgs/", "data/imgs/bottom/", "data/imgs/logo/",
                                   "data/imgs/member/", "data/imgs/standing/", "data/imgs/stinger/",
                                   "data/imgs/team/", "data/json/", "data/json/tarv-state.json",
                                   "data/json/app-config.json", "data/json/controller-config.json",
                                   "data/json/overlay-config.json", "data/json/history.jsonl"}));
  EXPECT_EQ(ReadFile(server.data("json/tarv-state.json")), kDefaultState);
  EXPECT_EQ(ReadFile(server.data("json/app-config.json")), kDefaultAppConfig);
  EXPECT_EQ(ReadFile(server.data("json/controller-config.json")), kDefaultControllerConfig);
  EXPECT_EQ(ReadFile(server.data("json/overlay-config.json")), kDefaultOverlayConfig);
}

TEST(Startup, LaterRunKeepsEditedFilesAndRestoresMissingOnes) {
  ServerProcess server;
  // The first run creates the tree whose files are then edited; the edits must wait until that
  // process has ended.
  ASSERT_EQ(runOnce(server), 0);

  // A hand-edited state in its own layout, an invalid port, a controller
  // config with a typo, and a deleted overlay config.
  const std::string state = "{\"tarv\":[{\"pName1\":\"Ann\"}],  \"extra\": 1.50}\n";
  // The port is a string, so it is refused even though 80 would be in range. The server then falls
  // back to 14597, where StartServing expects it.
  const std::string app = R"({"server":{"port":"80"}})";
  // The comma before the closing brace makes this invalid JSON.
  const std::string controller = "{\"confirmUpdate\": \"manual\",}";
  WriteFile(server.data("json/tarv-state.json"), state);
  WriteFile(server.data("json/app-config.json"), app);
  WriteFile(server.data("json/controller-config.json"), controller);
  fs::remove(server.data("json/overlay-config.json"));

  ASSERT_EQ(runOnce(server), 0) << server.Stderr();
  // MatchesRegex has to match the whole text, so the two complaints must come first, in this order
  // and before the listening line. The final .* leaves the rest of the log open.
  EXPECT_THAT(server.Stderr(),
              MatchesRegex(std::string(kTime) +
                           "Invalid server port in app-config.json \\(server.port must be an "
                           "integer from 1 to 65535\\)\\. Using default port 14597\\.\n" +
                           kTime +
                           "json load error: controller-config\\.json not used \\([^\n]*\\); "
                           "using the default document; the file as it was is kept as "
                           "controller-config\\.json\\.unreadable-[0-9]{8}-[0-9]{6}\n" +
                           kTime + "TARV-Server listening on :14597\n.*"));
  // The state file keeps its odd spacing and its 1.50, so loading a document does not rewrite it.
  // The two files with bad content are not replaced by defaults either; only the missing overlay
  // config is written anew.
  EXPECT_EQ(ReadFile(server.data("json/tarv-state.json")), state);
  EXPECT_EQ(ReadFile(server.data("json/app-config.json")), app);
  EXPECT_EQ(ReadFile(server.data("json/controller-config.json")), controller);
  EXPECT_EQ(ReadFile(server.data("json/overlay-config.json")), kDefaultOverlayConfig);

  // The unreadable controller config is kept beside itself.
  std::vector<fs::path> kept;
  // The copy's name ends in the date and time of the run, so it is looked up by its prefix.
  for (const auto& entry : fs::directory_iterator(server.data("json"))) {
    if (entry.path().filename().string().starts_with("controller-config.json.unreadable-")) {
      kept.push_back(entry.path());
    }
  }
  // Exactly one copy is expected, and kept[0] below needs it to exist.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(kept[0]), controller);
}

TEST(Startup, AFolderThatCannotBeMadeEndsStartWithOneLine) {
  ServerProcess server;
  WriteFile(server.root() / "data", "a file where the data folder belongs");
  // Start is used because this process should end without listening. WaitForExit gives -1 if it
  // hangs, which cannot be mistaken for the expected 1.
  server.Start();
  EXPECT_EQ(server.WaitForExit(), 1);
  // The pattern covers the entire log, so the failure must be that single line with nothing before
  // or after it.
  EXPECT_THAT(server.Stderr(),
              MatchesRegex("[0-9/]{10} [0-9:]{8} mkdir .*/data: Not a directory\n"));
  EXPECT_TRUE(fs::is_directory(server.root() / "public"));  // made before the failure, kept
}

}  // namespace
}  // namespace tarv::testing

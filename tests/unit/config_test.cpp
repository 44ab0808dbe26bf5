/*
 * Pins where the program looks for its files, which port it takes from the application config, and
 * what the built-in documents contain. PathsFor derives the tree from a given root by text alone,
 * and InitPaths supplies the root from the running executable. ResolveServerPort yields a usable
 * port for any JSON value and reports a problem beside it, so a bad config does not leave the
 * server without a port.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/defaults.h"
#include "config/paths.h"
#include "config/server.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarv::config {
namespace {

namespace fs = std::filesystem;

TEST(Paths, TreeBesideTheExecutableFolder) {
  // The root holds a blank and non-ASCII bytes, to show that folder names pass through unchanged.
  const fs::path root = fs::path("/opt") / "Show Desk" / "\xE9\x85\x8D\xE4\xBF\xA1";
  const Paths p = PathsFor(root);
  EXPECT_EQ(p.RootDir, root);
  EXPECT_EQ(p.PublicDir, root / "public");
  EXPECT_EQ(p.DataDir, root / "data");
  EXPECT_EQ(p.CsvDir, root / "data" / "csv");
  EXPECT_EQ(p.FontDir, root / "data" / "fonts");
  EXPECT_EQ(p.StingerImgDir, root / "data" / "imgs" / "stinger");
  EXPECT_EQ(p.StandingImgDir, root / "data" / "imgs" / "standing");
  EXPECT_EQ(p.StateFile, root / "data" / "json" / "tarv-state.json");
  EXPECT_EQ(p.AppConfigFile, root / "data" / "json" / "app-config.json");
  EXPECT_EQ(p.ControllerConfigFile, root / "data" / "json" / "controller-config.json");
  EXPECT_EQ(p.OverlayConfigFile, root / "data" / "json" / "overlay-config.json");
}

TEST(Paths, RootFolderAndUncleanRoot) {
  EXPECT_EQ(PathsFor("/").DataDir, fs::path("/data"));
  EXPECT_EQ(PathsFor("/").StateFile, fs::path("/data/json/tarv-state.json"));
  // The root is normalised before use: "x/.." cancels out and "." is dropped, which leaves
  // /opt/tarv.
  EXPECT_EQ(PathsFor("/opt/./x/../tarv").PublicDir, fs::path("/opt/tarv/public"));
}

TEST(Paths, InitPathsUsesTheExecutableNotTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  // Moves to another working directory so that a result based on it would differ from the
  // executable's folder. The old directory is restored before the first ASSERT, because a failed
  // ASSERT returns at once and would leave later tests in the wrong place.
  fs::current_path(fs::temp_directory_path());
  auto first = InitPaths();
  auto second = InitPaths();
  fs::current_path(before);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
#if defined(_WIN32)
  // The C runtime's record of the program's full path.
  ASSERT_NE(_pgmptr, nullptr);
  const fs::path executable = fs::path(_pgmptr).lexically_normal();
#else
  // /proc/self/exe is a link to the running program, and canonical follows it to the real path.
  const fs::path executable = fs::canonical("/proc/self/exe");
#endif
  EXPECT_EQ(first.value().RootDir, executable.parent_path());
}

// One row of the port table. The port is expected even when an error is set, since the two are
// returned together.
struct PortCase {
  const char* name;
  const char* config;  // the application config file's text
  int port;
  const char* error;  // "" for none
};

TEST(ServerPort, ResolvesEveryKindOfValue) {
  // Numbers are judged by value and not by spelling, so 80.0 and 8e1 both mean 80, while the
  // string "80" is refused. The fallback 14597 comes with an error only when something wrong was
  // written: a server that is no object, or a port that is no integer from 1 to 65535. A missing
  // server or port, or a config that is not an object, falls back silently.
  const PortCase cases[] = {
      {"plain port", R"({"server":{"port":80}})", 80, ""},
      {"whole fraction", R"({"server":{"port":80.0}})", 80, ""},
      {"exponent", R"({"server":{"port":8e1}})", 80, ""},
      {"lowest", R"({"server":{"port":1}})", 1, ""},
      {"highest", R"({"server":{"port":65535}})", 65535, ""},
      {"other members ignored", R"({"server":{"port":8080,"host":"x"},"a":1})", 8080, ""},
      {"fraction", R"({"server":{"port":80.5}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"zero", R"({"server":{"port":0}})", 14597, "server.port must be an integer from 1 to 65535"},
      {"too high", R"({"server":{"port":65536}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"negative", R"({"server":{"port":-1}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"beyond 64 bits", R"({"server":{"port":1e19}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"digits in a string", R"({"server":{"port":"80"}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"true", R"({"server":{"port":true}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"null port", R"({"server":{"port":null}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"object port", R"({"server":{"port":{}}})", 14597,
       "server.port must be an integer from 1 to 65535"},
      {"no server", R"({"locale":{}})", 14597, ""},
      {"server without port", R"({"server":{}})", 14597, ""},
      {"server null", R"({"server":null})", 14597, "server must be an object"},
      {"server array", R"({"server":[80]})", 14597, "server must be an object"},
      {"server number", R"({"server":80})", 14597, "server must be an object"},
      {"server string", R"({"server":"x"})", 14597, "server must be an object"},
      {"config array", "[1]", 14597, ""},
      {"config number", "8080", 14597, ""},
      {"config null", "null", 14597, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = json::Read(c.config, json::Mode::kExactlyOne);
    ASSERT_TRUE(config.ok());
    const ResolvedPort resolved = ResolveServerPort(config.value());
    EXPECT_EQ(resolved.port, c.port);
    // An error must be present exactly when the row names one. The next line then compares the
    // text, which is empty for no error.
    EXPECT_EQ(static_cast<bool>(resolved.error), *c.error != '\0');
    EXPECT_EQ(resolved.error.message(), c.error);
  }
}

TEST(ServerPort, DefaultConfigGivesTheDefaultPort) {
  // Ties the built-in config to the resolver: it must give the default port without a complaint.
  const ResolvedPort resolved = ResolveServerPort(DefaultAppConfig());
  EXPECT_EQ(resolved.port, 14597);
  EXPECT_FALSE(resolved.error);
}

TEST(Defaults, EachCallBuildsTheSameDocument) {
  // Compares two separately built documents by value, then fixes the exact text, whose members are
  // in alphabetical order.
  EXPECT_EQ(DefaultState(), DefaultState());
  const auto text = json::Write(DefaultState(), json::Style::kCompact);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            R"({"configTab":{"stingerImage":{"file":"","folder":"","mode":"single"}},)"
            R"("stingerRequestId":0,"tarv":[{"pName1":"Player 1","pName2":"Player 2",)"
            R"("pScore1":0,"pScore2":0}],"winAnimeRequestId":0})");
}

}  // namespace
}  // namespace tarv::config

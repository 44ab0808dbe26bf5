// The host side of the real binary: the access information with the
// machine's own LAN address, and the browser launch at start through a fake
// opener on the search path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/banner.h"
#include "client.h"
#include "network/lan.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kBannerEnd = "Press Ctrl+C to stop TARV-Server.";

TEST(Host, AccessInfoForAnyMethod) {
  ServerProcess server;
  const int port = server.UseFreePort();
  ASSERT_TRUE(server.StartServing()) << server.Stderr();

  const std::string ip = network::GetLANIP();
  EXPECT_THAT(ip, MatchesRegex(R"((0|[1-9][0-9]{0,2})(\.(0|[1-9][0-9]{0,2})){3})"));
  const std::string at = ip + ":" + std::to_string(port);
  const std::string want = "{\"controllerUrl\":\"http://" + at + "/controller/\",\"ip\":\"" + ip +
                           "\",\"overlayUrl\":\"http://" + at +
                           "/overlay/\",\"port\":" + std::to_string(port) +
                           ",\"version\":\"2.0.0\",\"wsUrl\":\"ws://" + at + "/ws\"}\n";
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const HttpResult r = Fetch(port, method, "/api/access-info", {}, "ignored");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  EXPECT_EQ(server.Stop(), 0);
}

// A folder for the search path, with or without a fake opener that logs its
// arguments, its standard streams and whether it holds a socket, then moves
// the log into place in one step.
class BrowserAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarv-opener-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    bin_ = pattern;
    log_ = bin_ / "log";
  }
  void TearDown() override { fs::remove_all(bin_); }

  void installFakeOpener() {
    const fs::path script = bin_ / "xdg-open";
    WriteFile(script,
              "#!/bin/sh\n"
              "in=$(readlink /proc/$$/fd/0)\n"
              "out=$(readlink /proc/$$/fd/1)\n"
              "err=$(readlink /proc/$$/fd/2)\n"
              "sockets=$(ls -l /proc/$$/fd/ | grep -c 'socket:')\n"
              "{\n"
              "  echo \"pid $$\"\n"
              "  echo \"argc $#\"\n"
              "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
              "  echo \"streams $in $out $err\"\n"
              "  echo \"sockets $sockets\"\n"
              "} > \"$TARV_TEST_OPENER_LOG.tmp\" && "
              "mv \"$TARV_TEST_OPENER_LOG.tmp\" \"$TARV_TEST_OPENER_LOG\"\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The environment of a server whose search path starts with the folder,
  // or holds nothing else with `only`.
  std::map<std::string, std::string> env(const std::string& noBrowser, bool only) const {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> out = {
        {"PATH", only || path == nullptr ? bin_.string() : bin_.string() + ":" + path},
        {"TARV_TEST_OPENER_LOG", log_.string()},
        {"TARV_NO_BROWSER", noBrowser},
    };
    return out;
  }

  // The opener's log once it has run, or "" when it has not within `limit`.
  std::string waitForLog(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(log_)) return ReadFile(log_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }

  fs::path bin_;
  fs::path log_;
};

// Whether the server's standard output holds `text` within a few seconds.
bool stdoutHas(const ServerProcess& server, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.Stdout().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether the process `pid` is gone, not even left as a zombie, within
// `limit`.
bool goneWithin(const std::string& pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists("/proc/" + pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(BrowserAtStart, OpensTheControllerPageUnlessSwitchedOff) {
  installFakeOpener();
  const struct {
    const char* name;
    const char* noBrowser;
    bool launched;
  } cases[] = {
      {"empty", "", true}, {"0", "0", true}, {"true", "true", true}, {"blank before 1", " 1", true},
      {"1", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    ServerProcess server;
    const int port = server.UseFreePort();
    ASSERT_TRUE(server.StartServing(env(c.noBrowser, false))) << server.Stderr();
    if (c.launched) {
      const std::string log = waitForLog(std::chrono::seconds(10));
      ASSERT_THAT(log, StartsWith("pid "));
      const std::size_t firstLine = log.find('\n');
      EXPECT_EQ(log.substr(firstLine + 1),
                "argc 1\narg " + app::getControllerURL(port) +
                    "\nstreams /dev/null /dev/null /dev/null\nsockets 0\n");
      EXPECT_EQ(app::getControllerURL(port),
                "http://127.0.0.1:" + std::to_string(port) + "/controller/");
      // The server collects its opener: no zombie stays behind.
      const std::string pid = log.substr(4, firstLine - 4);
      EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(10))) << "opener " << pid;
    } else {
      // Whatever would have started has had ample time to log.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_FALSE(fs::exists(log_));
    }
    // The banner came first, whole.
    EXPECT_THAT(server.Stdout(), HasSubstr(kBannerEnd));
    EXPECT_EQ(Fetch(port, "GET", "/api/health").status, 200);
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST_F(BrowserAtStart, NoOpenerOnThePathChangesNothing) {
  ServerProcess server;
  const int port = server.UseFreePort();
  ASSERT_TRUE(server.StartServing(env("", true))) << server.Stderr();
  EXPECT_TRUE(stdoutHas(server, kBannerEnd)) << server.Stdout();
  EXPECT_EQ(Fetch(port, "GET", "/api/health").status, 200);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_THAT(server.Stderr(), Not(HasSubstr("xdg-open")));
}

}  // namespace
}  // namespace tarv::testing

/*
 * Checks the rules that decide who may use the server, piece by piece and without starting one:
 * the Host values it answers to, the access settings, the page that pairing leads to, the count of
 * wrong keys, and the key in its file. Rules with many edge cases are tables, where each row is
 * traced by its input. The limiter is handed its times as arguments, so a minute passes without
 * any waiting. The key store works on real files in a folder made for each test, and a file system
 * whose rename fails shows what happens when a save doesn't succeed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "access/gate.h"
#include "access/host_rule.h"
#include "access/key_store.h"
#include "access/limiter.h"
#include "access/pairing.h"
#include "access/settings.h"
#include "json/reader.h"

namespace tarv::access {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(HostRule, Table) {
  // The first pair is the machine's name and domain, which admit desk-pc, desk-pc.local and
  // desk-pc.venue.lan. The second list is taken name by name: "two.words.example" doesn't admit
  // "words.example". The capitals show that case is ignored on both sides.
  const AllowedHosts allowed({"Desk-PC", "venue.lan"}, {"Scores.Example", "two.words.example"});
  // A port may be left out, but if there is a colon a number from 1 to 65535 must follow. An IPv6
  // address needs its brackets, and an IPv4 address all four parts. One dot at the end of
  // localhost is accepted, two are not.
  const struct {
    const char* host;
    bool allowed;
  } rows[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:14597", true},
      {"192.168.1.20:14597", true},
      {"[::1]", true},
      {"[::1]:14597", true},
      {"[fe80::1:2:3:4]:80", true},
      {"[::ffff:192.168.1.20]:1", true},
      {"localhost", true},
      {"LOCALHOST:65535", true},
      {"localhost.", true},
      {"foo.localhost", true},
      {"a.b.localhost:8080", true},
      {"desk-pc", true},
      {"Desk-PC.local:14597", true},
      {"desk-pc.venue.lan", true},
      {"scores.example", true},
      {"two.words.example:80", true},
      // Refused: names of other sites, near misses, junk, bad ports.
      {"", false},
      {"evil.example", false},
      {"evil.example:14597", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"evillocalhost", false},
      {".localhost", false},
      {"desk-pc.other.lan", false},
      {"words.example", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:80:80", false},
      {"127.0.0.1:8x", false},
      {"256.0.0.1", false},
      {"127.1", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[evil.example]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"localhost..", false},
      {"local host", false},
      {"evil.example\tlocalhost", false},
      {"user@localhost", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(IsAllowedHost(row.host, allowed), row.allowed);
  }
}

TEST(HostRule, MachineWithoutNameOrDomain) {
  // Without a machine name the list is empty, so localhost isn't kept in it, and no bare ".local"
  // is made from the missing name.
  EXPECT_EQ(AllowedHosts({"", ""}, {}).names().size(), 0u);
  EXPECT_THAT(AllowedHosts({"desk", ""}, {}).names(), ::testing::ElementsAre("desk", "desk.local"));
}

// An address has eight groups, and "::" stands for at least one: "1:2:3:4:5:6::8" has seven groups
// and room for it, while "1:2:3:4:5:6:7::8" already has eight. A dotted IPv4 ending counts as two
// groups, so six before it are right and seven are too many.
TEST(HostRule, IPv6Literals) {
  const struct {
    const char* text;
    bool valid;
  } rows[] = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6::8", true},
      {"::ffff:1.2.3.4", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"FE80::ABCD", true},
      {"", false},
      {":", false},
      {":1", false},
      {"1:", false},
      {"1:::2", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7::8", false},
      {"12345::", false},
      {"g::", false},
      {"::1.2.3", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseIPv6(row.text).has_value(), row.valid);
  }
  // The result is sixteen bytes in network order. The mapped prefix puts 0xff in bytes 10 and 11,
  // and the four numbers of the IPv4 address follow in bytes 12 to 15.
  const auto mapped = ParseIPv6("::ffff:10.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_EQ((*mapped)[10], 0xff);
  EXPECT_EQ((*mapped)[12], 10);
  EXPECT_EQ((*mapped)[15], 1);
  const auto loopback = ParseIPv6("::1");
  ASSERT_TRUE(loopback);
  EXPECT_EQ((*loopback)[15], 1);
  EXPECT_EQ((*loopback)[0], 0);
}

// Reads the JSON of a table row. It uses EXPECT because a fatal assertion can't be used in a
// function that returns a value; on bad text the test goes on with a default Value and is marked
// as failed.
json::Value parse(std::string_view text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : json::Value();
}

TEST(AccessSettings, Table) {
  // A missing member gives the default, kLan, without a word; a present but unusable one gives the
  // same default and a warning. Mode names heed case, so "Paired" is unknown. Bad hosts are
  // dropped one by one: of the five in the last row only number 1 stays, and the warnings count
  // positions in the list as it was written.
  const struct {
    const char* config;
    Mode mode;
    std::vector<std::string> hosts;
    std::vector<std::string> warnings;  // a piece of each, in order
  } rows[] = {
      {R"({})", Mode::kLan, {}, {}},
      {R"([1])", Mode::kLan, {}, {}},
      {R"({"server":null})", Mode::kLan, {}, {}},
      {R"({"server":{"port":80}})", Mode::kLan, {}, {}},
      {R"({"server":{"access":"lan"}})", Mode::kLan, {}, {}},
      {R"({"server":{"access":"paired"}})", Mode::kPaired, {}, {}},
      {R"({"server":{"access":"local"}})", Mode::kLocal, {}, {}},
      {R"({"server":{"access":"Paired"}})",
       Mode::kLan,
       {},
       {"server.access in app-config.json (\"Paired\")"}},
      {R"({"server":{"access":1}})", Mode::kLan, {}, {"server.access in app-config.json (1)"}},
      {R"({"server":{"allowedHosts":["a.example","b"]}})", Mode::kLan, {"a.example", "b"}, {}},
      {R"({"server":{"allowedHosts":"a.example"}})",
       Mode::kLan,
       {},
       {"server.allowedHosts in app-config.json (\"a.example\"): it must be a list"}},
      {R"({"server":{"access":"local","allowedHosts":["", "ok.example", null, "a b", "x:80"]}})",
       Mode::kLocal,
       {"ok.example"},
       {"server.allowedHosts[0]", "server.allowedHosts[2]", "server.allowedHosts[3]",
        "server.allowedHosts[4]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.config);
    const Settings s = ReadSettings(parse(row.config));
    EXPECT_EQ(s.mode, row.mode);
    EXPECT_EQ(s.allowedHosts, row.hosts);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(s.warnings.size(), row.warnings.size());
    for (std::size_t i = 0; i < row.warnings.size(); ++i) {
      EXPECT_THAT(s.warnings[i], HasSubstr(row.warnings[i]));
    }
    // One fault per warning, naming the same member.
    ASSERT_EQ(s.faults.size(), s.warnings.size());
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
      // Cuts the member's name off the front of the fault, so "server.access" is left of a text
      // that starts with "server.access must be ". The warning at the same index must name that
      // member.
      const std::string member = s.faults[i].substr(0, s.faults[i].find(" must be "));
      EXPECT_THAT(s.warnings[i], HasSubstr("Invalid " + member + " in app-config.json"));
    }
  }
}

TEST(AccessSettings, ModesFromMostOpenToMostClosed) {
  const Mode order[] = {Mode::kLan, Mode::kPaired, Mode::kLocal};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(std::string(ModeName(order[a])) + " than " + std::string(ModeName(order[b])));
      // Tries all nine pairs. The comparison is strict: a mode isn't more open than itself.
      EXPECT_EQ(MoreOpen(order[a], order[b]), a < b);
    }
  }
}

// Only paths under /controller/ and /overlay/ are kept, with their query; anything else leads to
// /controller/. A good start isn't enough: a backslash, which browsers read as a slash, or a line
// break, which would begin a new header line, also gives the default.
TEST(PairingTarget, OnlyThePagesOfThisServer) {
  const struct {
    const char* to;
    const char* target;
  } rows[] = {
      {"/controller/", "/controller/"},
      {"/overlay/", "/overlay/"},
      {"/overlay/?debug=1", "/overlay/?debug=1"},
      {"", "/controller/"},
      {"/", "/controller/"},
      {"//evil.example/", "/controller/"},
      {"http://evil.example/", "/controller/"},
      {"/\\evil.example", "/controller/"},
      {"/controller", "/controller/"},
      {"/controller/\\@evil.example", "/controller/"},
      {"/controller/\r\nSet-Cookie: x=1", "/controller/"},
      {"/api/state", "/controller/"},
      {"javascript:alert(1)", "/controller/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.to);
    EXPECT_EQ(PairingTarget(row.to), row.target);
  }
}

TEST(WrongKeyLimiter, FiveWithinAMinuteHoldTheDeviceForTheRestOfIt) {
  WrongKeyLimiter limiter;
  // An arbitrary moment; only the distances from it matter.
  const auto t0 = WrongKeyLimiter::Clock::time_point() + std::chrono::hours(1);
  using std::chrono::seconds;
  constexpr Source kDevice = Source::kDevice;
  // Wrong returns true only for the key that begins the hold, so these four return false.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limiter.Wrong("10.0.0.2", kDevice, t0 + seconds(i)));
  EXPECT_EQ(limiter.Refused("10.0.0.2", kDevice, t0 + seconds(4)), seconds(0));
  EXPECT_TRUE(limiter.Wrong("10.0.0.2", kDevice, t0 + seconds(10)));  // the fifth: logged once
  // The minute runs from the first wrong key, at t0, and not from the fifth: at 10 seconds, 50 are
  // left.
  EXPECT_EQ(limiter.Refused("10.0.0.2", kDevice, t0 + seconds(10)), seconds(50));
  // The IPv4 address in its IPv6-mapped form is the same device, as happens on a socket that
  // serves both.
  EXPECT_EQ(limiter.Refused("::ffff:10.0.0.2", kDevice, t0 + seconds(10)), seconds(50));
  EXPECT_EQ(limiter.Refused("10.0.0.3", kDevice, t0 + seconds(10)), seconds(0));
  EXPECT_FALSE(limiter.Wrong("10.0.0.2", kDevice, t0 + seconds(20)));  // no second log line
  // The wrong key at 20 seconds didn't lengthen the hold: it still ends at 60, one second from
  // here.
  EXPECT_EQ(limiter.Refused("10.0.0.2", kDevice, t0 + seconds(59)), seconds(1));
  EXPECT_EQ(limiter.Refused("10.0.0.2", kDevice, t0 + seconds(60)), seconds(0));
  // A new minute starts at the next wrong key.
  EXPECT_FALSE(limiter.Wrong("10.0.0.2", kDevice, t0 + seconds(61)));
  EXPECT_EQ(limiter.Refused("10.0.0.2", kDevice, t0 + seconds(61)), seconds(0));
  // Four wrong keys, then four more after the minute: never held back.
  WrongKeyLimiter slow;
  // Eight wrong keys in all, but the first minute is over when the fifth comes at 70 seconds, so
  // the count begins again and stays at four.
  for (int i = 0; i < 4; ++i) slow.Wrong("a", kDevice, t0 + seconds(i));
  for (int i = 0; i < 4; ++i) slow.Wrong("a", kDevice, t0 + seconds(70 + i));
  EXPECT_EQ(slow.Refused("a", kDevice, t0 + seconds(75)), seconds(0));
}

// The count is kept by address and source together. Another site's page can make a browser send
// wrong keys, and this mustn't lock out the person who uses that device.
TEST(WrongKeyLimiter, PagesOfOtherSitesHaveABudgetOfTheirOwn) {
  WrongKeyLimiter limiter;
  const auto t0 = WrongKeyLimiter::Clock::time_point() + std::chrono::hours(1);
  using std::chrono::seconds;
  for (int i = 0; i < 5; ++i) limiter.Wrong("10.0.0.2", Source::kOtherSite, t0 + seconds(i));
  // Five wrong keys from 0 to 4 seconds; at 5 seconds, 55 of the minute are left for that source
  // and none for the other.
  EXPECT_EQ(limiter.Refused("10.0.0.2", Source::kOtherSite, t0 + seconds(5)), seconds(55));
  EXPECT_EQ(limiter.Refused("10.0.0.2", Source::kDevice, t0 + seconds(5)), seconds(0));
  // The same the other way round, with a fresh address so that the counts above don't matter.
  for (int i = 0; i < 5; ++i) limiter.Wrong("10.0.0.3", Source::kDevice, t0 + seconds(i));
  EXPECT_EQ(limiter.Refused("10.0.0.3", Source::kOtherSite, t0 + seconds(5)), seconds(0));
}

TEST(Gate, SourceOfARequestIsWhatItsBrowserTells) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    Source source;
  };
  // Sec-Fetch-Site decides when it is there, even against an Origin that points elsewhere. Without
  // it the Origin is compared with the Host, and with neither header the request counts as the
  // device's own. An Origin of "null" matches no host.
  const Row rows[] = {
      {"a script: no browser headers", {}, Source::kDevice},
      {"a typed or scanned link", {{"Sec-Fetch-Site", "none"}}, Source::kDevice},
      {"this server's page", {{"Sec-Fetch-Site", "same-origin"}}, Source::kDevice},
      {"an image on another site", {{"Sec-Fetch-Site", "cross-site"}}, Source::kOtherSite},
      {"another port of this host", {{"Sec-Fetch-Site", "Same-Site "}}, Source::kOtherSite},
      {"the browser's word rules",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://x"}},
       Source::kDevice},
      {"an old browser, own origin", {{"Origin", "http://desk:14597"}}, Source::kDevice},
      {"an old browser, other origin", {{"Origin", "http://evil.example"}}, Source::kOtherSite},
      {"an opaque origin", {{"Origin", "null"}}, Source::kOtherSite},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    http::Request r;
    r.headers.Add("Host", "desk:14597");
    for (const auto& [name, value] : row.headers) r.headers.Add(name, value);
    EXPECT_EQ(SourceOf(r), row.source);
  }
}

// A device can usually choose freely among the addresses of its /64 network, so a count for each
// full address would be easy to outrun. Mapped addresses become plain IPv4 in either spelling:
// c0a8:0114 is 192.168.1.20. The zone after "%" is dropped, and text that is no address stands for
// itself.
TEST(WrongKeyLimiter, AnIPv6DeviceIsItsSlash64) {
  struct Row {
    const char* address;
    const char* device;
  };
  const Row rows[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"::FFFF:c0a8:0114", "192.168.1.20"},
      {"2001:db8:0:7::1", "2001:db8:0:7::/64"},
      {"2001:0db8:0000:0007:a1b2:c3d4:e5f6:0001", "2001:db8:0:7::/64"},
      {"2001:db8:0:7:ffff:ffff:ffff:ffff", "2001:db8:0:7::/64"},
      {"2001:db8::1", "2001:db8::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"fe80::2%wlan0", "fe80::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(DeviceOf(row.address), row.device);
  }
  // Rotating addresses of one /64 share one budget; the next /64 has its own.
  WrongKeyLimiter limiter;
  const auto t0 = WrongKeyLimiter::Clock::time_point() + std::chrono::hours(1);
  // Five addresses, ::1 to ::5, with one wrong key each: together they fill the budget, and a
  // sixth address that has sent none is refused below.
  for (int i = 0; i < 5; ++i) {
    limiter.Wrong("2001:db8:0:7::" + std::to_string(i + 1), Source::kDevice, t0);
  }
  EXPECT_GT(limiter.Refused("2001:db8:0:7:1234::9", Source::kDevice, t0), std::chrono::seconds(0));
  EXPECT_EQ(limiter.Refused("2001:db8:0:8::1", Source::kDevice, t0), std::chrono::seconds(0));
}

// Gives each test an empty folder of its own and removes it afterwards.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the address of the fixture keep tests that run side by side apart. What
    // an earlier run may have left under the same name is removed before use.
    dir_ = fs::temp_directory_path() / (std::string("tarv-keys-") + info->name() + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opened as binary, so that line ends are compared as they are stored.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(KeyStoreTest, MadeOnceKeptAndReplaced) {
  const fs::path file = dir_ / "data" / "pairing.key";
  KeyStore keys(file);
  // An Error is true when something failed, so ASSERT_FALSE asks for success. The "data" folder
  // doesn't exist yet; Load must make it along with the key.
  ASSERT_FALSE(keys.Load());
  const std::string first = keys.Current();
  EXPECT_TRUE(IsKeyText(first)) << first;
  EXPECT_EQ(read(file), first + "\n");
  // The key is written to a temporary file that is then renamed; none may be left behind.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "pairing.key.tmp"));

  KeyStore again(file);
  // The second store on the same file must take the key that is there and not make another.
  ASSERT_FALSE(again.Load());
  EXPECT_EQ(again.Current(), first);
  EXPECT_EQ(again.Check(first), KeyStore::Match::kCurrent);
  EXPECT_EQ(again.Check(first.substr(1)), KeyStore::Match::kWrong);
  EXPECT_EQ(again.Check(""), KeyStore::Match::kWrong);

  ASSERT_FALSE(again.Replace());
  const std::string second = again.Current();
  EXPECT_NE(second, first);
  // One replacement since this store was made.
  EXPECT_EQ(again.generation(), 1u);
  EXPECT_EQ(read(file), second + "\n");
  EXPECT_EQ(again.Check(second), KeyStore::Match::kCurrent);
  // The key just replaced is told apart from one that was never valid.
  EXPECT_EQ(again.Check(first), KeyStore::Match::kReplaced);
#ifndef _WIN32
  // The key lets a device in: the file is its owner's alone, made and
  // replaced.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(KeyStoreTest, AFileThatHoldsNoKeyIsReplaced) {
  const fs::path file = dir_ / "pairing.key";
  // A key is 32 hexadecimal digits in small letters. The four contents are empty, too short, in
  // capitals, and one digit too long; each must be overwritten with a new key, not reported as an
  // error.
  for (const char* content : {"", "short\n", "0123456789ABCDEF0123456789ABCDEF\n",
                              "0123456789abcdef0123456789abcdef0\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(file, std::ios::binary) << content;
    KeyStore keys(file);
    ASSERT_FALSE(keys.Load());
    EXPECT_TRUE(IsKeyText(keys.Current()));
    EXPECT_EQ(read(file), keys.Current() + "\n");
  }
  // A good key with a Windows line end is kept, and the line end isn't part of it.
  std::ofstream(file, std::ios::binary) << "0123456789abcdef0123456789abcdef\r\n";
  KeyStore keys(file);
  ASSERT_FALSE(keys.Load());
  EXPECT_EQ(keys.Current(), "0123456789abcdef0123456789abcdef");
}

// Fails the rename of every save, as a locked or read-only file would.
class NoRename final : public store::FileSystem {
 public:
  Error MakeDirectories(const fs::path& path) override { return real().MakeDirectories(path); }
  Error WriteFile(const fs::path& path, std::string_view data) override {
    return real().WriteFile(path, data);
  }
  // The one step that fails. The temporary file is really written before it, so the test covers a
  // save that breaks off at its last step but one.
  Error Rename(const fs::path&, const fs::path&) override { return Error::New("rename failed"); }
  Error SyncDirectory(const fs::path& folder) override { return real().SyncDirectory(folder); }

 private:
  static store::FileSystem& real() { return store::DurableFileSystem(); }
};

TEST_F(KeyStoreTest, ANewKeyThatCannotBeSavedHoldsForTheRun) {
  const fs::path file = dir_ / "pairing.key";
  {
    // Puts a valid key on the disk through the real file system, for the failing one to leave
    // untouched.
    KeyStore keys(file);
    ASSERT_FALSE(keys.Load());
  }
  const std::string saved = read(file);
  NoRename files;
  KeyStore keys(file, files);
  // Succeeds although no rename can, because the file already holds a key and nothing has to be
  // saved.
  ASSERT_FALSE(keys.Load());
  // Reports the failed save but changes the key in memory all the same.
  const Error e = keys.Replace();
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr("pairing key not saved: rename failed"));
  EXPECT_EQ(read(file), saved);  // the old file stands whole
  // The key in use and the key on the disk now differ, so a store that loads this file later gets
  // the old key again.
  EXPECT_NE(keys.Current() + "\n", saved);
  EXPECT_EQ(keys.Check(keys.Current()), KeyStore::Match::kCurrent);
}

}  // namespace
}  // namespace tarv::access

// The assets API through the real binary: writes, replacements, conditions
// and removals as the pages see them, every refusal with nothing left on
// disk, a disk that fills up, uploads of one name at once, the memory an
// upload costs, and the headers that keep an SVG from running script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "client.h"
#include "json/reader.h"
#include "json/value.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A PNG of `width` x 8 pixels as far as its header goes, then `padding` bytes.
std::string png(std::uint32_t width, std::size_t padding = 0) {
  // The s suffix makes a std::string from the whole literal; as a plain C string it would end at
  // the first zero byte.
  std::string out = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s;
  // Writes the width high byte first, as PNG stores it: 512 becomes 00 00 02 00. The height that
  // follows is fixed at 8.
  for (int i = 3; i >= 0; --i) out += static_cast<char>((width >> (8 * i)) & 0xFF);
  // With no padding the result is 33 bytes: 20 up to the width and 13 here. The "crc!" is filler
  // in the place of a checksum, and no image data follows, so the uploads below rest on the header
  // alone.
  out += "\0\0\0\x08\x08\x06\0\0\0crc!"s;
  // The padding depends on the index alone, so two calls with equal padding differ in nothing but
  // the width bytes.
  for (std::size_t i = 0; i < padding; ++i) out += static_cast<char>('a' + i % 23);
  return out;
}

json::Value parse(const std::string& text) {
  auto value = json::Read(text, json::Mode::kExactlyOne);
  if (!value.ok()) return json::Value("<not JSON: " + text + ">");
  return std::move(value.value());
}

std::string member(const json::Value& value, std::string_view name) {
  const json::Value* found = value.IsObject() ? value.Find(name) : nullptr;
  if (found == nullptr) return "<none>";
  if (found->IsString()) return found->AsString();
  if (found->IsNumber()) return std::to_string(static_cast<long long>(found->AsDouble()));
  return "<other>";
}

// Every entry below `folder`, as relative paths.
std::vector<std::string> entries(const fs::path& folder) {
  // Folders and dot files are listed as well as ordinary files, so a temporary file left beside
  // its target makes a comparison fail.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  // The directory iterator promises no order; without the sort, two listings of the same files
  // could compare as different.
  std::sort(names.begin(), names.end());
  return names;
}

// One server process serves all tests of this suite, so what a test uploads is still there for the
// next one. Tests therefore keep to names of their own, and one that looks at a whole folder has
// to allow for what earlier tests left in it.
class Assets : public ::testing::Test {
 protected:
  // Runs once, before the first test. The port has to be chosen and the update check switched off
  // before the server starts.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    port_ = server_->UseFreePort();
    server_->SkipUpdateCheck();
    ASSERT_TRUE(server_->StartServing()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0);
    delete server_;
  }

  // Static, and reads nothing but the port set before the first test, so the concurrent upload
  // test can call it from several threads.
  static HttpResult put(std::string_view target, std::string_view body,
                        const HeaderList& headers = {}) {
    return Fetch(port_, "PUT", target, headers, body, 30s);
  }

  static ServerProcess* server_;
  static int port_;
};
ServerProcess* Assets::server_ = nullptr;
int Assets::port_ = 0;

// The listing further down is compared whole, so this test needs a data folder without other
// uploads. It gets one by coming first: the later tests of the suite leave files behind.
TEST_F(Assets, WriteReplaceListReadAndRemoveAsThePagesSeeIt) {
  // Connected before the first upload, so that upload's notice cannot be missed.
  WsClient page(port_, {}, "/ws?client=controller");
  // The next files:change notice's folder, past the client list's messages.
  auto notice = [&page] {
    for (;;) {
      const json::Value message = parse(page.Read(10s));
      // The type is checked first because the payload is then dereferenced without a test for
      // null.
      if (member(message, "type") == "files:change")
        return member(*message.Find("payload"), "folder");
    }
  };

  const std::string file = png(512, 100);
  // The escapes in the path stand for spaces and one three-byte UTF-8 character. The record and
  // the file on disk must both carry the decoded name.
  const HttpResult made = put("/api/assets/imgs/team/Blue%20Lions%20%E6%97%A5.png", file);
  ASSERT_EQ(made.status, 201) << made.body;
  const json::Value record = parse(made.body);
  EXPECT_EQ(member(record, "kind"), "imgs/team");
  EXPECT_EQ(member(record, "name"), "Blue Lions \xE6\x97\xA5.png");
  // The file is 33 header bytes and 100 of padding, so the record must say 133.
  EXPECT_EQ(member(record, "size"), std::to_string(file.size()));
  EXPECT_EQ(member(record, "width"), "512");
  EXPECT_EQ(member(record, "height"), "8");
  EXPECT_EQ(member(record, "etag"), made.header("ETag"));
  EXPECT_EQ(notice(), "imgs/team");
  EXPECT_EQ(ReadFile(server_->data("imgs/team/Blue Lions \xE6\x97\xA5.png")), file);

  // The file mount and the API serve the same bytes under the same tag.
  const HttpResult mounted = Fetch(port_, "GET", "/imgs/team/Blue%20Lions%20%E6%97%A5.png");
  EXPECT_EQ(mounted.body, file);
  EXPECT_EQ(mounted.header("ETag"), made.header("ETag"));
  const HttpResult read = Fetch(port_, "GET", "/api/assets/imgs/team/Blue%20Lions%20%E6%97%A5.png");
  EXPECT_EQ(read.body, file);
  EXPECT_EQ(read.header("ETag"), made.header("ETag"));

  const std::string target = "/api/assets/imgs/team/Blue%20Lions%20%E6%97%A5.png";
  // If-None-Match with "*" asks to write only where no file exists yet. One does, so the answer is
  // 412.
  EXPECT_EQ(put(target, png(1), {{"If-None-Match", "*"}}).status, 412);
  // Both files are 133 bytes long and differ in two width bytes, so a tag made from the size alone
  // would not change and the check below would catch it.
  const std::string replacement = png(256, 100);  // the same size
  const HttpResult replaced = put(target, replacement, {{"If-Match", made.header("ETag")}});
  // A replacement answers 200, where the first upload of the name answered 201.
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_NE(replaced.header("ETag"), made.header("ETag"));
  EXPECT_EQ(member(parse(replaced.body), "width"), "256");
  EXPECT_EQ(notice(), "imgs/team");
  // The tag read before the replacement no longer holds.
  const HttpResult stale = put(target, png(1), {{"If-Match", made.header("ETag")}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_THAT(stale.body, HasSubstr("has changed"));
  // The refused write carried a 1-pixel PNG; finding the replacement here shows that none of it
  // reached the disk.
  EXPECT_EQ(ReadFile(server_->data("imgs/team/Blue Lions \xE6\x97\xA5.png")), replacement);

  // A stinger frame makes its folder; the listing shows it with the rest.
  ASSERT_EQ(put("/api/assets/imgs/stinger/intro/frame01.png", png(1920)).status, 201);
  ASSERT_EQ(put("/api/assets/csv/players.csv", "name,team\nA,Blue\n").status, 201);
  ASSERT_EQ(put("/api/assets/fonts/Title.woff2", "wOF2\0\1\0\0"s).status, 201);
  const HttpResult listing = Fetch(port_, "GET", "/api/assets");
  EXPECT_EQ(listing.header("X-Content-Type-Options"), "nosniff");
  std::vector<std::string> listed;
  const json::Value assets = parse(listing.body);
  for (const json::Value& asset : assets.Find("assets")->AsArray()) {
    listed.push_back(member(asset, "kind") + " " + member(asset, "name") + " " +
                     member(asset, "width"));
  }
  // The order is compared too. The stinger frame comes before the team image although it was
  // uploaded later, and fonts come before csv although the csv file was sent first, so the list
  // does not follow upload order.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"imgs/stinger intro/frame01.png 1920",
                                      "imgs/team Blue Lions \xE6\x97\xA5.png 256",
                                      "fonts Title.woff2 <none>", "csv players.csv <none>"}));

  EXPECT_EQ(Fetch(port_, "DELETE", "/api/assets/imgs/stinger/intro/frame01.png").status, 204);
  // The frame was the last file in its folder, and removing it must take the empty folder along.
  EXPECT_FALSE(fs::exists(server_->data("imgs/stinger/intro")));
  EXPECT_EQ(Fetch(port_, "DELETE", "/api/assets/imgs/stinger/intro/frame01.png").status, 404);
  // DELETE honours If-Match as PUT does: the tag from before the replacement gives 412 and the
  // file stays, so the unconditional DELETE after it still finds something to remove.
  EXPECT_EQ(Fetch(port_, "DELETE", target, {{"If-Match", made.header("ETag")}}).status, 412);
  EXPECT_EQ(Fetch(port_, "DELETE", target).status, 204);
  EXPECT_FALSE(fs::exists(server_->data("imgs/team/Blue Lions \xE6\x97\xA5.png")));
}

TEST_F(Assets, EveryRefusalSaysWhyAndWritesNothing) {
  // Two cases need this file: "event.PNG" must collide with it in all but letter case, and the
  // DELETE from another site must leave it in place.
  ASSERT_EQ(put("/api/assets/imgs/logo/Event.png", png(10)).status, 201);
  // Each row is one request with its expected status and a piece of the text that must explain it.
  // The 3 MB of text is under the image limit, so it has to fail on its content; the large PNG has
  // a valid header but 34,603,041 bytes, so it has to fail on its size.
  const struct {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    HeaderList headers;
    int status;
    const char* says;
  } cases[] = {
      {"a reserved name", "PUT", "/api/assets/imgs/logo/aux.png", png(1), {}, 400, "Windows keeps"},
      {"a name with a colon", "PUT", "/api/assets/imgs/logo/a%3Ab.png", png(1), {}, 400, "\":\""},
      {"a hidden name", "PUT", "/api/assets/imgs/logo/.x.png", png(1), {}, 400, "begins with"},
      {"a trailing dot", "PUT", "/api/assets/imgs/logo/x.png.", png(1), {}, 400, "ends with"},
      {"a name in a folder", "PUT", "/api/assets/imgs/logo/sub/x.png", png(1), {}, 400, "\"/\""},
      {"a climb",
       "PUT",
       "/api/assets/imgs/stinger/a%5C..%5C..%5Cx/f.png",
       png(1),
       {},
       400,
       "\"\\\""},
      {"bad UTF-8", "PUT", "/api/assets/csv/%C3.csv", "a\n", {}, 400, "UTF-8"},
      {"letter case", "PUT", "/api/assets/imgs/logo/event.PNG", png(1), {}, 409, "letter case"},
      {"an extension not taken", "PUT", "/api/assets/fonts/x.exe", "MZ", {}, 415, ".ttf"},
      {"text named .png", "PUT", "/api/assets/imgs/logo/x.png", "<html>", {}, 415, "a PNG image"},
      {"a PNG named .jpg", "PUT", "/api/assets/imgs/logo/x.jpg", png(1), {}, 415, "a PNG image"},
      {"a PNG named .svg", "PUT", "/api/assets/imgs/logo/x.svg", png(1), {}, 415, "an SVG image"},
      {"a PNG named .ttf", "PUT", "/api/assets/fonts/x.ttf", png(1), {}, 415, "TrueType"},
      {"a PNG named .csv", "PUT", "/api/assets/csv/x.csv", png(1), {}, 415, "a PNG image"},
      {"3 MB of text named .png",
       "PUT",
       "/api/assets/imgs/logo/x.png",
       std::string(3 << 20, 't'),
       {},
       415,
       "a PNG image"},
      {"over the image limit",
       "PUT",
       "/api/assets/imgs/logo/big.png",
       png(1, 33 << 20),
       {},
       413,
       "32 MB"},
      {"a kind that is none", "PUT", "/api/assets/imgs/other/x.png", png(1), {}, 404, "kind"},
      {"another site",
       "PUT",
       "/api/assets/imgs/logo/x.png",
       png(1),
       {{"Origin", "http://evil.example"}},
       403,
       "Forbidden"},
      {"another site removing",
       "DELETE",
       "/api/assets/imgs/logo/Event.png",
       "",
       {{"Origin", "http://evil.example"}},
       403,
       "Forbidden"},
      {"a method not taken", "POST", "/api/assets/imgs/logo/x.png", png(1), {}, 405, "Method"},
  };
  // Taken after Event.png is stored and over the whole data folder, so a refused upload that lands
  // in some other folder shows as well.
  const std::vector<std::string> before = entries(server_->data(""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult got = Fetch(port_, c.method, c.target, c.headers, c.body, 60s);
    EXPECT_EQ(got.status, c.status);
    EXPECT_THAT(got.body, HasSubstr(c.says));
    EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    // Compared after every case rather than once at the end, so that the trace names the request
    // that left something behind.
    EXPECT_EQ(entries(server_->data("")), before);
  }
}

// A limit is decided on the announced length before any byte of the body,
// and the moment a body without one passes it.
TEST_F(Assets, SizeLimitsWithAndWithoutALength) {
  RawConnection announced(port_);
  // The length is 4 * 1024 * 1024 + 1, one byte over the limit. No body is sent at all, so an
  // answer can only come from the header.
  announced.Send(
      "PUT /api/assets/csv/big.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194305\r\n"
      "Expect: 100-continue\r\n\r\n");
  const std::string refusal = announced.Receive(3000ms);
  EXPECT_THAT(refusal, ::testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(refusal, HasSubstr("at most 4 MB"));
  // "100 Continue" would invite the client to send a body that is going to be refused anyway.
  EXPECT_THAT(refusal, Not(HasSubstr("100 Continue")));

  RawConnection chunked(port_);
  chunked.Send(
      "PUT /api/assets/csv/big.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  // One mebibyte, which is the hexadecimal 100000 sent as the chunk size below. The two must
  // change together.
  const std::string piece(1024 * 1024, 'a');
  std::string answer;
  // The fifth piece takes the total to 5 MB and over the limit, and the sixth is a margin. The
  // closing empty chunk is never sent, so the refusal has to come in the middle of the body.
  for (int i = 0; i < 6 && answer.empty(); ++i) {
    chunked.Send("100000\r\n" + piece + "\r\n");
    // The first three pieces cannot reach 4 MB, so a short wait will do; from the fourth on the
    // answer may be due and gets three seconds.
    answer = chunked.Receive(i < 3 ? 50ms : 3000ms);
  }
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413 "));
  for (const auto& name : entries(server_->data("csv"))) {
    EXPECT_THAT(name, Not(HasSubstr("big"))) << "nothing of it is left";
    EXPECT_THAT(name, Not(::testing::StartsWith("."))) << "nothing of it is left";
  }

  // Just under the limit, in chunks: taken.
  const std::string most(4 * 1024 * 1024, 'b');
  EXPECT_EQ(put("/api/assets/csv/most.csv", most, {{"Transfer-Encoding", "chunked"}}).status, 201);
  EXPECT_EQ(ReadFile(server_->data("csv/most.csv")).size(), most.size());
}

// Uploads of one name at once: each lands whole or not at all; under
// If-Match, one of two that read the same file wins.
TEST_F(Assets, UploadsOfOneNameAtOnce) {
  // Two megabytes take long enough to send that the uploads below have a chance to overlap.
  const std::string first = png(1, 2 * 1024 * 1024);
  ASSERT_EQ(put("/api/assets/imgs/member/p.png", first).status, 201);
  const std::string tag = Fetch(port_, "HEAD", "/imgs/member/p.png").header("ETag");
  std::vector<std::string> bodies;
  // The four bodies have equal lengths and differ in their last 1000 bytes alone. A file with the
  // tail of one and a shorter or mixed end of another would equal none of them.
  for (char c : {'1', '2', '3', '4'})
    bodies.push_back(png(1, 2 * 1024 * 1024) + std::string(1000, c));
  std::vector<std::future<int>> plain;
  // The tasks hold references into bodies, which is complete before the first starts and is not
  // changed afterwards.
  for (const auto& body : bodies) {
    plain.push_back(std::async(
        std::launch::async, [&body] { return put("/api/assets/imgs/member/p.png", body).status; }));
  }
  // All answer 200 because the file already exists. Waiting for every status also makes sure that
  // no upload is still running when the file is read.
  for (auto& status : plain) EXPECT_EQ(status.get(), 200);
  const std::string landed = ReadFile(server_->data("imgs/member/p.png"));
  // Which upload lands last is a matter of timing, so any of the four will do.
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), landed), bodies.end());

  // Read again because the uploads above replaced the file; with the first tag all four
  // conditional writes would be refused.
  const std::string now = Fetch(port_, "HEAD", "/imgs/member/p.png").header("ETag");
  ASSERT_NE(now, tag);
  std::vector<std::future<int>> conditional;
  for (const auto& body : bodies) {
    conditional.push_back(std::async(std::launch::async, [&body, &now] {
      return put("/api/assets/imgs/member/p.png", body, {{"If-Match", now}}).status;
    }));
  }
  int won = 0;
  for (auto& status : conditional) {
    const int got = status.get();
    EXPECT_TRUE(got == 200 || got == 412) << got;
    won += got == 200;
  }
  // All four send the same tag. Comparing it and replacing the file must be one step in the
  // server, or two uploads could both pass the comparison and both answer 200.
  EXPECT_EQ(won, 1);
  EXPECT_EQ(entries(server_->data("imgs/member")), std::vector<std::string>{"p.png"});
}

// What an operator drops in the folders is served as what it is: no
// sniffing, and an SVG under a policy that lets it draw but run nothing.
TEST_F(Assets, FilesAreServedInert) {
  // An SVG with a script element is accepted as it is. What has to stop the script is the header
  // it is served with, checked below.
  ASSERT_EQ(put("/api/assets/imgs/logo/s.svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>")
                .status,
            201);
  ASSERT_EQ(put("/api/assets/imgs/logo/Plain.png", png(10)).status, 201);
  // Written straight into the data folder, past the API and its checks, as an operator would do
  // it.
  WriteFile(server_->data("fonts/f.woff"), "wOFF");
  // A bare sandbox forbids scripts and default-src 'none' forbids loading anything; the last two
  // parts let embedded images and inline styles through so that the drawing still shows.
  const std::string policy =
      "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";
  const struct {
    const char* target;
    const char* policy;
  } cases[] = {
      {"/imgs/logo/s.svg", policy.c_str()},
      {"/api/assets/imgs/logo/s.svg", policy.c_str()},
      {"/imgs/logo/Plain.png", "<none>"},
      {"/fonts/f.woff", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult got = Fetch(port_, "GET", c.target);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.header("Content-Security-Policy"), c.policy);
  }
}

// The process holds a piece of an upload at a time, never the whole.
TEST_F(Assets, AnUploadIsNeverHeldWhole) {
  // A first upload brings the buffers and threads that any upload uses.
  ASSERT_EQ(put("/api/assets/imgs/bottom/warm.png", png(1, 1024 * 1024)).status, 201);
  // Read after the first upload, so that what any upload needs is already part of the baseline.
  const std::size_t before = server_->PeakResidentBytes();
  // Close to the 32 MB image limit but under it, so that holding the body whole would far exceed
  // the 12 MB allowed below.
  const std::string file = png(1, 30 * 1024 * 1024);
  ASSERT_EQ(put("/api/assets/imgs/bottom/big.png", file).status, 201);
  const std::size_t after = server_->PeakResidentBytes();
  ASSERT_GT(before, 0u);
  // Half of the file would show; the rule is 4 MB, checked in the release
  // build by the benchmark, with room here for the sanitizers' own.
  EXPECT_LT(after - before, 12u * 1024 * 1024) << "peak grew by " << (after - before);
  // The full size on disk shows that the small peak does not come from a body cut short.
  EXPECT_EQ(fs::file_size(server_->data("imgs/bottom/big.png")), file.size());
}

// A disk that fills up during a write: 507, nothing of the new file, the
// old one as it was.
TEST(AssetsOnAFullDisk, AreRefusedAndLeaveTheOldFile) {
  // This test has its own server because the small file system must be mounted over the folder
  // before the server starts.
  ServerProcess server;
  const int port = server.UseFreePort();
  server.SkipUpdateCheck();
  const fs::path folder = server.data("imgs/standing");
  fs::create_directories(folder);
  if (::mount("tarv-assets", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
  }
  // Declared after the server and so destroyed before it, also when an assertion returns early.
  // MNT_DETACH takes the mount away even while something still has files open in it.
  struct Unmount {
    fs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  ASSERT_TRUE(server.StartServing()) << server.Stderr();
  // The old file takes 300 KB of the 1 MB. The 900 KB replacement does not fit beside it, but does
  // once the old file is removed, as the last upload shows.
  const std::string old = png(64, 300 * 1024);
  ASSERT_EQ(Fetch(port, "PUT", "/api/assets/imgs/standing/a.png", {}, old).status, 201);
  const HttpResult full =
      Fetch(port, "PUT", "/api/assets/imgs/standing/a.png", {}, png(64, 900 * 1024), 30s);
  EXPECT_EQ(full.status, 507);
  EXPECT_THAT(full.body, HasSubstr("disk is full"));
  EXPECT_EQ(entries(folder), std::vector<std::string>{"a.png"});
  EXPECT_EQ(ReadFile(folder / "a.png"), old);
  // Room again once the old file is gone.
  EXPECT_EQ(Fetch(port, "DELETE", "/api/assets/imgs/standing/a.png").status, 204);
  // The answer is 201 because the name is free again after the DELETE.
  EXPECT_EQ(
      Fetch(port, "PUT", "/api/assets/imgs/standing/a.png", {}, png(64, 900 * 1024), 30s).status,
      201);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarv::testing

// Files from disk through the real binary: the five mounts, the file
// server's answers, the image listing and the CSV endpoint, on a small tree
// made by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "client.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared as one string, so the order and spacing of the directives count too.
constexpr const char* kNoStore = "no-store, no-cache, must-revalidate, max-age=0";

// One server process and one folder tree serve the whole suite, and what a test puts there stays
// for the next one. Tests therefore use names of their own or clean up: ImageListing compares the
// complete listing of imgs/team, so an image left there by another test would break it, while the
// data.bin of FileServerAnswers does not, having no image extension.
class Files : public ::testing::Test {
 protected:
  // User and port are settled before the start, and every request of the suite goes to that port.
  // permissionsApply_ decides whether the tests go on to the files and folders that they make
  // unreadable.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    permissionsApply_ = server_->RunUnprivileged();
    port_ = server_->UseFreePort();
    ASSERT_TRUE(server_->StartServing()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    // EXPECT and not ASSERT, so that the process object is deleted even after a bad exit code.
    EXPECT_EQ(server_->Stop(), 0);
    delete server_;
  }

  // Writes a file below the installation folder, making its folders.
  static fs::path put(const fs::path& relative, std::string_view content) {
    // `relative` must not begin with a slash: operator/ would then drop the root and write
    // elsewhere on the machine.
    const fs::path path = server_->root() / relative;
    fs::create_directories(path.parent_path());
    WriteFile(path, content);
    return path;
  }

  // Static like the members it uses, so that lambdas on other threads can call it without a
  // capture. It keeps Fetch's default limit of ten seconds.
  static HttpResult get(std::string_view target, const HeaderList& headers = {}) {
    return Fetch(port_, "GET", target, headers);
  }

  static ServerProcess* server_;
  static int port_;
  static bool permissionsApply_;
};
ServerProcess* Files::server_ = nullptr;
int Files::port_ = 0;
bool Files::permissionsApply_ = false;

// 1000 bytes that differ from their neighbours.
std::string sampleBytes(std::size_t n) {
  std::string s(n, '\0');
  // The letters a to w repeat every 23 bytes. As 23 shares no factor with a power of two, content
  // shifted by a block of such a size does not match: 131072 % 23 is 18, so a piece that far off
  // would begin with "s" where "a" belongs.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Requests a file from each of the five mounts, then paths that no mount may answer. The caching
// headers tell the two kinds of 404 apart: a missing file inside a mount carries them, a path
// outside the mounts does not.
TEST_F(Files, MountsServeTheirFoldersWithoutCaching) {
  put("public/controller/index.html", "<p>controller</p>");
  put("public/overlay/overlay.js", "let x = 1;");
  put("public/shared/app.js", "export {};");
  put("public/secret.txt", "not for the web");
  put("data/imgs/team/a.png", "\x89PNG\r\n\x1A\n");
  put("data/fonts/f.woff2", "wOF2");

  const struct {
    const char* target;
    int status;
    const char* type;  // or the Location of a redirect
    const char* body;  // nullptr: not checked
    bool noCache;
  } cases[] = {
      {"/controller/", 200, "text/html; charset=utf-8", "<p>controller</p>", true},
      {"/overlay/overlay.js", 200, "text/javascript; charset=utf-8", "let x = 1;", true},
      {"/shared/app.js", 200, "text/javascript; charset=utf-8", "export {};", true},
      {"/imgs/team/a.png", 200, "image/png", "\x89PNG\r\n\x1A\n", true},
      {"/fonts/f.woff2", 200, "font/woff2", "wOF2", true},
      {"/imgs/team/nosuch.png", 404, "text/plain; charset=utf-8", "404 page not found\n", true},
      {"/controller", 307, "/controller/", nullptr, false},
      {"/imgs", 307, "/imgs/", nullptr, false},
      // What lies directly in public/ has no URL.
      {"/secret.txt", 404, "text/plain; charset=utf-8", "404 page not found\n", false},
      {"/controller/../secret.txt", 307, "/secret.txt", nullptr, false},
      {"/fonts/../json/x", 307, "/json/x", nullptr, false},
      // The escaped form must begin with the prefix too.
      {"/%69mgs/team/a.png", 404, "text/plain; charset=utf-8", "404 page not found\n", false},
  };
  // Fetch follows no redirect, so a 307 is seen as the server sent it, with the target in
  // Location.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header(c.status == 307 ? "Location" : "Content-Type"), c.type);
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.noCache) {
      EXPECT_EQ(r.header("Cache-Control"), kNoStore);
      EXPECT_EQ(r.header("Pragma"), "no-cache");
      EXPECT_EQ(r.header("Expires"), "0");
    } else {
      EXPECT_FALSE(r.has("Pragma"));
    }
  }

  // imgs/ has no index.html, so its URL gives a listing; the team folder in it came with a.png
  // above.
  const HttpResult listing = get("/imgs/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(listing.body, HasSubstr("<a href=\"team/\">team/</a>"));
  EXPECT_EQ(listing.header("Cache-Control"), kNoStore);
}

// The mounts only serve: a method that would store or remove a file is
// refused, says where the operator's files are changed, and changes nothing.
TEST_F(Files, MountsRefuseWhatWouldChangeAFile) {
  constexpr const char* kPages = "this URL only serves the program's own pages";
  constexpr const char* kAssets = "upload or remove them through /api/assets/<kind>/<name>";
  // `says` differs by the kind of mount: the program's pages just state that they are served,
  // while images and fonts point to the upload API. The row with `exists` false checks that
  // nothing is created.
  const struct {
    const char* target;
    const char* file;  // below the installation folder
    bool exists;
    const char* says;
  } mounts[] = {
      {"/controller/kept.html", "public/controller/kept.html", true, kPages},
      {"/overlay/kept.js", "public/overlay/kept.js", true, kPages},
      {"/shared/kept.css", "public/shared/kept.css", true, kPages},
      {"/imgs/team/kept.png", "data/imgs/team/kept.png", true, kAssets},
      {"/imgs/team/new.png", "data/imgs/team/new.png", false, kAssets},
      {"/fonts/kept.woff2", "data/fonts/kept.woff2", true, kAssets},
  };
  for (const auto& mount : mounts) {
    if (mount.exists) put(mount.file, "as it was");
    for (const char* method : {"PUT", "DELETE", "POST", "PATCH", "OPTIONS"}) {
      SCOPED_TRACE(std::string(method) + " " + mount.target);
      // Where a body is sent it differs from "as it was", so a write that got through would show
      // in the file. DELETE goes without one.
      const HttpResult r = Fetch(port_, method, mount.target, {{"Content-Type", "text/plain"}},
                                 std::string_view(method) == "DELETE" ? "" : "replaced");
      EXPECT_EQ(r.status, 405);
      EXPECT_EQ(r.header("Allow"), "GET, HEAD");
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_THAT(r.body, HasSubstr("Method Not Allowed"));
      EXPECT_THAT(r.body, HasSubstr(mount.says));
      // Checked after each method and not once at the end, so that the trace names the method that
      // touched the file.
      if (mount.exists) {
        EXPECT_EQ(ReadFile(server_->root() / mount.file), "as it was");
      } else {
        EXPECT_FALSE(fs::exists(server_->root() / mount.file));
      }
    }
    SCOPED_TRACE(mount.target);
    // GET and HEAD, the methods that Allow names, still work after all the refusals; the file that
    // was never there stays a 404.
    EXPECT_EQ(get(mount.target).status, mount.exists ? 200 : 404);
    EXPECT_EQ(Fetch(port_, "HEAD", mount.target).status, mount.exists ? 200 : 404);
    // For the row without a file this does nothing: fs::remove returns false on a missing path and
    // does not throw. A kept.png left behind would turn up in ImageListing.
    fs::remove(server_->root() / mount.file);  // the other tests' tree as it was
  }
}

// Tries spellings of ".." with plain and escaped dots, slashes, backslashes and a NUL byte against
// the mounts and the CSV and image endpoints. Each answer is judged by its status and by its
// content, as a status alone would not show whose bytes came back.
TEST_F(Files, NoSpellingReachesOutsideTheMounts) {
  const std::string config = ReadFile(server_->data("json/app-config.json"));
  // Makes sure that the marker is in the file; without it the leak check below could pass while
  // the config was being served.
  ASSERT_THAT(config, HasSubstr("\"port\""));
  // put creates data/csv on the way, as the ".." resolves only if that folder exists. The file
  // lands next to it, one step above what the CSV endpoint serves.
  put("data/csv/../outside.csv", "OUTSIDE CONTENT");  // data/outside.csv
  // What each file outside the mounts would show.
  const auto leaks = [](const std::string& body) {
    // One marker for each target: the config's port key, the text of outside.csv and the first
    // bytes of an ELF program, for the server binary. The last literal is split because E is a hex
    // digit and would be read as part of \x7F.
    return body.find("\"port\"") != std::string::npos ||
           body.find("OUTSIDE CONTENT") != std::string::npos ||
           body.find(
               "\x7F"
               "ELF") != std::string::npos;
  };
  // The expected status follows the separator. An escaped slash acts as a real one, so
  // "/imgs/..%2fjson%2fapp-config.json" becomes a path with "..", answered by a redirect to the
  // shortened path. An escaped backslash separates nothing: it stays in the name, which is then
  // not found (404) or refused as a CSV name (400).
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/imgs/../json/app-config.json", 307},
      {"/imgs/%2e%2e/json/app-config.json", 307},
      {"/imgs/..%2fjson%2fapp-config.json", 307},
      {"/imgs/team/..%2f..%2fjson%2fapp-config.json", 307},
      {"/imgs/..%5cjson%5capp-config.json", 404},
      {"/imgs/team%5c..%5c..%5cjson%5capp-config.json", 404},
      {"/imgs/team/a.png%00.txt", 404},
      {"/fonts/%2e%2e%2f%2e%2e%2fdata%2fjson%2fapp-config.json", 307},
      {"/controller/..%2f..%2fdata%2fjson%2fapp-config.json", 307},
      {"/shared/%2e%2e%2f%2e%2e%2ftarv-server", 307},
      {"/api/csv/..%2foutside", 307},
      {"/api/csv/%2e%2e%5coutside", 400},
      {"/api/csv/..%5c..%5cjson%5capp-config", 400},
      {"/api/csv/outside%00", 400},
      {"/api/csv/a..b", 400},
      {"/api/images/..%2f..%2fjson", 307},
      {"/api/images/team%5c..%5c..", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(leaks(r.body));
    if (r.status == 307) {
      // Wherever the redirect leads, it is not a file outside the mounts.
      const HttpResult followed = get(r.header("Location"));
      // One step is followed. A 404 or a further redirect will do; what must not come is a file.
      EXPECT_NE(followed.status, 200) << r.header("Location");
      EXPECT_FALSE(leaks(followed.body));
    }
  }
  // Raw backslashes in the target, as some clients send them.
  const std::string raw = Exchange(port_,
                                   "GET /imgs/..\\..\\json\\app-config.json HTTP/1.1\r\nHost: "
                                   "localhost\r\nConnection: close\r\n\r\n");
  // Exchange returns the status line, headers and body as one text, so both checks look through
  // the whole answer.
  EXPECT_FALSE(leaks(raw));
  EXPECT_THAT(raw, Not(HasSubstr("200 OK")));
}

// Checks how one file of 1000 bytes is answered under range and conditional headers, then
// multipart bodies and redirects.
TEST_F(Files, FileServerAnswers) {
  const std::string bytes = sampleBytes(1000);
  put("data/imgs/team/data.bin", bytes);
  put("data/imgs/team/sub/index.html", "<p>sub</p>");
  const HttpResult full = get("/imgs/team/data.bin");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, bytes);
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(full.header("Content-Length"), "1000");
  // The server's own validators, sent back in the conditional requests below; they must come from
  // a complete 200.
  const std::string lastModified = full.header("Last-Modified");
  const std::string etag = full.header("ETag");
  EXPECT_THAT(lastModified, ::testing::EndsWith(" GMT"));
  // Begins with a quote and not with W/, so it is a strong tag, which If-Range needs to allow a
  // partial answer.
  EXPECT_THAT(etag, ::testing::StartsWith("\""));

  // Ranges count from 0 and include both ends: "0-9" is ten bytes, "-5" is the last five, 995 to
  // 999, and "1000-" starts one past the end. The overlapping pair asks for 501 + 501 = 1002
  // bytes, more than the file has, and gets the file itself with a 200.
  const struct {
    const char* name;
    const char* method;
    HeaderList headers;
    int status;
    std::string body;
    HeaderList expected;  // headers that must have these values
  } cases[] = {
      {"head", "HEAD", {}, 200, "", {{"Content-Length", "1000"}}},
      {"first ten",
       "GET",
       {{"Range", "bytes=0-9"}},
       206,
       bytes.substr(0, 10),
       {{"Content-Range", "bytes 0-9/1000"}, {"Content-Length", "10"}}},
      {"suffix",
       "GET",
       {{"Range", "bytes=-5"}},
       206,
       bytes.substr(995),
       {{"Content-Range", "bytes 995-999/1000"}}},
      {"unsatisfiable",
       "GET",
       {{"Range", "bytes=1000-"}},
       416,
       "416 Requested Range Not Satisfiable\n",
       {{"Content-Range", "bytes */1000"}}},
      {"range ignored by HEAD",
       "HEAD",
       {{"Range", "bytes=0-9"}},
       200,
       "",
       {{"Content-Length", "1000"}}},
      {"overlapping ranges: the whole file",
       "GET",
       {{"Range", "bytes=0-500,100-600"}},
       200,
       bytes,
       {}},
      {"if-modified-since",
       "GET",
       {{"If-Modified-Since", lastModified}},
       304,
       "",
       {{"ETag", etag}, {"Cache-Control", kNoStore}, {"Content-Type", "<none>"}}},
      {"if-none-match", "GET", {{"If-None-Match", etag}}, 304, "", {}},
      {"if-none-match other", "GET", {{"If-None-Match", "\"other\""}}, 200, bytes, {}},
      {"if-match other", "GET", {{"If-Match", "\"other\""}}, 412, "412 Precondition Failed\n", {}},
      {"if-unmodified-since long ago",
       "GET",
       {{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       412,
       "412 Precondition Failed\n",
       {}},
      {"if-range holds",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", etag}},
       206,
       bytes.substr(0, 2),
       {}},
      {"if-range stale", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200, bytes, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Fetch(port_, c.method, "/imgs/team/data.bin", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(r.header(name), value) << name;
  }

  // Several ranges: one multipart body, each part with its own range.
  const HttpResult multi = get("/imgs/team/data.bin", {{"Range", "bytes=0-1,10-12"}});
  EXPECT_EQ(multi.status, 206);
  const std::string type = multi.header("Content-Type");
  // ASSERT, since the next lines cut the boundary out after the "=" and compare the whole body
  // with it.
  ASSERT_THAT(type, ::testing::StartsWith("multipart/byteranges; boundary="));
  const std::string boundary = type.substr(type.find('=') + 1);
  // (The file's type is sniffed: its bytes are text.)
  EXPECT_EQ(multi.body, "--" + boundary +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                            "0-1/1000\r\n\r\n" +
                            bytes.substr(0, 2) + "\r\n--" + boundary +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                            "10-12/1000\r\n\r\n" +
                            bytes.substr(10, 3) + "\r\n--" + boundary + "--\r\n");
  // The length covers the delimiters and part headers, not just the five bytes of the file.
  EXPECT_EQ(multi.header("Content-Length"), std::to_string(multi.body.size()));

  // A thousand tiny ranges cost no more than the file itself.
  std::string many = "bytes=";
  // Gives "0-0,1-1," up to "999-999,". The comma at the end leaves an empty element, which must
  // not make the header invalid.
  for (int i = 0; i < 1000; ++i) many += std::to_string(i) + "-" + std::to_string(i) + ",";
  const HttpResult thousand = get("/imgs/team/data.bin", {{"Range", many}});
  EXPECT_EQ(thousand.status, 200);
  EXPECT_EQ(thousand.body, bytes);

  // Redirects are relative, so that they hold under a stripped prefix.
  const struct {
    const char* target;
    const char* location;
  } redirects[] = {
      {"/imgs/team", "team/"},
      {"/imgs/team?x=1", "team/?x=1"},
      {"/imgs/team/data.bin/", "../data.bin"},
      {"/imgs/team/sub/index.html", "./"},
      {"/controller/index.html", "./"},
  };
  // A client resolves these against the request's URL: "team/" from /imgs/team leads to
  // /imgs/team/, and "../data.bin" from /imgs/team/data.bin/ leads back to the file without the
  // slash.
  for (const auto& c : redirects) {
    SCOPED_TRACE(c.target);
    const HttpResult r = get(c.target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("Location"), c.location);
  }
  // A folder with an index.html answers with that page in place of a listing.
  EXPECT_EQ(get("/imgs/team/sub/").body, "<p>sub</p>");
}

TEST_F(Files, ContentTypesFolderListingAndOddFiles) {
  // Without an extension the type has to come from the content, here the PNG signature.
  put("data/fonts/listing/noext", "\x89PNG\r\n\x1A\nrest");
  put("data/fonts/listing/<b>&\"x\".png", "x");
  put("data/fonts/listing/12:30 \xC3\xA9.txt", "x");
  fs::create_directories(server_->root() / "data/fonts/listing/folder");
  EXPECT_EQ(get("/fonts/listing/noext").header("Content-Type"), "image/png");

  const HttpResult listing = get("/fonts/listing/");
  EXPECT_EQ(listing.status, 200);
  // The name is escaped twice in different ways: percent signs for the URL in href, entities for
  // the visible text. The & is legal in a URL path, so in href it is escaped for HTML alone.
  EXPECT_THAT(listing.body, HasSubstr("<a href=\"%3Cb%3E&amp;%22x%22.png\">"
                                      "&lt;b&gt;&amp;&#34;x&#34;.png</a>"));
  // A colon in the first segment of a relative link would make "12" look like a URL scheme; the
  // "./" in front prevents that.
  EXPECT_THAT(listing.body, HasSubstr("<a href=\"./12:30%20%C3%A9.txt\">12:30 \xC3\xA9.txt</a>"));
  EXPECT_THAT(listing.body, HasSubstr("<a href=\"folder/\">folder/</a>"));
  EXPECT_THAT(listing.body, Not(HasSubstr("<b>")));
  // The links lead to the files.
  EXPECT_EQ(get("/fonts/listing/%3Cb%3E&%22x%22.png").body, "x");

  // A named pipe is no file to serve: answered at once, not waited on.
  ASSERT_EQ(::mkfifo((server_->root() / "data/fonts/listing/pipe").c_str(), 0644), 0);
  EXPECT_EQ(get("/fonts/listing/pipe").status, 404);

  // Larger than one piece of the stream, and a range across pieces.
  const std::string large = sampleBytes(3 * 1024 * 1024 + 17);
  put("data/fonts/listing/large.bin", large);
  EXPECT_EQ(get("/fonts/listing/large.bin").body, large);
  // Begins 72 bytes before the 128 KB mark (131072) and runs past 256 KB and 384 KB. Both ends
  // count, so 269001 bytes are due.
  const HttpResult across = get("/fonts/listing/large.bin", {{"Range", "bytes=131000-400000"}});
  EXPECT_EQ(across.status, 206);
  EXPECT_EQ(across.body, large.substr(131000, 400000 - 131000 + 1));
  {
    // A client that leaves in the middle of a file harms nobody else.
    RawConnection leaving(port_);
    leaving.Send("GET /fonts/listing/large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The connection closes at the end of this block, before the same file is asked for again.
    leaving.Receive(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(get("/fonts/listing/large.bin").body, large);

  // GTEST_SKIP leaves the test here, so whatever depends on permissions has to come last.
  if (!permissionsApply_) GTEST_SKIP() << "file permissions do not bind this user";
  const fs::path secret = put("data/fonts/listing/secret.png", "x");
  fs::permissions(secret, fs::perms::none);
  const HttpResult denied = get("/fonts/listing/secret.png");
  // A file that exists but cannot be opened is a 403, not a 404 as for a missing one.
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, "403 Forbidden\n");
}

// Goes through the listing of image categories: plain ones, the recursive stinger, odd names, and
// folders that are missing, replaced or locked. Bodies are compared byte for byte, so key order,
// sorting and the final line break are part of what is checked.
TEST_F(Files, ImageListing) {
  const auto body = [](std::string_view category) {
    return get("/api/images/" + std::string(category)).body;
  };
  // An empty category.
  const HttpResult empty = get("/api/images/standing");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(empty.body,
            "{\"category\":\"standing\",\"baseUrl\":\"/imgs/standing/\",\"files\":[],"
            "\"directories\":[]}\n");

  // Not a subfolder, not a link, not another extension; sorted by lower case.
  for (const char* name : {"b.PNG", "a.png", "notes.txt", "readme", "sub/c.png", ".png", "photo.",
                           "\xC3\x89t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"}) {
    // The extension counts in any case, so b.PNG is listed, and ".png" is too although nothing
    // stands before the dot. "readme" and "photo." have no extension to match.
    put(fs::path("data/imgs/team") / name, "x");
  }
  // Points to a real image in the same folder and still must not be listed.
  fs::create_symlink("a.png", server_->data("imgs/team/d.png"));
  EXPECT_EQ(body("team"),
            "{\"category\":\"team\",\"baseUrl\":\"/imgs/team/\",\"files\":[\".png\",\"a.png\","
            "\"b.PNG\",\"\xC3\x89t\xC3\xA9.jpg\",\"\xC3\xA9t\xC3\xA9.jpg\"],\"directories\":[]}\n");

  // The recursive category, its own extensions, and root files by the default set.
  for (const char* name : {"intro.gif", "intro.webp", "seq/001.png", "seq/002.PNG",
                           "seq/readme.txt", "seq/anim.gif", "a/b/c/deep.jpg"}) {
    put(fs::path("data/imgs/stinger") / name, "x");
  }
  // Leads to a folder full of images; neither "linked" nor anything below it may appear in the
  // answer.
  fs::create_directory_symlink(server_->data("imgs/team"), server_->data("imgs/stinger/linked"));
  // `files` leaves out both .gif files, while `rootFiles`, which goes by the default extensions,
  // has intro.gif and so shares just intro.webp with it. `directories` names each level on the way
  // to deep.jpg, not only the last.
  EXPECT_EQ(body("stinger"),
            "{\"category\":\"stinger\",\"baseUrl\":\"/imgs/stinger/\",\"files\":["
            "\"a/b/c/deep.jpg\",\"intro.webp\",\"seq/001.png\",\"seq/002.PNG\"],"
            "\"directories\":[\"a\",\"a/b\",\"a/b/c\",\"seq\"],"
            "\"rootFiles\":[\"intro.gif\",\"intro.webp\"]}\n");

  // A name that is not UTF-8 still gives valid JSON.
  put(fs::path("data/imgs/bottom") / "\xFF\xFE.png", "x");
  EXPECT_EQ(body("bottom"),
            "{\"category\":\"bottom\",\"baseUrl\":\"/imgs/bottom/\",\"files\":["
            "\"\\ufffd\\ufffd.png\"],\"directories\":[]}\n");

  // A file or a link where the folder should be lists nothing; no folder fails.
  fs::remove_all(server_->data("imgs/member"));
  // The folder had to go first, as put could not write a file over it.
  put("data/imgs/member", "a file");
  EXPECT_EQ(body("member"),
            "{\"category\":\"member\",\"baseUrl\":\"/imgs/member/\",\"files\":[],"
            "\"directories\":[]}\n");
  fs::remove_all(server_->data("imgs/logo"));
  const HttpResult missing = get("/api/images/logo");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "Failed to read image directory\n");
  // The same path that just gave a 500 now lists nothing, although the link leads to a folder with
  // images: the link is not followed.
  fs::create_directory_symlink(server_->data("imgs/team"), server_->data("imgs/logo"));
  EXPECT_EQ(get("/api/images/logo").body,
            "{\"category\":\"logo\",\"baseUrl\":\"/imgs/logo/\",\"files\":[],"
            "\"directories\":[]}\n");

  // The first row has both a wrong method and an unknown category, and its 405 shows that the
  // method is checked first. HEAD is refused here as well, and category names are case-sensitive.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } refusals[] = {
      {"POST", "/api/images/nosuch", 405, "Method not allowed\n"},
      {"HEAD", "/api/images/team", 405, ""},
      {"GET", "/api/images/", 404, "Image category not found\n"},
      {"GET", "/api/images/team/", 404, "Image category not found\n"},
      {"GET", "/api/images/team/sub", 404, "Image category not found\n"},
      {"GET", "/api/images/Team", 404, "Image category not found\n"},
      {"GET", "/api/images/team%5csub", 404, "Image category not found\n"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResult r = Fetch(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Allow belongs to the 405 answers; a 404 must come without it.
    EXPECT_EQ(r.header("Allow"), c.status == 405 ? "GET" : "<none>");
  }

  if (!permissionsApply_) GTEST_SKIP() << "file permissions do not bind this user";
  // An unreadable subfolder fails the recursive category only.
  put("data/imgs/team/locked/x.png", "x");
  // The files go in before the folders are locked, since afterwards nothing could be written
  // there.
  put("data/imgs/stinger/locked/x.png", "x");
  fs::permissions(server_->data("imgs/team/locked"), fs::perms::none);
  fs::permissions(server_->data("imgs/stinger/locked"), fs::perms::none);
  // The team listing does not descend, so a locked subfolder does not matter to it; stinger has to
  // open every folder below it.
  EXPECT_EQ(get("/api/images/team").status, 200);
  const HttpResult locked = get("/api/images/stinger");
  EXPECT_EQ(locked.status, 500);
  EXPECT_EQ(locked.body, "Failed to read image directory\n");
  // Given back, since a locked folder can be neither listed nor emptied by whoever clears the
  // tree. The checks above are EXPECTs, so a failed one does not skip this.
  fs::permissions(server_->data("imgs/team/locked"), fs::perms::owner_all);
  fs::permissions(server_->data("imgs/stinger/locked"), fs::perms::owner_all);
}

TEST_F(Files, CsvFiles) {
  put("data/csv/scores.csv", "team,score\nA,10\n");
  // These two names tell apart how the extension is handled. One ".csv" at the end of the request
  // is optional: "scores" and "scores.csv" both mean scores.csv, and "scores.csv.csv" means the
  // file of that name. "scores.CSV" does not end in ".csv", so it means scores.CSV.csv.
  put("data/csv/scores.csv.csv", "double");
  put("data/csv/scores.CSV.csv", "upper");
  // Unlike the image listing, this endpoint answers POST and PUT as it does GET. A bare ".csv"
  // leaves no name and is a 400; a well-formed name without a file is a 404.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/csv/scores", 200, "team,score\nA,10\n"},
      {"GET", "/api/csv/scores.csv", 200, "team,score\nA,10\n"},
      {"POST", "/api/csv/scores", 200, "team,score\nA,10\n"},
      {"PUT", "/api/csv/scores?x=1", 200, "team,score\nA,10\n"},
      {"HEAD", "/api/csv/scores", 200, ""},
      {"GET", "/api/csv/scores.csv.csv", 200, "double"},
      {"GET", "/api/csv/scores.CSV", 200, "upper"},
      {"GET", "/api/csv/", 400, "Invalid CSV name\n"},
      {"GET", "/api/csv/.csv", 400, "Invalid CSV name\n"},
      {"GET", "/api/csv/a..b", 400, "Invalid CSV name\n"},
      {"GET", "/api/csv/sub/x", 400, "Invalid CSV name\n"},
      {"GET", "/api/csv/a%5Cb", 400, "Invalid CSV name\n"},
      {"GET", "/api/csv/missing", 404, "CSV not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResult r = Fetch(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.status == 200) {
      EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
      // Just "no-store", shorter than the kNoStore of the mounts.
      EXPECT_EQ(r.header("Cache-Control"), "no-store");
    } else {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.has("Cache-Control"));
    }
  }
  // "team,score" and "A,10" with their line breaks are 11 + 5 = 16 bytes.
  EXPECT_EQ(Fetch(port_, "HEAD", "/api/csv/scores").header("Content-Length"), "16");

  const HttpResult range = get("/api/csv/scores", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "team,score");
  // The date is taken from the partial answer, which must carry it just as a full one does.
  const HttpResult again =
      get("/api/csv/scores", {{"If-Modified-Since", range.header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");

  if (!permissionsApply_) GTEST_SKIP() << "file permissions do not bind this user";
  // put returns the full path, so the file is written and locked in one line.
  fs::permissions(put("data/csv/secret.csv", "x"), fs::perms::none);
  const HttpResult denied = get("/api/csv/secret");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, "403 Forbidden\n");
}

// Lists 100000 files on one connection while two other requests have to be answered within their
// usual limit.
TEST_F(Files, AHugeFolderListsWhileOthersAreServed) {
  const fs::path folder = server_->root() / "data/fonts/huge";
  fs::create_directories(folder);
  for (int i = 0; i < 100000; ++i) {
    // The stream is a temporary: it creates an empty file and closes it within the statement, so
    // open handles do not pile up.
    std::ofstream(folder / ("font-" + std::to_string(i) + ".woff2"));
  }
  // Slow under the sanitizers: what counts is that it comes, and that the
  // others are served meanwhile.
  auto listing = std::async(std::launch::async, [] {
    // Calls Fetch directly, as the ten seconds of get could be too short for this listing. The new
    // thread has its own serverAddress, which is the default.
    return Fetch(port_, "GET", "/fonts/huge/", {}, {}, std::chrono::seconds(60));
  });
  // std::launch::async forces a real thread; a deferred call would not begin until its get()
  // below, after the other request was over.
  auto images = std::async(std::launch::async, [] { return get("/api/images/standing"); });
  EXPECT_EQ(get("/api/state").status, 200);
  EXPECT_EQ(images.get().status, 200);
  // Also rethrows here what Fetch threw on the other thread, such as its timeout.
  const HttpResult r = listing.get();
  EXPECT_EQ(r.status, 200);
  // The highest and the lowest number stand for a complete listing; the order is not checked.
  EXPECT_THAT(r.body, HasSubstr("<a href=\"font-99999.woff2\">font-99999.woff2</a>"));
  EXPECT_THAT(r.body, HasSubstr("<a href=\"font-0.woff2\">font-0.woff2</a>"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarv::testing

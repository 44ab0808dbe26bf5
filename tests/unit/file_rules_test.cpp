/*
 * Checks the rules for serving files over HTTP: content types, dates, entity tags, preconditions,
 * byte ranges and which paths may be served. Most tests are tables of input and expected result,
 * with the case named in the trace. The rules work on values alone: a request, the file's
 * Validators (tag and modification time) and its size, so no file is opened. The last test puts
 * two handler wrappers around a small inner handler and checks what reaches it and what ends up in
 * the response.
 */
#include "http/file_rules.h"

#include <gtest/gtest.h>

#include "util/http.h"

namespace tarv::http {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets the method and headers and leaves the rest of the request at its defaults; the rules tested
// with it get the file's tag, time and size as separate arguments.
Request request(std::string method, HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  for (auto& [name, value] : headers) r.headers.Add(name, value);
  return r;
}

TEST(FileRules, ContentTypes) {
  // What counts is the text after the last dot of the last path segment, in either case:
  // "a.b.woff2" is a font, while "dir.png/file" has no extension. An unknown or missing one gives
  // "", and a name that is nothing but an extension still has its type.
  const struct {
    const char* name;
    const char* type;
  } byExtension[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.JS", "text/javascript; charset=utf-8"},
      {"a.b.woff2", "font/woff2"},
      {"x.webp", "image/webp"},
      {"data.csv", "text/csv; charset=utf-8"},
      {"noextension", ""},
      {"dir.png/file", ""},
      {"x.unknown", ""},
      {".png", "image/png"},
  };
  for (const auto& c : byExtension) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentTypeByExtension(c.name), c.type);
  }

  const struct {
    // A std::string because some heads hold zero bytes. Those are given with their length, as a
    // bare literal would end at the first zero: 4 + 4 + 8 = 16 for the RIFF head. The AVIF literal
    // is in two pieces because "\x1Cf" would be read as one longer hex escape.
    std::string head;
    const char* type;
  } sniffed[] = {
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x00\x00\x00\x1C"
                   "ftypavif",
                   12),
       "image/avif"},
      {"wOF2....", "font/woff2"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hello", "text/html; charset=utf-8"},
      {"plain words, a,b,c\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("ab\x00\x01", 4), "application/octet-stream"},
  };
  for (const auto& c : sniffed) {
    SCOPED_TRACE(c.head);
    // Blanks before markup are skipped. Without a known signature a zero byte makes the content
    // binary, and an empty file counts as text.
    EXPECT_EQ(SniffContentType(c.head), c.type);
  }
}

// The type is what stands before the first semicolon, trimmed and in lower case.
TEST(FileRules, MediaTypes) {
  const struct {
    const char* header;
    const char* type;
  } cases[] = {
      {"application/json", "application/json"},
      {"Application/Merge-Patch+JSON", "application/merge-patch+json"},
      {" application/json-patch+json ; charset=utf-8", "application/json-patch+json"},
      {"\ttext/plain;", "text/plain"},
      {"", ""},
      {"; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(MediaType(c.header), c.type);
    // The empty headers must match too: no type equals the type "".
    EXPECT_TRUE(HasMediaType(c.header, c.type));
  }
  // The whole type is compared, so a longer one with the same beginning is no match.
  EXPECT_FALSE(HasMediaType("image/svg+xml-compressed", "image/svg+xml"));
  EXPECT_FALSE(HasMediaType("text/plain", ""));
}

TEST(FileRules, HTTPDates) {
  EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // 2000 is a leap year although it ends a century, as it divides by 400.
  EXPECT_EQ(FormatHTTPDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(FormatHTTPDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
  // Four digits of year, padded; beyond them, as many as it takes.
  EXPECT_EQ(FormatHTTPDate(-30610224001), "Tue, 31 Dec 0999 23:59:59 GMT");
  // This second and the next are the last with a four-digit year and the first with five digits.
  EXPECT_EQ(FormatHTTPDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(FormatHTTPDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
  // The three forms of RFC 9110, and what is not a date.
  const struct {
    const char* text;
    // Empty when the text is no date. The three accepted forms give the same second; the two-digit
    // year 94 is read as 1994. Refused are a zone other than GMT, a one-digit day in the first
    // form, a day or hour out of range, and anything after the date.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHTTPDate(c.text), c.seconds);
  }
  // What is formatted must parse back to the same second. 86399 and 86400 lie on either side of a
  // midnight.
  for (std::int64_t t : {0LL, 1LL, 86399LL, 86400LL, 1700000000LL, 4102444799LL}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ParseHTTPDate(FormatHTTPDate(t)), t);
  }
}

TEST(FileRules, EntityTags) {
  const struct {
    std::int64_t modified;
    // Both go into the tag in hex after the time: 1700000000 is 6553f100 and 102400 is 19000. A
    // version of 0 is left out, so such a tag has two parts instead of three. A time before 1970
    // is written as its unsigned 64-bit pattern, hence the sixteen f's for -1.
    std::uint64_t size, version;
    const char* tag;
  } cases[] = {
      {0, 0, 0, "\"0-0\""},
      {1700000000, 102400, 0, "\"6553f100-19000\""},
      {1700000000, 102400, 0x26eb1e48e7e74a, "\"6553f100-19000-26eb1e48e7e74a\""},
      {-1, 0, 1, "\"ffffffffffffffff-0-1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(EntityTag(c.modified, c.size, c.version), c.tag);
  }
}

TEST(FileRules, Preconditions) {
  // The file's current tag, quotes included, and its modification time in seconds, which the dates
  // below surround by one second.
  const Validators v{"\"abc\"", 1000};
  const std::string before = FormatHTTPDate(999), at = FormatHTTPDate(1000),
                    after = FormatHTTPDate(1001);
  using P = Precondition;
  // If-Match goes first and a failure there ends the matter, as the last row shows. It needs a
  // strong tag, while If-None-Match also takes the weak W/"abc". A tag that matches If-None-Match
  // means "not modified" for GET and HEAD but a failure for POST. The two date headers count just
  // when their tag header is absent, and a date that cannot be read is ignored.
  const struct {
    const char* name;
    const char* method;
    HeaderList headers;
    P expected;
  } cases[] = {
      {"none", "GET", {}, P::kProceed},
      {"if-match same", "GET", {{"If-Match", "\"x\", \"abc\""}}, P::kProceed},
      {"if-match star", "GET", {{"If-Match", "*"}}, P::kProceed},
      {"if-match other", "GET", {{"If-Match", "\"x\""}}, P::kFailed},
      {"if-match weak never matches", "GET", {{"If-Match", "W/\"abc\""}}, P::kFailed},
      {"unmodified since before", "GET", {{"If-Unmodified-Since", before}}, P::kFailed},
      {"unmodified since at", "GET", {{"If-Unmodified-Since", at}}, P::kProceed},
      {"unmodified since ignored under if-match",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
       P::kProceed},
      {"unmodified since not a date", "GET", {{"If-Unmodified-Since", "soon"}}, P::kProceed},
      {"none-match same", "GET", {{"If-None-Match", "\"abc\""}}, P::kNotModified},
      {"none-match weak", "HEAD", {{"If-None-Match", "W/\"abc\""}}, P::kNotModified},
      {"none-match star", "GET", {{"If-None-Match", "*"}}, P::kNotModified},
      {"none-match other", "GET", {{"If-None-Match", "\"x\""}}, P::kProceed},
      {"none-match on POST", "POST", {{"If-None-Match", "\"abc\""}}, P::kFailed},
      {"modified since at", "GET", {{"If-Modified-Since", at}}, P::kNotModified},
      {"modified since after", "GET", {{"If-Modified-Since", after}}, P::kNotModified},
      {"modified since before", "GET", {{"If-Modified-Since", before}}, P::kProceed},
      {"modified since only for GET and HEAD", "POST", {{"If-Modified-Since", at}}, P::kProceed},
      {"modified since ignored under none-match",
       "GET",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", at}},
       P::kProceed},
      {"if-match first", "GET", {{"If-Match", "\"x\""}, {"If-None-Match", "\"abc\""}}, P::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EvaluatePreconditions(request(c.method, c.headers), v), c.expected);
  }
}

TEST(FileRules, Ranges) {
  // Used by If-Range: the ranges hold if the header has this same strong tag or exactly this time.
  // A weak tag, another tag or an earlier date gives the whole file.
  const Validators v{"\"abc\"", 1000};
  using R = RangeSelection;
  const struct {
    const char* name;
    const char* method;
    HeaderList headers;
    std::uint64_t size;
    // A header that is malformed, in another unit or with overlapping parts is ignored and the
    // whole file is sent. kUnsatisfiable is for a well-formed one that reaches no byte of the
    // file, such as 100- of 100 bytes or a suffix of 0.
    R::Outcome outcome;
    // Start and length, not first and last byte as in the header: of 100 bytes, "90-" is {90, 10},
    // "-5" is {95, 5} and "50-5000" is cut to {50, 50}. The order of the request is kept.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  } cases[] = {
      {"no range", "GET", {}, 100, R::kWhole, {}},
      {"first ten", "GET", {{"Range", "bytes=0-9"}}, 100, R::kRanges, {{0, 10}}},
      {"open end", "GET", {{"Range", "bytes=90-"}}, 100, R::kRanges, {{90, 10}}},
      {"suffix", "GET", {{"Range", "bytes=-5"}}, 100, R::kRanges, {{95, 5}}},
      {"suffix longer than the file",
       "GET",
       {{"Range", "bytes=-500"}},
       100,
       R::kRanges,
       {{0, 100}}},
      {"end clamped", "GET", {{"Range", "bytes=50-5000"}}, 100, R::kRanges, {{50, 50}}},
      {"huge end",
       "GET",
       {{"Range", "bytes=50-99999999999999999999999"}},
       100,
       R::kRanges,
       {{50, 50}}},
      {"unit case and blanks",
       "GET",
       {{"Range", "Bytes= 0-1 ,, 4-5 "}},
       100,
       R::kRanges,
       {{0, 2}, {4, 2}}},
      {"order kept", "GET", {{"Range", "bytes=10-19,0-4"}}, 100, R::kRanges, {{10, 10}, {0, 5}}},
      {"unsatisfiable parts dropped",
       "GET",
       {{"Range", "bytes=200-300,0-0"}},
       100,
       R::kRanges,
       {{0, 1}}},
      {"start beyond the end", "GET", {{"Range", "bytes=100-"}}, 100, R::kUnsatisfiable, {}},
      {"zero suffix", "GET", {{"Range", "bytes=-0"}}, 100, R::kUnsatisfiable, {}},
      {"empty file", "GET", {{"Range", "bytes=0-"}}, 0, R::kUnsatisfiable, {}},
      {"end before start", "GET", {{"Range", "bytes=5-1"}}, 100, R::kWhole, {}},
      {"not bytes", "GET", {{"Range", "items=0-1"}}, 100, R::kWhole, {}},
      {"garbage", "GET", {{"Range", "bytes=a-b"}}, 100, R::kWhole, {}},
      {"no ranges", "GET", {{"Range", "bytes="}}, 100, R::kWhole, {}},
      {"negative", "GET", {{"Range", "bytes=-1-2"}}, 100, R::kWhole, {}},
      {"overlapping", "GET", {{"Range", "bytes=0-10,5-20"}}, 100, R::kWhole, {}},
      {"same range twice", "GET", {{"Range", "bytes=0-0,0-0"}}, 100, R::kWhole, {}},
      {"adjacent is fine", "GET", {{"Range", "bytes=0-4,5-9"}}, 100, R::kRanges, {{0, 5}, {5, 5}}},
      {"only GET", "HEAD", {{"Range", "bytes=0-9"}}, 100, R::kWhole, {}},
      {"if-range tag holds",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}},
       100,
       R::kRanges,
       {{0, 10}}},
      {"if-range tag changed",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}},
       100,
       R::kWhole,
       {}},
      {"if-range weak tag",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "W/\"abc\""}},
       100,
       R::kWhole,
       {}},
      {"if-range date holds",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", FormatHTTPDate(1000)}},
       100,
       R::kRanges,
       {{0, 10}}},
      {"if-range date changed",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", FormatHTTPDate(999)}},
       100,
       R::kWhole,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RangeSelection s = SelectRanges(request(c.method, c.headers), v, c.size);
    EXPECT_EQ(s.outcome, c.outcome);
    // For the other outcomes the list of ranges is left unchecked.
    if (c.outcome != R::kRanges) continue;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (const auto& r : s.ranges) got.emplace_back(r.start, r.length);
    EXPECT_EQ(got, c.ranges);
  }

  // A thousand ranges cost no more than the file: the whole file instead.
  std::string many = "bytes=";
  // Single bytes at even offsets, 0-0, 2-2 and so on up to 1998-1998, so none overlap and all lie
  // within the 100000 bytes: their number alone is what turns the request down. The comma left at
  // the end is an empty part, which is skipped.
  for (int i = 0; i < 1000; ++i) many += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  EXPECT_EQ(SelectRanges(request("GET", {{"Range", many}}), v, 100000).outcome, R::kWhole);
  // Exactly as many as allowed: the limit itself is still accepted and no range is dropped.
  std::string most = "bytes=";
  for (std::size_t i = 0; i < kMaxRanges; ++i)
    most += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  EXPECT_EQ(SelectRanges(request("GET", {{"Range", most}}), v, 100000).ranges.size(), kMaxRanges);
}

TEST(FileRules, ServablePaths) {
  EXPECT_TRUE(ServablePath("/team/a b.png", false));
  EXPECT_TRUE(ServablePath("/team/12:30.png", false));
  // The second argument makes the colon matter: the same path is served without it and refused
  // with it. A backslash or a zero byte is refused even without it.
  EXPECT_FALSE(ServablePath("/team/12:30.png", true));
  EXPECT_FALSE(ServablePath("/c:/windows/win.ini", true));
  EXPECT_FALSE(ServablePath("/..\\..\\json\\app-config.json", false));
  // The length keeps the zero byte in: 6 characters, the zero and 4 more make 11. Without it the
  // string would end as "/a.png" and test nothing.
  EXPECT_FALSE(ServablePath(std::string("/a.png\0.txt", 11), false));
}

TEST(FileRules, PathInFolder) {
  const struct {
    const char* url;
    // An empty string is a valid answer, the folder itself, so "none" needs the null pointer.
    const char* inFolder;  // nullptr: none
  } cases[] = {
      {"/", ""},
      {"", ""},
      {"team/a.png", "team/a.png"},
      {"/team//./a.png/", "team/a.png"},
      {"/../../json/app-config.json", "json/app-config.json"},
      {"team/../../..", ""},
      {"/..\\json", nullptr},
  };
  // Empty and "." segments vanish, as does a slash at the end. ".." takes back one segment but
  // stops at the folder: "/../../json/app-config.json" stays inside as "json/app-config.json".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = PathInFolder(c.url, false);
    EXPECT_EQ(got.has_value(), c.inFolder != nullptr);
    if (got && c.inFolder) {
      EXPECT_EQ(*got, c.inFolder);
    }
  }
}

// The wrappers run from the outside in: StripPrefix checks and cuts the path, NoCache sets its
// headers, and then the inner handler runs. NoCache must write before it calls on, or the inner
// handler could not replace Cache-Control.
TEST(FileMounts, NoCacheAndStripPrefix) {
  Request seen;
  int calls = 0;
  // Keeps a copy of the request as it arrives, after the prefix has been cut.
  auto inner = [&](const Request& r, Response& w) {
    seen = r;
    ++calls;
    w.headers.Set("Cache-Control", "max-age=60");  // the inner handler's word is last
  };
  const Handler handler = util::StripPrefix("/imgs/", util::NoCache(inner));

  Request r;
  r.method = "GET";
  r.path = "/imgs/team/a b.png";
  // The path as sent, escapes kept, beside the decoded one above. The prefix has to come off both,
  // or they would name different files.
  r.rawPath = "/imgs/team/a%20b.png";
  Response w;
  // Set beforehand to show that NoCache replaces a header that is already there.
  w.headers.Set("Pragma", "earlier");
  handler(r, w);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.path, "team/a b.png");
  EXPECT_EQ(seen.rawPath, "team/a%20b.png");
  EXPECT_EQ(r.path, "/imgs/team/a b.png");  // the caller's request is kept
  EXPECT_EQ(*w.headers.Get("Pragma"), "no-cache");
  EXPECT_EQ(*w.headers.Get("Expires"), "0");
  EXPECT_EQ(*w.headers.Get("Cache-Control"), "max-age=60");

  // An escaped letter in the prefix: 404 without the no-cache headers.
  r.path = "/imgs/team/a.png";
  // %69 is the letter i, so the decoded path has the prefix but the raw one does not. The prefix
  // must be found in both.
  r.rawPath = "/%69mgs/team/a.png";
  Response refused;
  handler(r, refused);
  // Still 1 from the first request: the refused one did not get to the inner handler.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, "404 page not found\n");
  // StripPrefix answers by itself here, so NoCache, which it wraps, does not run.
  EXPECT_EQ(refused.headers.Get("Pragma"), nullptr);
}

}  // namespace
}  // namespace tarv::http

// The rules by which files are served, as pure functions: content types,
// HTTP dates, byte ranges and conditional requests (RFC 9110), and which
// URL paths may name a file at all. Tested from tables; the file server
// (file_server.h) applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace tarv::http {

// The content type for the extension of `name` (case does not matter), or
// "" when the table has none.
std::string_view ContentTypeByExtension(std::string_view name);

// The content type that the first bytes of a file suggest (at most 512 are
// looked at): a known signature, else text/plain for text, else
// application/octet-stream.
std::string_view SniffContentType(std::string_view head);

// `seconds` since the Unix epoch as an IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(std::int64_t seconds);

// Reads the three date forms that HTTP recipients accept (IMF-fixdate, the
// obsolete RFC 850 form and asctime); nullopt for anything else.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

// What a file is recognised by in conditional requests.
struct Validators {
  std::string etag;           // a strong entity tag, quotes included
  std::int64_t modified = 0;  // Last-Modified, whole seconds
};

// The strong entity tag of a file of `size` bytes last modified at `modified`
// (seconds), whose platform::FileStatus::version is `version`.
std::string EntityTag(std::int64_t modified, std::uint64_t size, std::uint64_t version = 0);

// Whether the entity-tag list of an If-Match or If-None-Match header holds
// "*" or a tag that matches `etag` (quotes included); the strong comparison
// takes no weak tag.
bool EntityTagListMatches(std::string_view list, std::string_view etag, bool strong);

// The media type of a Content-Type value, in lower case, without its
// parameters and the whitespace around it.
std::string MediaType(std::string_view contentType);

// Whether the media type of a Content-Type value is `type` (in lower case),
// as MediaType would give it, without making a copy.
bool HasMediaType(std::string_view contentType, std::string_view type);

enum class Precondition {
  kProceed,      // serve the file
  kNotModified,  // 304
  kFailed,       // 412
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since in the order and by the comparisons of RFC 9110.
Precondition EvaluatePreconditions(const Request& r, const Validators& v);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct RangeSelection {
  enum Outcome {
    kWhole,          // no usable Range: send the whole file (200)
    kRanges,         // send `ranges` (206)
    kUnsatisfiable,  // 416
  } outcome = kWhole;
  std::vector<ByteRange> ranges;  // in the order asked for
};

// Applies the request's Range and If-Range to a file of `size` bytes. Only
// GET asks for ranges. A Range of invalid syntax, or an If-Range that no
// longer holds, gives the whole file. So does a set of more ranges than
// kMaxRanges or of ranges that overlap: such a set would cost more than the
// file itself.
RangeSelection SelectRanges(const Request& r, const Validators& v, std::uint64_t size);

inline constexpr std::size_t kMaxRanges = 64;

// Whether the clean URL path `path` may name a file: no NUL, no backslash
// (a separator on Windows), and with `windowsRules` no ":" (drive letters
// and alternate data streams).
bool ServablePath(std::string_view path, bool windowsRules);

// What the URL path `urlPath` names inside a served folder: its clean form
// (a "/" put in front first) without the leading and any trailing slash, so
// "" for the folder itself and never an element "..". nullopt when that
// path is not a ServablePath.
std::optional<std::string> PathInFolder(std::string_view urlPath, bool windowsRules);

#if defined(_WIN32)
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

}  // namespace tarv::http

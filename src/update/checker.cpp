/*
 * Decides whether the release named in a remote JSON document is newer than the running program,
 * and keeps the outcome for readers. Check leads into fetch, which validates the own version and
 * the URL, gets the document, decodes it and compares the versions. `mu_` guards `state_` and
 * `activeCheck_` but is not held during the network exchange; callers that arrive meanwhile leave
 * a callback in `activeCheck_` and are told by the fetching thread. A failed check drops any
 * earlier result, so DownloadURL needs a successful one.
 */
#include "update/checker.h"

#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdio>
#include <future>
#include <mutex>
#include <utility>

#include "json/reader.h"
#include "json/utf8.h"
#include "util/lower_case.h"

namespace tarv::update {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The four characters that JSON counts as white space; std::isspace would also take vertical tab
// and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view kindName(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kNull:
      return "null";
    case json::Value::Kind::kBool:
      return "bool";
    case json::Value::Kind::kNumber:
      return "number";
    case json::Value::Kind::kString:
      return "string";
    case json::Value::Kind::kArray:
      return "array";
    case json::Value::Kind::kObject:
      return "object";
  }
  return "value";
}

// The member for `name`: the exact one, else one that differs only in case.
const json::Value* findMember(const json::Object& object, std::string_view name) {
  if (const json::Value* exact = object.Find(name)) return exact;
  const std::string lower = text::ToLower(name);
  // When several members differ from `name` only in case, the last in iteration order wins, as
  // each match overwrites `found`.
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object) {
    if (text::ToLower(key) == lower) found = &value;
  }
  return found;
}

Error readString(const json::Object& object, std::string_view name, std::string& out) {
  const json::Value* v = findMember(object, name);
  // A missing or null member is no error and leaves `out` as it was. A missing latestVersion is
  // refused later, when parseVersion gets the empty text.
  if (v == nullptr || v->IsNull()) return {};
  if (!v->IsString()) {
    return Error::New("cannot read a " + std::string(kindName(*v)) + " into the string member \"" +
                      std::string(name) + "\"");
  }
  out = v->AsString();
  return {};
}

}  // namespace

json::Value State::ToJSON() const {
  json::Object record = json::Object::Record();
  record.Set("status", Status);
  record.Set("currentVersion", CurrentVersion);
  record.Set("latestVersion", LatestVersion);
  record.Set("updateAvailable", UpdateAvailable);
  record.Set("downloadUrl", DownloadURL);
  record.Set("releaseNoteUrl", ReleaseNoteURL);
  return record;
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++p;
      continue;
    }
    const std::size_t n = json::utf8::SequenceLength(p, end);
    // A byte that starts no valid UTF-8 sequence is written in hex and only that byte is skipped,
    // so decoding resumes at the next one.
    if (n == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++p;
      continue;
    }
    // C1 controls and the line and paragraph separators are not printable.
    const bool c1 = n == 2 && c == 0xC2 && p[1] < 0xA0;
    const bool separator = n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
    if (c1 || separator) {
      const unsigned cp = c1 ? p[1] : 0x2000u | (p[2] == 0xA8 ? 0x28u : 0x29u);
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", cp);
      out += buffer;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  out += '"';
  return out;
}

// Checks the whole shape before converting, so a malformed text is reported as such even when one
// of its numbers is too large. In "1.20.3" the parts start at 0, 2 and 5, and the last ends at 6,
// the size; in "1.2.3-beta" it ends at 5 of 10, a mismatch.
Result<std::array<std::int64_t, 3>> parseVersion(std::string_view value) {
  auto mismatch = [&] { return Error::New("expected major.minor.patch, got " + Quote(value)); };
  std::array<std::string_view, 3> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t end = start;
    while (end < value.size() && isDigit(value[end])) ++end;
    const std::string_view digits = value.substr(start, end - start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return mismatch();
    parts[i] = digits;
    if (i < 2) {
      if (end >= value.size() || value[end] != '.') return mismatch();
      start = end + 1;
    } else if (end != value.size()) {
      return mismatch();
    }
  }
  std::array<std::int64_t, 3> numbers{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [ptr, ec] =
        std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), numbers[i]);
    // Each part is one or more digits by now, so from_chars can fail only on range:
    // 9223372036854775807 still fits, one more does not.
    if (ec == std::errc::result_out_of_range) {
      return Error::New("invalid numeric component: parsing " + Quote(parts[i]) +
                        ": value out of range");
    }
  }
  return numbers;
}

int compareVersion(const std::array<std::int64_t, 3>& left,
                   const std::array<std::int64_t, 3>& right) {
  // The first difference decides, and numbers are compared, not text: 1.10.0 against 1.9.3 gives
  // 1, since 10 > 9.
  for (std::size_t i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

Result<RemoteInfo> decodeUpdateInfo(std::string_view body) {
  std::size_t consumed = 0;
  Result<json::Value> first = json::ReadFirst(body, consumed);
  if (!first) return first.error();
  RemoteInfo info;
  const json::Value& value = first.value();
  if (value.IsObject()) {
    const json::Object& object = value.AsObject();
    // An Error tests true when there is one, a Result when it holds a value; hence the opposite
    // conditions.
    if (Error e = readString(object, "latestVersion", info.LatestVersion)) return e;
    if (Error e = readString(object, "downloadUrl", info.DownloadURL)) return e;
    if (Error e = readString(object, "releaseNoteUrl", info.ReleaseNoteURL)) return e;
  } else if (!value.IsNull()) {
    return Error::New("cannot read a " + std::string(kindName(value)) +
                      " as the update information");
  }
  std::string_view rest = body.substr(consumed);
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return info;
  // Parsing the rest only picks the error: `{} {}` gives "multiple JSON values", `{} x` the
  // reader's own.
  std::size_t ignored = 0;
  Result<json::Value> second = json::ReadFirst(rest, ignored);
  if (!second) return second.error();
  return Error::New("multiple JSON values");
}

Checker::Checker(std::string currentVersion, std::string updateInfoURL)
    : Checker(std::move(currentVersion), std::move(updateInfoURL), nullptr) {
  // Set in the body because the lambda needs `this` to hand over `abandoned_`.
  fetcher_ = [this](const std::string& url) { return HttpsGet(url, FetchLimits{}, &abandoned_); };
}

Checker::Checker(std::string currentVersion, std::string updateInfoURL, Fetcher fetcher)
    : currentVersion_(std::move(currentVersion)),
      updateInfoURL_(std::move(updateInfoURL)),
      fetcher_(std::move(fetcher)) {
  state_ = emptyState("idle");
}

// Reads only the constant `currentVersion_`, so it works with or without `mu_` held.
State Checker::emptyState(std::string status) const {
  State s;
  s.Status = std::move(status);
  s.CurrentVersion = currentVersion_;
  return s;
}

State Checker::GetState() const {
  std::shared_lock lock(mu_);
  return state_;
}

void Checker::Disable() {
  std::unique_lock lock(mu_);
  state_ = emptyState("disabled");
}

void Checker::Abandon() { abandoned_ = true; }

CheckResult Checker::Check() {
  std::promise<CheckResult> outcome;
  Check([&outcome](const CheckResult& result) { outcome.set_value(result); });
  // If this thread did the fetch, the callback has already run; if it joined another check, get
  // blocks until that thread calls it.
  return outcome.get_future().get();
}

void Checker::Check(CheckDone done) {
  {
    // Looking for a running check and registering a new one share one lock, so two callers cannot
    // both start a fetch.
    std::unique_lock lock(mu_);
    if (activeCheck_) {
      activeCheck_->waiting.push_back(std::move(done));
      return;
    }
    activeCheck_ = std::make_unique<CheckRun>();
    state_ = emptyState("checking");
  }
  Result<State> fetched = fetch();
  CheckResult result;
  std::unique_ptr<CheckRun> run;
  {
    // Storing the state and taking the waiters are one step: a caller is either in `run->waiting`
    // already or finds `activeCheck_` null and starts a new check. Otherwise one could join a list
    // that nobody reads any more.
    std::unique_lock lock(mu_);
    state_ = fetched ? fetched.value() : emptyState("error");
    result.error = fetched ? Error() : fetched.error();
    result.state = state_;
    run = std::move(activeCheck_);
  }
  result.ran = true;
  // Callbacks run without the lock, so one may call GetState or start another check without a
  // deadlock.
  done(result);
  result.ran = false;
  for (const CheckDone& waiting : run->waiting) waiting(result);
}

Result<State> Checker::fetch() {
  auto current = parseVersion(currentVersion_);
  if (!current) return Error::Wrap("current version is invalid", current.error());
  if (Error e = CheckRequestURL(updateInfoURL_)) return Error::Wrap("create update request", e);
  // Also covers a Fetcher given to the constructor, which does not receive the flag.
  if (abandoned_) return Error::New("fetch update info: abandoned");
  Result<FetchResponse> response = fetcher_(updateInfoURL_);
  if (!response) return Error::Wrap("fetch update info", response.error());
  const long status = response.value().status;
  if (status < 200 || status > 299) {
    return Error::New("fetch update info: HTTP status " + std::to_string(status));
  }
  Result<RemoteInfo> info = decodeUpdateInfo(response.value().body);
  if (!info) return Error::Wrap("decode update info", info.error());
  auto latest = parseVersion(info.value().LatestVersion);
  if (!latest) return Error::Wrap("latest version is invalid", latest.error());
  State s = emptyState("success");
  s.LatestVersion = info.value().LatestVersion;
  // An equal or older release is still a success, only with UpdateAvailable false.
  s.UpdateAvailable = compareVersion(latest.value(), current.value()) == 1;
  s.DownloadURL = info.value().DownloadURL;
  s.ReleaseNoteURL = info.value().ReleaseNoteURL;
  return s;
}

Result<std::string> Checker::DownloadURL() const {
  // One copy keeps status and URL from the same check. While a check runs the status is
  // "checking", so an earlier URL is not offered.
  const State s = GetState();
  if (s.Status != "success" || !s.UpdateAvailable) {
    return Error::New("download page is not available");
  }
  const auto parsed = boost::urls::parse_uri(s.DownloadURL);
  if (!parsed) return Error::New("download URL is invalid");
  const std::string scheme = text::ToLower(parsed->scheme());
  if ((scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) {
    return Error::New("download URL is invalid");
  }
  return s.DownloadURL;
}

}  // namespace tarv::update

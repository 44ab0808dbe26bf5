// The update checker: is a newer release published? It fetches the
// update-information document, compares its version with ours and keeps
// the outcome in a `State`.
//
// One Checker per process, shared by every request and the start-up check.
// At most one fetch runs at a time, on the thread of the caller that started
// it: a caller that finds one running joins it, holding no thread while it
// waits, and shares its outcome. The lock guards the state and the running
// check only, never the network exchange. Knows nothing of HTTP handlers,
// the hub or the console.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "update/https_fetch.h"
#include "util/error.h"

namespace tarv::update {

struct State {
  std::string Status;  // "idle", "disabled", "checking", "success" or "error"
  std::string CurrentVersion;
  std::string LatestVersion;
  bool UpdateAvailable = false;
  std::string DownloadURL;
  std::string ReleaseNoteURL;

  // The record {"status","currentVersion","latestVersion","updateAvailable",
  // "downloadUrl","releaseNoteUrl"}, members in this order.
  json::Value ToJSON() const;
  friend bool operator==(const State&, const State&) = default;
};

// How the checker reaches the network; tests put in their own.
using Fetcher = std::function<Result<FetchResponse>(const std::string& url)>;

struct CheckResult {
  bool ran = false;  // this call did the fetch; false when it waited for another
  Error error;
  State state;  // the state that the check left
};

// Receives the outcome of a check, once.
using CheckDone = std::function<void(const CheckResult&)>;

class Checker {
 public:
  // Status "idle"; fetches with HttpsGet (5 s, 10 redirects, 1 MiB).
  Checker(std::string currentVersion, std::string updateInfoURL);
  Checker(std::string currentVersion, std::string updateInfoURL, Fetcher fetcher);

  State GetState() const;
  // Status "disabled": the start-up check is switched off. Later checks run.
  void Disable();
  // Runs one check, or waits for the one in progress; the outcome is left
  // in the state and the error returned.
  CheckResult Check();
  // Runs one check on this thread and then calls `done`; or, while a check
  // runs, joins it and returns at once: `done` is then called on the thread
  // that runs the check, as soon as it ends, after the call that started it.
  void Check(CheckDone done);
  // The download URL of a known newer release, as stored, when it is an
  // http or https URL with a host. Fails with "download page is not
  // available" or "download URL is invalid".
  Result<std::string> DownloadURL() const;
  // Ends a fetch in progress at once (it fails), and every later one: for
  // the end of the process.
  void Abandon();
  bool Abandoned() const { return abandoned_; }

 private:
  // The check in progress: who else waits for it.
  struct CheckRun {
    std::vector<CheckDone> waiting;
  };

  State emptyState(std::string status) const;
  Result<State> fetch();

  mutable std::shared_mutex mu_;
  const std::string currentVersion_;
  const std::string updateInfoURL_;
  Fetcher fetcher_;
  std::atomic<bool> abandoned_{false};
  State state_;
  std::unique_ptr<CheckRun> activeCheck_;
};

// The three numbers of "major.minor.patch" (each "0" or without a leading
// zero, nothing around them). Fails with "expected major.minor.patch, got
// %q" or "invalid numeric component: ..." for a number beyond 64 bits.
Result<std::array<std::int64_t, 3>> parseVersion(std::string_view value);

// -1, 0 or 1 as `left` is older than, equal to or newer than `right`.
int compareVersion(const std::array<std::int64_t, 3>& left,
                   const std::array<std::int64_t, 3>& right);

struct RemoteInfo {
  std::string LatestVersion;
  std::string DownloadURL;
  std::string ReleaseNoteURL;
};

// The update-information document in `body`: exactly one JSON value (object
// or null), white space after it; members matched by name exactly, else
// without regard to case; a string member of another type fails.
Result<RemoteInfo> decodeUpdateInfo(std::string_view body);

// `text` as a double-quoted literal with backslash escapes.
std::string Quote(std::string_view text);

}  // namespace tarv::update

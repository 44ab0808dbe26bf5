// One GET over HTTPS (or HTTP): the update checker's only network access.
// libcurl on POSIX systems, loaded at the first request
// (https_fetch_curl.cpp); WinHTTP on Windows (https_fetch_windows.cpp).
//
// TLS checks the peer's certificate and host name against the system's
// certificate store; on POSIX systems SSL_CERT_FILE and SSL_CERT_DIR name
// another store, as they do for other tools there. Blocks the calling
// thread for at most the time limit. Callable from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "util/error.h"

namespace tarv::update {

struct FetchLimits {
  std::chrono::milliseconds timeLimit{5000};  // the whole exchange, redirects and body included
  long maxRedirects = 10;                     // followed only to http and https
  std::size_t maxBodyBytes = 1024 * 1024;     // the rest of a longer body is never read
};

struct FetchResponse {
  long status = 0;
  std::string body;  // read only for a status from 200 to 299
};

// Fails when `url` is not one that a request can be made for (the curl URL
// parser's text, e.g. "Bad scheme").
Error CheckRequestURL(const std::string& url);

// The final answer to a GET of `url`, after redirects. Fails with the
// client's text for a connection, TLS, time or redirect failure. When
// `abandon` becomes true the exchange ends at once with a failure.
Result<FetchResponse> HttpsGet(const std::string& url, const FetchLimits& limits,
                               const std::atomic<bool>* abandon = nullptr);

}  // namespace tarv::update

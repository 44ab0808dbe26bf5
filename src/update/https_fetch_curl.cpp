#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "update/https_fetch.h"

namespace tarv::update {

namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const FetchLimits* limits = nullptr;
  const std::atomic<bool>* abandon = nullptr;
  std::string body;
  bool cut = false;  // the body reached its limit and the rest was left unread
};

// Keeps the body up to its limit; a status outside 2xx is not read at all.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return CURL_WRITEFUNC_ERROR;
  const std::size_t room = t->limits->maxBodyBytes - t->body.size();
  if (n >= room) {
    t->body.append(data, room);
    t->cut = true;
    return CURL_WRITEFUNC_ERROR;  // ends the transfer: nothing more is read
  }
  t->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->abandon != nullptr && t->abandon->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

Error CheckRequestURL(const std::string& url) {
  initCurl();
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return Error::New("out of memory");
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Error::New(curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return Error::New("no scheme");
  }
  const std::string text(scheme);
  curl_free(scheme);
  if (text != "https" && text != "http")
    return Error::New("unsupported protocol scheme \"" + text + "\"");
  return {};
}

Result<FetchResponse> HttpsGet(const std::string& url, const FetchLimits& limits,
                               const std::atomic<bool>* abandon) {
  initCurl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error::New("cannot start the HTTP client");
  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.abandon = abandon;
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeLimit.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  }
#if defined(_WIN32)
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  FetchResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  const bool refusedStatus = response.status < 200 || response.status > 299;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (t.cut || refusedStatus))) {
    return Error::New(message[0] != '\0' ? message : curl_easy_strerror(rc));
  }
  if (!refusedStatus) response.body = std::move(t.body);
  return response;
}

}  // namespace tarv::update

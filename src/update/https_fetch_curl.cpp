/*
 * Performs a GET through a libcurl that is opened at run time, by way of a table of function
 * pointers. Both CheckRequestURL and HttpsGet get the table from curl(), so whichever comes first
 * loads the library, and each fails with the load error when there is none. HttpsGet gives every
 * request its own handle and a Transfer on its stack, which libcurl passes back to onBody and
 * onProgress. Those two can stop the exchange early, and HttpsGet then tells an intended stop from
 * a failure.
 */
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "update/https_fetch.h"

namespace tarv::update {

namespace {

// libcurl is loaded at the first request rather than at start: it brings
// some thirty libraries with it (TLS, compression, name lookup, Kerberos),
// which would otherwise make up most of the program's memory for an
// exchange that happens at start, or when asked, at most. Without it only
// the update check fails.
struct Curl {
  // decltype takes the signatures from the header without a link-time reference to the library.
  // Calls through easy_setopt bypass the header's type-checking macros, so numeric options must be
  // passed as `long` (1L, not 1).
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The library, loaded and set up once and kept for the rest of the run; or
// why it cannot be had.
Result<const Curl*> curl() {
  // A static local is initialised once, and threads that come meanwhile wait for it. A failure is
  // kept too: installing libcurl later helps only after a restart.
  static const Result<const Curl*> loaded = []() -> Result<const Curl*> {
    // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not
    // during a request.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      return Error::New(std::string("libcurl is not installed (") + (why ? why : "libcurl.so.4") +
                        ")");
    }
    // Static because the returned pointer outlives this lambda.
    static Curl c;
    const bool all = find(library, "curl_global_init", c.global_init) &&
                     find(library, "curl_easy_init", c.easy_init) &&
                     find(library, "curl_easy_setopt", c.easy_setopt) &&
                     find(library, "curl_easy_getinfo", c.easy_getinfo) &&
                     find(library, "curl_easy_perform", c.easy_perform) &&
                     find(library, "curl_easy_cleanup", c.easy_cleanup) &&
                     find(library, "curl_easy_strerror", c.easy_strerror) &&
                     find(library, "curl_free", c.free) && find(library, "curl_url", c.url) &&
                     find(library, "curl_url_set", c.url_set) &&
                     find(library, "curl_url_get", c.url_get) &&
                     find(library, "curl_url_cleanup", c.url_cleanup) &&
                     find(library, "curl_url_strerror", c.url_strerror);
    if (!all) return Error::New("libcurl is too old: it lacks the URL functions (7.62 or later)");
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return Error::New("libcurl cannot be set up");
    }
    return static_cast<const Curl*>(&c);
  }();
  return loaded;
}

// What the callbacks need of one request. The pointers are borrowed and must stay valid until
// easy_perform returns.
struct Transfer {
  const Curl* api = nullptr;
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
  t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return CURL_WRITEFUNC_ERROR;
  // Cannot wrap around: the transfer goes on only while the body is shorter than the limit. With a
  // limit of 1048576 and 1048000 bytes kept, `room` is 576, so a block of 16384 adds 576 and ends
  // the transfer. A body of exactly the limit is marked as cut too.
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
  // A nonzero result makes libcurl abort with an error other than CURLE_WRITE_ERROR, so HttpsGet
  // reports a failure.
  return t->abandon != nullptr && t->abandon->load() ? 1 : 0;
}

// The cleanup function is known only at run time, so the deleter carries the table; unique_ptr
// does not call it for a null handle.
struct CurlDeleter {
  const Curl* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct UrlDeleter {
  const Curl* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};

}  // namespace

Error CheckRequestURL(const std::string& url) {
  const auto loaded = curl();
  if (!loaded) return loaded.error();
  const Curl& api = *loaded.value();
  std::unique_ptr<CURLU, UrlDeleter> handle(api.url(), UrlDeleter{&api});
  if (!handle) return Error::New("out of memory");
  // Without flags libcurl does not guess a scheme, so a URL that lacks one is refused.
  const CURLUcode rc = api.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Error::New(api.url_strerror(rc));
  char* scheme = nullptr;
  if (api.url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return Error::New("no scheme");
  }
  // The text belongs to libcurl: it is copied, then released with libcurl's own free.
  const std::string text(scheme);
  api.free(scheme);
  if (text != "https" && text != "http")
    return Error::New("unsupported protocol scheme \"" + text + "\"");
  return {};
}

Result<FetchResponse> HttpsGet(const std::string& url, const FetchLimits& limits,
                               const std::atomic<bool>* abandon) {
  const auto loaded = curl();
  if (!loaded) return loaded.error();
  const Curl& api = *loaded.value();
  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init(), CurlDeleter{&api});
  if (!handle) return Error::New("cannot start the HTTP client");
  Transfer t;
  t.api = &api;
  t.curl = handle.get();
  t.limits = &limits;
  t.abandon = abandon;
  // Zeroed, so that an empty first character below means libcurl left no text. It must outlive
  // easy_perform, which writes to it.
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = handle.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which does not suit a program with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeLimit.count()));
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty variable counts as unset and leaves libcurl's default in place.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    api.easy_setopt(c, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    api.easy_setopt(c, CURLOPT_CAPATH, dir);
  }
#if defined(_WIN32)
  api.easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress reporting is off by default; without this line onProgress would not be called and
  // `abandon` would have no effect.
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = api.easy_perform(c);
  FetchResponse response;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  const bool refusedStatus = response.status < 200 || response.status > 299;
  // A write error is expected when onBody stopped the transfer itself. A 404 with a body ends that
  // way and is returned as an answer with status 404 and no body; a refused connection leaves
  // status 0 but another code, so it is an error. A timeout halfway through a 200 body fails as
  // well.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (t.cut || refusedStatus))) {
    return Error::New(message[0] != '\0' ? message : api.easy_strerror(rc));
  }
  if (!refusedStatus) response.body = std::move(t.body);
  return response;
}

}  // namespace tarv::update

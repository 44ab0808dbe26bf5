// The fetch on Windows, through WinHTTP: the system's own client, its
// certificate store and its proxy settings.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows_text.h"
#include "update/https_fetch.h"

namespace tarv::update {

namespace {

// The system's text for a WinHTTP or Windows error code.
std::string errorText(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text itself and store its address
  // here, which is why the address of the pointer is passed under a cast. The block belongs to
  // this function until LocalFree.
  wchar_t* buffer = nullptr;
  // WinHTTP's own codes have their texts in winhttp.dll's message table, other Windows codes in
  // the system's. The module handle passed below counts only in the first case.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = platform::Narrow(std::wstring_view(buffer, n));
    // System messages end in a line break, which would split the line of a log or an answer that
    // quotes them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // Text that is missing, or empty once trimmed, falls through to the fixed texts below, so the
  // caller gets a non-empty message for every code.
  if (!text.empty()) return text;
  // Where the system has no text for them (as under Wine): the usual ones.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS failure: the server's certificate was refused";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "TLS failure: the certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "TLS failure: the certificate is for another host name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "TLS failure: the certificate's authority is not trusted";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

// Owns one WinHTTP handle and closes it at the end of its scope. It cannot be copied, since two
// owners would close the same handle twice. Null is allowed and is not closed, so a failed open
// can be wrapped first and tested afterwards.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

struct Parts {
  std::wstring host;
  std::wstring path;  // with the query
  INTERNET_PORT port = 0;
  bool secure = false;
};

Result<Parts> crack(const std::string& url) {
  const std::wstring text = platform::Widen(url);
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  // A length of -1 with a null pointer asks for a pointer into `text` and the part's real length,
  // without a copy. The parts are not null-terminated, so they are copied below by pointer and
  // length while `text` is still alive.
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  components.dwSchemeLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &components)) {
    return Error::New(errorText(::GetLastError()));
  }
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) {
    return Error::New("unsupported protocol scheme");
  }
  Parts parts;
  parts.host.assign(components.lpszHostName, components.dwHostNameLength);
  parts.path.assign(components.lpszUrlPath, components.dwUrlPathLength);
  parts.path.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  if (parts.path.empty()) parts.path = L"/";
  parts.port = components.nPort;
  parts.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  if (parts.host.empty()) return Error::New("no host");
  return parts;
}

// The exchange itself, synchronous; its own time-outs end it eventually.
Result<FetchResponse> exchange(const Parts& parts, const FetchLimits& limits) {
  // The session, connection and request are declared in the order they depend on each other, so
  // every return closes them in reverse: request, connection, session.
  Handle session(::WinHttpOpen(L"TARV-Server", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.get() == nullptr) return Error::New(errorText(::GetLastError()));
  // The same limit goes to each of the four phases: resolving, connecting, sending and receiving.
  // Together they can therefore last longer than the limit, and HttpsGet keeps the overall
  // deadline itself.
  const int ms = static_cast<int>(limits.timeLimit.count());
  ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Handle connection(::WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
  if (connection.get() == nullptr) return Error::New(errorText(::GetLastError()));
  Handle request(::WinHttpOpenRequest(connection.get(), L"GET", parts.path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.get() == nullptr) return Error::New(errorText(::GetLastError()));
  // The option is read through a pointer to a DWORD with its size, hence the local variable. It
  // has to be set before the request is sent, because WinHTTP follows redirects by itself while it
  // receives the response.
  DWORD redirects = static_cast<DWORD>(limits.maxRedirects);
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return Error::New(errorText(::GetLastError()));
  }
  FetchResponse response;
  DWORD status = 0;
  // In: the size of the buffer. With the NUMBER flag the status arrives as a DWORD instead of as
  // text.
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return Error::New(errorText(::GetLastError()));
  }
  response.status = static_cast<long>(status);
  // A status outside 200 to 299 is a result, not an error: the caller gets the status with an
  // empty body.
  if (status < 200 || status > 299) return response;
  char buffer[16384];
  // Reads until the body ends or the limit is reached, and each read asks for no more than what is
  // left. With a limit of 20000 bytes the first read asks for 16384 and, if that was filled, the
  // next for 3616. A longer body is cut at the limit and still returned as a success.
  while (response.body.size() < limits.maxBodyBytes) {
    const DWORD want =
        static_cast<DWORD>((std::min)(sizeof buffer, limits.maxBodyBytes - response.body.size()));
    DWORD got = 0;
    if (!::WinHttpReadData(request.get(), buffer, want, &got)) {
      return Error::New(errorText(::GetLastError()));
    }
    // A successful read of zero bytes marks the end of the body.
    if (got == 0) break;
    response.body.append(buffer, got);
  }
  return response;
}

// What the exchange's thread hands over; shared, since the caller may have
// stopped waiting by the time it ends.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  // `mu` guards both `done` and `result`; `result` counts only once `done` is true. It starts as
  // an error because a Result has no empty state.
  bool done = false;
  Result<FetchResponse> result = Error::New("not finished");
};

}  // namespace

// Runs the same parsing as HttpsGet and sends nothing, so a URL refused here is refused there with
// the same text.
Error CheckRequestURL(const std::string& url) {
  auto parts = crack(url);
  return parts ? Error() : parts.error();
}

Result<FetchResponse> HttpsGet(const std::string& url, const FetchLimits& limits,
                               const std::atomic<bool>* abandon) {
  auto parts = crack(url);
  if (!parts) return parts.error();
  // WinHTTP's own time-outs apply per step, and a blocked call does not
  // always end when its handle is closed: the exchange runs on a thread of
  // its own, and the caller stops waiting for it at the overall limit.
  auto outcome = std::make_shared<Outcome>();
  // The thread holds its own share of `outcome` and its own copies of the parts and limits. It
  // touches nothing of the caller's, whose references may be gone by the time a detached exchange
  // ends.
  std::thread([outcome, parts = std::move(parts).value(), limits] {
    // Runs without the lock; holding it here would keep the caller from waking up at its deadline.
    Result<FetchResponse> result = exchange(parts, limits);
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(result);
    outcome->done = true;
    outcome->cv.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mu);
  // The steady clock keeps the deadline in place when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
  // Nothing signals the condition variable when `abandon` is set, so the wait is cut into slices
  // of at most 100 ms and the flag is looked at between them. With a limit of 250 ms the slices
  // end at about 100, 200 and 250 ms, and the last one returns the time-out error.
  while (!outcome->done && !(abandon != nullptr && abandon->load())) {
    if (outcome->cv.wait_until(lock, (std::min)(deadline, std::chrono::steady_clock::now() +
                                                              std::chrono::milliseconds(100))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return Error::New("the exchange took longer than " +
                        std::to_string(limits.timeLimit.count()) + " ms");
    }
  }
  // A finished exchange wins over a request to abandon it that came at the same moment.
  if (!outcome->done) return Error::New("the exchange was abandoned");
  return outcome->result;
}

}  // namespace tarv::update

// A small HTTPS server for the update tests, on loopback, with
// certificates from a test authority made at run time. Each answer comes
// from a function of the request target; the server counts requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarv::testing {

struct Reply {
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  Reply(int s = 200, std::string b = {}, HeaderList h = {}, std::size_t p = 0,
        std::chrono::milliseconds d = {})
      : status(s), body(std::move(b)), headers(std::move(h)), padding(p), delay(d) {}

  int status;
  std::string body;
  HeaderList headers;
  std::size_t padding;              // blanks sent after `body` (counted in the length)
  std::chrono::milliseconds delay;  // before the answer
};

// A test authority and the certificates it signs.
struct TestCertificates {
  enum class Kind { kGood, kWrongName, kExpired };
  // Makes a fresh authority; its certificate (PEM) is written to `caFile`.
  explicit TestCertificates(const std::filesystem::path& caFile);
  ~TestCertificates();
  // A server certificate and key (PEM) for "localhost" and 127.0.0.1, or
  // for another name, or expired yesterday.
  std::pair<std::string, std::string> Server(Kind kind) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HttpsServer {
 public:
  using Handler = std::function<Reply(const std::string& target)>;
  // Listens on 127.0.0.1:`port` with the given certificate and key (PEM).
  HttpsServer(int port, const std::pair<std::string, std::string>& certificate, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int requests() const { return requests_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> requests_{0};
};

}  // namespace tarv::testing

// Plain clients for the integration tests: HTTP over a fresh connection,
// raw bytes, and a WebSocket client. Synchronous; every read gives up after
// a few seconds, so that a server that does not answer fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarv::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The server's address for the clients that this thread makes from now on
// ("127.0.0.1" until set; "::1", or another device's view of the server);
// their Host is that address with the port.
void ConnectTo(std::string address);

struct HttpResult {
  int status = 0;
  HeaderList headers;  // in the order received
  std::string body;
  // The value of the first header of that name (any case), or "<none>".
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// One request on a connection of its own; the answer must be whole within `limit`.
HttpResult Fetch(int port, std::string_view method, std::string_view target,
                 const HeaderList& headers = {}, std::string_view body = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends `bytes` and returns everything the server sends until it closes the
// connection or `quiet` passes without a byte.
std::string Exchange(int port, std::string_view bytes,
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(3000));

// A connection that sends and receives raw bytes.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  void Send(std::string_view bytes);
  // Sends `bytes`; returns whether all of them went within `limit`: false
  // when the server has closed the connection, or stopped reading.
  bool SendWithin(std::string_view bytes, std::chrono::milliseconds limit);
  // What arrives until `quiet` passes without a byte or the server closes.
  std::string Receive(std::chrono::milliseconds quiet);
  // Whether a Receive saw the connection end.
  bool Ended() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a TCP connection to the port is accepted.
bool CanConnect(int port);

class WsClient {
 public:
  // Opens the connection to `target` and completes the handshake; throws on
  // refusal. Pings are answered while a read waits.
  WsClient(int port, const HeaderList& headers = {}, std::string_view target = "/ws");
  ~WsClient();
  WsClient(WsClient&&) noexcept;

  // The next whole message; throws when none comes in time or the
  // connection ends.
  std::string Read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the connection ended (the next read fails) within `limit`;
  // messages before the end are skipped.
  bool EndsWithin(std::chrono::milliseconds limit);
  void Write(std::string_view text);
  // Sends a ping. Its pong is seen by a later read: LastPong.
  void Ping(std::string_view payload);
  std::string LastPong() const;
  // How many pings the server has sent that reads have seen.
  int PingsSeen() const;
  // Sends a close frame with `code` and returns the code of the answer.
  int Close(int code);
  // The close code that the server sent, after a read has failed.
  int ServerCloseCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarv::testing

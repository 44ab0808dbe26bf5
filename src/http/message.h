// Our HTTP request and response: what handlers see of the transport.
//
// Plain values, made and read on one thread at a time. Nothing here knows
// the socket; the server (server.h) fills a Request, runs the handler and
// writes the Response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tarv::platform {
class ReadOnlyFile;
}

namespace tarv::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first field's value, or nullptr.
  const std::string* Get(std::string_view name) const;
  // Whether any field of that name lists `token` (comma-separated, case-insensitive).
  bool HasToken(std::string_view name, std::string_view token) const;

  using Field = std::pair<std::string, std::string>;
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Whether `s` begins with `prefix`, ASCII letters compared without case.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
// `s` without the spaces and tabs at either end (a header value's optional
// whitespace).
std::string_view TrimOWS(std::string_view s);

struct Request {
  std::string method;   // as sent, case kept
  std::string target;   // the request target as sent
  std::string path;     // the target's path, percent-decoded
  std::string rawPath;  // the target's path as sent (escaped)
  std::string query;    // after '?', without it; empty when none
  Headers headers;
  std::string body;
  unsigned version = 11;  // 10 or 11
  // The connection's two ends as IP address texts ("192.168.1.20", "::1";
  // an IPv4 client of a dual-stack socket in its IPv4 form); empty when
  // unknown. Equal ends mean that the client runs on this machine.
  std::string remoteAddress;
  std::string localAddress;
};

// What a connection becomes after a WebSocket upgrade: the server hands the
// open connection to `open` and, once it has ended, calls `closed`; in
// between, `pong` (when set) with the data of each pong the client sends,
// and `text` (when set) with each whole text message, at most the server's
// client message size (ServerOptions::maxClientMessageBytes), its bytes as
// sent. Both are called on the connection's own strand, one at a time, and
// must not block. Without `text`, the client's messages are dropped unread.
class WebSocketPeer;
struct WebSocketUpgrade {
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> open;
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> closed;
  std::function<void(const std::shared_ptr<WebSocketPeer>&, std::string_view)> pong;
  std::function<void(const std::shared_ptr<WebSocketPeer>&, std::string_view)> text;
};

// A body that the server sends piece by piece, so that a file is never held
// whole in memory. The server calls Read from one thread at a time, on
// threads where blocking is harmless.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes: what Read gives in all.
  virtual std::uint64_t Size() const = 0;
  // Fills `data` with the next bytes of the body, at most `size`, and
  // returns how many; fails when the bytes cannot be had (a file cut short
  // since the answer began).
  virtual Result<std::size_t> Read(char* data, std::size_t size) = 0;

  // When the whole body is one stretch of one file: that stretch, which the
  // server may then send straight from the file instead of calling Read.
  struct FileStretch {
    const platform::ReadOnlyFile* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  virtual FileStretch WholeFile() const { return {}; }
};

struct Response;

// Where a request's body goes as it arrives, instead of Request::body, for
// a route that streams it (Router::HandleStreamed): an upload is never held
// whole in memory. The server calls Write for each piece and then End, one
// call at a time, on threads where blocking is harmless. A sink destroyed
// without End (the client went or ran out of time) throws away what it took.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece of the body. Returns false to take no more: the
  // server then reads no more of it, calls End, and closes the connection
  // after the answer.
  virtual bool Write(std::string_view piece) = 0;
  // The body has ended, whole or refused by Write: fills the answer.
  virtual void End(Response& w) = 0;
};

// Opens the sink for a streamed request once its head is admitted, before
// any of its body is read, on a thread where blocking is harmless. Returns
// nullptr when the request is answered on its head: `w` then holds the
// answer (a refusal), and its body is not read.
using BodyOpener = std::function<std::unique_ptr<BodySink>(const Request&, Response&)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this text instead of `body`: one made once and
  // sent by many responses, never copied. Any thread may read it meanwhile.
  std::shared_ptr<const std::string> sharedBody;
  // When set, the body comes from here instead of `body` or `sharedBody`.
  std::shared_ptr<BodySource> source;
  // Set by a handler that accepts a WebSocket upgrade; the server then
  // answers 101 and hands the connection over.
  std::shared_ptr<const WebSocketUpgrade> upgrade;
};

using Handler = std::function<void(const Request&, Response&)>;

// Ends an answer that a LaterHandler gives; see there.
using Done = std::function<void()>;
// A handler that may answer later, holding no thread while it waits: it
// fills the response and then calls `done`, once, from any thread, and may
// return before that. The request and the response stay alive, untouched by
// the server, until `done`. A handler that throws must not have passed
// `done` on; the server then answers 500 itself.
using LaterHandler = std::function<void(const Request&, Response&, Done done)>;

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

// `s` with the characters that markup gives a meaning ("<", ">", "&", the
// quotes) written as character references.
std::string HTMLEscape(std::string_view s);
// Appends HTMLEscape(s) to `out`.
void AppendHTMLEscaped(std::string& out, std::string_view s);

// The plain-text error form: "Content-Type" "text/plain; charset=utf-8",
// "X-Content-Type-Options" "nosniff", no "Content-Length" of an earlier
// answer, `status`, and `message` with a line feed as the body. Headers set
// before stay.
void WriteError(Response& w, std::string_view message, int status);

// Whether `r` uses `method`; otherwise answers 405 "Method Not Allowed" with
// an "Allow" header that names `method`.
bool AllowOnly(const Request& r, Response& w, std::string_view method);

// A redirect to `location` with `status`. GET and HEAD get a short HTML
// body with a link, as browsers expect; other methods none.
void Redirect(const Request& r, Response& w, std::string_view location, int status);

}  // namespace tarv::http

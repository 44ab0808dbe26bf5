#include "http/response_writer.h"

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "http/coroutine.h"
#include "platform/clock.h"

namespace tarv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The Date header's value for now, made once a second per thread.
const std::string& httpDate() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    const std::tm tm = platform::UtcTime(now);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    text = buffer;
  }
  return text;
}

// The body's text, when it is not streamed from a source.
std::string_view bodyText(const Response& w) {
  return w.sharedBody ? std::string_view(*w.sharedBody) : std::string_view(w.body);
}

std::uint64_t bodySize(const Response& w) {
  return w.source ? w.source->Size() : bodyText(w).size();
}

// A header value may not break the head: line breaks become blanks.
void appendValue(std::string& head, std::string_view value) {
  const std::size_t start = head.size();
  head += value;
  if (std::memchr(value.data(), '\r', value.size()) == nullptr &&
      std::memchr(value.data(), '\n', value.size()) == nullptr) {
    return;
  }
  std::replace_if(
      head.begin() + static_cast<std::ptrdiff_t>(start), head.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

// Appends `value` in decimal.
template <typename Number>
void appendNumber(std::string& head, Number value) {
  char digits[20];
  head.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The buffers that Pieces give back, for the next ones.
constexpr std::size_t kMaxSpare = 16;
std::mutex spareMu;
std::vector<std::unique_ptr<char[]>> spare;

std::unique_ptr<char[]> takeBuffer() {
  {
    std::lock_guard lock(spareMu);
    if (!spare.empty()) {
      auto buffer = std::move(spare.back());
      spare.pop_back();
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<char[]>(kPieceBytes);
}

// Writes the head and a streamed body whose first piece is in `piece`; the
// later pieces are read on the pool. Fails when the body cannot be sent
// whole: the connection must then close, since its length is promised.
asio::awaitable<bool> writeStreamed(tcp::socket& stream, const std::string& head,
                                    BodySource& source, Piece& piece, asio::thread_pool& pool) {
  std::uint64_t left = source.Size() - piece.size();
  const std::array<asio::const_buffer, 2> first{asio::buffer(head), piece.bytes()};
  auto [ec, n] = co_await asio::async_write(stream, first, kAwait);
  if (ec) co_return false;
  while (left > 0) {
    bool ok = false;
    co_await RunOn(pool, [&] { ok = piece.Read(source, left); });
    if (!ok) co_return false;
    left -= piece.size();
    auto [writeError, written] = co_await asio::async_write(stream, piece.bytes(), kAwait);
    if (writeError) co_return false;
  }
  co_return true;
}

}  // namespace

bool HasBody(int status) { return status >= 200 && status != 204 && status != 304; }

bool StreamsBody(const Request& request, const Response& response) {
  return response.source && request.method != "HEAD" && HasBody(response.status);
}

void SerializeHead(const Response& w, bool close, std::string& head) {
  // Room for all of it at once: the fields, and at most this much besides.
  std::size_t size = 160;
  for (const auto& [name, value] : w.headers) size += name.size() + value.size() + 4;
  head.clear();
  head.reserve(size);
  head += "HTTP/1.1 ";
  appendNumber(head, w.status);
  head += ' ';
  head += StatusText(w.status);
  head += "\r\n";
  for (const auto& [name, value] : w.headers) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection")) continue;
    head += name;
    head += ": ";
    appendValue(head, value);
    head += "\r\n";
  }
  if (HasBody(w.status)) {
    head += "Content-Length: ";
    appendNumber(head, bodySize(w));
    head += "\r\n";
  }
  head += "Date: ";
  head += httpDate();
  head += "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
}

std::string SerializeHead(const Response& w, bool close) {
  std::string head;
  SerializeHead(w, close, head);
  return head;
}

Piece::~Piece() {
  if (!buffer_) return;
  std::lock_guard lock(spareMu);
  if (spare.size() < kMaxSpare) spare.push_back(std::move(buffer_));
}

bool Piece::Read(BodySource& source, std::uint64_t left) {
  if (!buffer_) buffer_ = takeBuffer();
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes));
  Result<std::size_t> got = source.Read(buffer_.get(), want);
  size_ = got ? got.value() : 0;
  return size_ > 0;
}

asio::awaitable<bool> WriteAnswer(tcp::socket& stream, const Request& request,
                                  const Response& response, bool close, std::string& head,
                                  Piece& piece, asio::thread_pool& pool) {
  // Not a coroutine itself: the caller awaits the writer's own.
  if (StreamsBody(request, response)) {
    SerializeHead(response, close, head);
    return writeStreamed(stream, head, *response.source, piece, pool);
  }
  return WriteWhole(stream, request, response, close, head);
}

asio::awaitable<bool> WriteWhole(tcp::socket& stream, const Request& request,
                                 const Response& response, bool close, std::string& head) {
  SerializeHead(response, close, head);
  const bool sendBody = request.method != "HEAD" && HasBody(response.status);
  const std::string_view body = bodyText(response);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                            asio::buffer(body.data(), sendBody ? body.size() : 0)};
  if (stream.non_blocking()) {
    // What the socket takes now is written now: an answer that fits, as
    // most do, makes no trip through the I/O loop.
    boost::system::error_code ec;
    std::size_t sent = stream.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    for (asio::const_buffer& buffer : buffers) {
      const std::size_t taken = std::min(sent, buffer.size());
      buffer += taken;
      sent -= taken;
    }
    if (asio::buffer_size(buffers) == 0) co_return true;
  }
  auto [sendError, written] = co_await asio::async_write(stream, buffers, kAwait);
  co_return !sendError;
}

asio::awaitable<void> WriteErrorAnswer(tcp::socket& stream, int status) {
  Response w;
  WriteError(w, std::string(StatusText(status)), status);
  const std::string head = SerializeHead(w, true);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(w.body)};
  co_await asio::async_write(stream, buffers, kAwait);
}

asio::awaitable<bool> SendContinue(tcp::socket& stream, const Request& request) {
  if (request.version < 11) co_return true;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kAwait);
  co_return !ec;
}

}  // namespace tarv::http

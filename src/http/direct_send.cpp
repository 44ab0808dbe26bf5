/*
 * Sends a file as a response's body straight to the socket, behind the serialized head. Start
 * decides whether an answer can go this way and, where the platform has a send-file call, writes
 * at once what the socket takes; FinishDirect sends whatever is left. Progress is kept in the
 * DirectSend (`headSent`, `left`), so each step resumes where the last one stopped.
 */
#include "http/direct_send.h"

#include <algorithm>
#include <boost/system/error_code.hpp>

#include "http/coroutine.h"
#include "http/response_writer.h"
#include "platform/send_file.h"

#if defined(_WIN32)
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <string_view>
#endif

namespace tarv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

#if defined(_WIN32)
// Sends what `direct` holds with TransmitFile, a stretch of at most
// kMaxTransmitBytes at a time; the coroutine waits on the I/O completion
// port, holding no thread. False when the connection broke or the file sent
// less than was promised.
asio::awaitable<bool> transmitFile(tcp::socket& socket, DirectSend& direct) {
  while (!direct.done()) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(direct.left.length, platform::kMaxTransmitBytes));
    // Only the first stretch carries the head: `headSent` then equals its size, and later views
    // are empty.
    const std::string_view head = std::string_view(direct.head).substr(direct.headSent);
    auto [ec, sent] = co_await asio::async_initiate<decltype(kAwait),
                                                    void(boost::system::error_code, std::size_t)>(
        [&](auto handler) {
          asio::windows::overlapped_ptr overlapped(socket.get_executor(), std::move(handler));
          const unsigned long code = platform::StartTransmitFile(
              static_cast<std::intptr_t>(socket.native_handle()), *direct.left.file,
              direct.left.offset, length, head, overlapped.get());
          // A nonzero code means no completion will arrive, so the handler is completed here with
          // the error. Otherwise the completion port owns the operation, and release() keeps the
          // destructor from freeing it while in use.
          if (code != 0) {
            overlapped.complete(boost::system::error_code(static_cast<int>(code),
                                                          asio::error::get_system_category()),
                                0);
          } else {
            overlapped.release();
          }
        },
        kAwait);
    // A 200-byte head with a 1000-byte stretch must report 1200; anything less leaves the client
    // short of the promised length.
    if (ec || sent != head.size() + length) co_return false;
    direct.headSent = direct.head.size();
    direct.left.offset += length;
    direct.left.length -= length;
  }
  co_return true;
}
#endif

}  // namespace

bool DirectSend::Start(const Response& response, bool shuttingDown) {
  const BodySource::FileStretch stretch =
      platform::kCanSendFile || (platform::kCanTransmitFile && platform::TransmitFileUnlimited())
          ? response.source->WholeFile()
          : BodySource::FileStretch{};
  // Nothing is written or set yet, so the caller can still answer the usual way.
  if (stretch.file == nullptr) return false;
  started = true;
  close = !keepAlive || shuttingDown;
  head = SerializeHead(response, close);
  left = stretch;
  if constexpr (platform::kCanSendFile) pump();
  return true;
}

void DirectSend::pump() {
  while (!failed && headSent < head.size()) {
    const auto r =
        platform::SendSome(socket, head.data() + headSent, head.size() - headSent, left.length > 0);
    // A full socket ends the call with the counts kept: after 120 of 300 head bytes, the next pump
    // starts at byte 120.
    if (r.wouldBlock) return;
    failed = r.failed;
    headSent += r.sent;
  }
  while (!failed && left.length > 0) {
    const auto r = platform::SendFileSome(socket, *left.file, left.offset, left.length);
    if (r.wouldBlock) return;
    failed = r.failed;
    left.offset += r.sent;
    left.length -= r.sent;
  }
}

asio::awaitable<bool> FinishDirect(tcp::socket& stream, DirectSend& direct,
                                   asio::thread_pool& pool) {
#if defined(_WIN32)
  if constexpr (platform::kCanTransmitFile) co_return co_await transmitFile(stream, direct);
#endif
  while (!direct.failed && !direct.done()) {
    auto [ec] = co_await stream.async_wait(tcp::socket::wait_write, kAwait);
    if (ec) co_return false;
    // Reading the file may block on the disk, so it runs off the I/O thread. This coroutine stays
    // suspended meanwhile, so `direct` has one user at a time.
    co_await RunOn(pool, [&direct] { direct.pump(); });
  }
  co_return !direct.failed;
}

}  // namespace tarv::http

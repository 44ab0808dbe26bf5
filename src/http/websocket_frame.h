// WebSocket frames on the server's side of a connection (RFC 6455, section
// 5): building the frames the server sends, and reading those a client
// sends. No I/O here; the session feeds the reader what its socket gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::http::ws {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Close statuses the server itself sends.
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kMessageTooBig = 1009;

// One whole unfragmented frame carrying `payload`; a server's frames are
// not masked, so one frame serves every client it goes to.
std::string Frame(Opcode opcode, std::string_view payload);

// A close frame: empty when `status` is 0, else the status alone.
std::string CloseFrame(std::uint16_t status);

// Reads the frames a client sends. Data messages are checked and counted
// against the size limit; a control frame's payload is unmasked and handed
// over, and so is each whole text message when the reader keeps text.
// Binary messages, and text that is not kept, are skipped.
class FrameReader {
 public:
  struct Event {
    enum class Kind { kNone, kPing, kPong, kClose, kError, kText };
    Kind kind = Kind::kNone;
    // kPing, kPong: the payload. kClose: the reason text. kText: the
    // message's bytes as the client sent them, its fragments joined.
    std::string payload;
    // kClose: the client's status, 0 when it sent none. kError: the status
    // of the close frame that answers the fault.
    std::uint16_t status = 0;

    bool operator==(const Event&) const = default;
  };

  // With `keepText`, text messages are handed over; they never hold more
  // than `maxMessageBytes`.
  explicit FrameReader(std::size_t maxMessageBytes, bool keepText = false)
      : maxMessageBytes_(maxMessageBytes), keepText_(keepText) {}

  // Reads from `data` up to the end of the next control frame, kept text
  // message or the first fault, whichever comes first, and returns how many
  // bytes it took. When it stops at one, `event` says what it was; otherwise
  // its kind is kNone and every byte was taken. After a fault or a close
  // frame the reader takes nothing more.
  std::size_t Read(std::string_view data, Event& event);

 private:
  bool header(Event& event);
  std::size_t headerSize() const;

  const std::size_t maxMessageBytes_;
  const bool keepText_;
  std::array<unsigned char, 14> header_{};
  std::size_t headerHave_ = 0;
  Opcode opcode_ = Opcode::kContinuation;
  std::array<unsigned char, 4> mask_{};
  std::uint64_t payloadLeft_ = 0;
  std::uint64_t payloadRead_ = 0;  // of the frame being read
  bool fin_ = false;
  bool inPayload_ = false;
  std::string control_;  // the payload of the control frame being read
  bool inMessage_ = false;
  bool keepingMessage_ = false;  // the message being read is text that is kept
  std::string text_;             // what it holds so far
  std::uint64_t messageBytes_ = 0;
  bool done_ = false;
};

}  // namespace tarv::http::ws

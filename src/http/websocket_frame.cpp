/*
 * Builds the server's frames as strings and takes a client's frames apart with a state machine
 * that can pause at any byte. Read gathers a header until headerSize finds it whole, has header()
 * check it and set up the payload counters, then unmasks or skips payload until none is left. What
 * is half read stays in the members, so one reader must get one connection's bytes in order. After
 * an event the caller passes the bytes not yet taken to Read again.
 */
#include "http/websocket_frame.h"

#include <algorithm>

#include "json/utf8.h"

namespace tarv::http::ws {

namespace {

bool isControl(Opcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

bool knownOpcode(std::uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

// The statuses a client may put in a close frame.
bool validCloseStatus(std::uint16_t status) {
  // Refuses 1004 to 1006 and 1015 to 2999, as well as anything below 1000 or above 4999.
  return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) ||
         (status >= 3000 && status <= 4999);
}

bool validUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t n = json::utf8::SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string Frame(Opcode opcode, std::string_view payload) {
  std::string frame;
  const std::uint64_t size = payload.size();
  frame.reserve(10 + payload.size());
  frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  // The length takes the shortest of three forms, high byte first: 5 is the byte 5; 300 is 126, 1,
  // 44; 65536 is 127 and then eight bytes.
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string CloseFrame(std::uint16_t status) {
  if (status == 0) return Frame(Opcode::kClose, {});
  const char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  return Frame(Opcode::kClose, std::string_view(payload, 2));
}

// Reads header_[1], so the first two bytes must be in before the result means anything. The
// largest result, 2 + 8 + 4 = 14, is the size of header_.
std::size_t FrameReader::headerSize() const {
  std::size_t size = 2;
  const unsigned length = header_[1] & 0x7F;
  if (length == 126) size += 2;
  if (length == 127) size += 8;
  if (header_[1] & 0x80) size += 4;
  return size;
}

bool FrameReader::header(Event& event) {
  auto fail = [&](std::uint16_t status) {
    event.kind = Event::Kind::kError;
    event.status = status;
    return false;
  };
  const bool fin = header_[0] & 0x80;
  const std::uint8_t opcode = header_[0] & 0x0F;
  if ((header_[0] & 0x70) != 0 || !knownOpcode(opcode)) return fail(kProtocolError);
  if (!(header_[1] & 0x80)) return fail(kProtocolError);  // a client's frames are masked

  std::uint64_t length = header_[1] & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    length = (std::uint64_t{header_[2]} << 8) | header_[3];
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | header_[i];
    if (length >> 63) return fail(kProtocolError);
    at = 10;
  }
  std::copy_n(header_.begin() + at, 4, mask_.begin());

  opcode_ = static_cast<Opcode>(opcode);
  if (isControl(opcode_)) {
    // A control frame leaves the message state alone, so a ping between two fragments does not
    // disturb the message around it.
    if (!fin || length > 125) return fail(kProtocolError);
  } else {
    // A message is a text or binary frame and the continuations after it.
    if ((opcode_ == Opcode::kContinuation) != inMessage_) return fail(kProtocolError);
    if (opcode_ != Opcode::kContinuation) {
      messageBytes_ = 0;
      keepingMessage_ = keepText_ && opcode_ == Opcode::kText;
      text_.clear();
    }
    // Subtracting keeps a huge length from wrapping the sum, and messageBytes_ never exceeds the
    // limit. With a limit of 100 and 60 bytes counted, a fragment of 40 passes and one of 41
    // fails, before any of its payload is read.
    if (length > maxMessageBytes_ - messageBytes_) return fail(kMessageTooBig);
    messageBytes_ += length;
    inMessage_ = !fin;
  }
  fin_ = fin;
  payloadLeft_ = length;
  payloadRead_ = 0;
  inPayload_ = true;
  headerHave_ = 0;
  control_.clear();
  return true;
}

std::size_t FrameReader::Read(std::string_view data, Event& event) {
  event = {};
  std::size_t used = 0;
  while (!done_ && used < data.size()) {
    if (!inPayload_) {
      header_[headerHave_++] = static_cast<unsigned char>(data[used++]);
      // The test for two bytes comes first because header_[1] still holds the previous frame's
      // byte until then.
      if (headerHave_ < 2 || headerHave_ < headerSize()) continue;
      if (!header(event)) {
        done_ = true;
        return used;
      }
    } else {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, data.size() - used));
      const bool control = isControl(opcode_);
      if (control || keepingMessage_) {
        std::string& into = control ? control_ : text_;
        // The mask position runs on from payloadRead_, since a payload may be split over calls:
        // after 5 bytes, the next one uses mask_[1].
        for (std::size_t i = 0; i < take; ++i) {
          into += static_cast<char>(data[used + i] ^ mask_[(payloadRead_ + i) % 4]);
        }
      }
      used += take;
      payloadLeft_ -= take;
      payloadRead_ += take;
    }
    // A frame with an empty payload passes here right after its header, without waiting for
    // another byte.
    if (payloadLeft_ != 0 || !inPayload_) continue;

    // A whole frame: control is reported, and a kept text message once its
    // last fragment is in; other data is dropped.
    inPayload_ = false;
    if (!isControl(opcode_)) {
      if (!fin_ || !keepingMessage_) continue;
      keepingMessage_ = false;
      event.kind = Event::Kind::kText;
      event.payload = std::move(text_);
      // A moved-from string has no promised content, so it is emptied before reuse.
      text_.clear();
      return used;
    }
    if (opcode_ == Opcode::kClose) {
      done_ = true;
      // A status takes two bytes, so a single byte is a fault; an empty payload is a valid close
      // and leaves the status 0.
      if (control_.size() == 1) {
        event.kind = Event::Kind::kError;
        event.status = kProtocolError;
        return used;
      }
      if (control_.size() >= 2) {
        const auto status =
            static_cast<std::uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                       static_cast<unsigned char>(control_[1]));
        const std::string_view reason = std::string_view(control_).substr(2);
        if (!validCloseStatus(status) || !validUtf8(reason)) {
          event.kind = Event::Kind::kError;
          event.status = kProtocolError;
          return used;
        }
        event.status = status;
        event.payload = reason;
      }
      event.kind = Event::Kind::kClose;
      return used;
    }
    event.kind = opcode_ == Opcode::kPing ? Event::Kind::kPing : Event::Kind::kPong;
    event.payload = std::move(control_);
    control_.clear();
    return used;
  }
  return used;
}

}  // namespace tarv::http::ws

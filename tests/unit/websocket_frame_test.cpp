/*
 * Tests three stages of WebSocket traffic: building server frames, reading client frames, and
 * sending bytes to many sockets at once. Client bytes are built by clientFrame and closePayload,
 * then readAll feeds them to a FrameReader in pieces of a chosen size and collects the events.
 * Running the same bytes with several piece sizes shows that the reader keeps its place between
 * calls. The socket test needs socketpair, so it is left out on Windows.
 */
#include "http/websocket_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>

#include "platform/batch_send.h"
#endif

namespace tarv::http::ws {
namespace {

using Kind = FrameReader::Event::Kind;

// A frame as a client sends it: masked with "abcd". `lengthBytes` forces
// the 2- or 8-byte length form.
std::string clientFrame(std::uint8_t first, std::string_view payload, int lengthBytes = 0,
                        bool masked = true) {
  // The first byte holds the final-fragment bit and the opcode: 0x01 opens a text message that
  // continues, 0x00 continues it, 0x80 ends it, and 0x81 is a whole text message.
  std::string frame(1, static_cast<char>(first));
  const std::uint64_t size = payload.size();
  const char maskBit = masked ? '\x80' : '\0';
  if (lengthBytes == 0 && size < 126) {
    frame += static_cast<char>(maskBit | static_cast<char>(size));
  } else if (lengthBytes == 2 || (lengthBytes == 0 && size < 65536)) {
    // 126 announces a two-byte length, high byte first: 1000 becomes 03 E8. Forcing this form on a
    // size above 65535 would lose its upper bits.
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  const std::string mask = "abcd";
  if (masked) frame += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The mask restarts at "a" for each frame and repeats every four bytes, so a reader fed in
    // pieces must remember its position in the payload.
    frame += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  }
  return frame;
}

std::string closePayload(std::uint16_t status, std::string_view reason = "") {
  // The braces make a string of exactly these two bytes; parentheses would mean a count and a fill
  // character. Status 1000 gives 03 E8.
  return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)} +
         std::string(reason);
}

// Everything the reader reports for `bytes`, fed in pieces of `piece`.
std::vector<FrameReader::Event> readAll(const std::string& bytes, std::size_t piece = 1 << 20,
                                        std::size_t limit = 1000, bool keepText = false) {
  FrameReader reader(limit, keepText);
  std::vector<FrameReader::Event> events;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view data = std::string_view(bytes).substr(at, piece);
    // Read may consume only part of the data, and reports at most one event per call, so the rest
    // is offered again. The event is stored before the zero check, so one that comes with nothing
    // consumed is still kept. A piece of 0 would never advance the outer loop.
    while (!data.empty()) {
      FrameReader::Event event;
      const std::size_t used = reader.Read(data, event);
      data.remove_prefix(used);
      if (event.kind != Kind::kNone) events.push_back(event);
      if (used == 0) return events;  // the reader has stopped
    }
  }
  return events;
}

TEST(WebSocketFrame, ServerFramesAreUnmaskedWithTheShortestLength) {
  // Expected strings with zero bytes need an explicit length, or they would end at the first one.
  // The sizes 126 and 65536 are the smallest that need the two-byte and eight-byte forms.
  EXPECT_EQ(Frame(Opcode::kText, "hi"), std::string("\x81\x02hi", 4));
  EXPECT_EQ(Frame(Opcode::kPong, ""), std::string("\x8A\x00", 2));
  const std::string medium(126, 'x');
  EXPECT_EQ(Frame(Opcode::kText, medium), std::string("\x81\x7E\x00\x7E", 4) + medium);
  const std::string large(65536, 'y');
  EXPECT_EQ(Frame(Opcode::kText, large),
            std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10) + large);
  EXPECT_EQ(CloseFrame(1009), std::string("\x88\x02\x03\xF1", 4));
  // Status 0 stands for no status, so the close frame has an empty payload.
  EXPECT_EQ(CloseFrame(0), std::string("\x88\x00", 2));
}

TEST(WebSocketFrame, ReaderReportsControlFramesAndDropsData) {
  // A text message in three fragments with a ping between them, a pong,
  // then a close: read whole and byte by byte alike.
  const std::string bytes = clientFrame(0x01, "frag") + clientFrame(0x89, "are you there") +
                            clientFrame(0x00, "ment") + clientFrame(0x80, "ed") +
                            clientFrame(0x82, std::string(300, '\0'), 8) + clientFrame(0x8A, "") +
                            clientFrame(0x88, closePayload(1000, "bye"));
  // Seven frames give three events, as text and binary data are dropped here. The 300-byte binary
  // frame uses the eight-byte length although two would do, and the reader accepts it.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
    const auto events = readAll(bytes, piece);
    ASSERT_EQ(events.size(), 3u) << "pieces of " << piece;
    EXPECT_EQ(events[0].kind, Kind::kPing);
    EXPECT_EQ(events[0].payload, "are you there");
    EXPECT_EQ(events[1].kind, Kind::kPong);
    EXPECT_EQ(events[2].kind, Kind::kClose);
    EXPECT_EQ(events[2].status, 1000);
    EXPECT_EQ(events[2].payload, "bye");
  }
  const auto empty = readAll(clientFrame(0x88, ""));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].kind, Kind::kClose);
  EXPECT_EQ(empty[0].status, 0);
}

TEST(WebSocketFrame, ReaderHandsOverWholeTextMessagesWhenItKeepsText) {
  // Fragments unmasked and joined around a ping, an empty message, and a
  // binary message that is still dropped; at the size limit exactly.
  const std::string full(1000, 'z');
  const std::string bytes = clientFrame(0x01, "frag") + clientFrame(0x89, "ping") +
                            clientFrame(0x00, "ment") + clientFrame(0x80, "ed") +
                            clientFrame(0x81, "") + clientFrame(0x82, "binary") +
                            clientFrame(0x81, full, 2) + clientFrame(0x88, "");
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, bytes.size()}) {
    SCOPED_TRACE(piece);
    const auto events = readAll(bytes, piece, 1000, true);
    // The ping comes first because the text is reported only when its last fragment ends. The
    // 1000-byte message passes after "fragmented", so the limit applies to each message, not to
    // the connection.
    const std::vector<FrameReader::Event> expected = {
        {Kind::kPing, "ping", 0}, {Kind::kText, "fragmented", 0}, {Kind::kText, "", 0},
        {Kind::kText, full, 0},   {Kind::kClose, "", 0},
    };
    EXPECT_EQ(events, expected);
  }
}

TEST(WebSocketFrame, ReaderStopsAtTheFirstFaultWithItsStatus) {
  // In the bare headers, 0xFF is the mask bit plus 127, followed by an eight-byte length; the
  // oversized one says 0x100000, or 1048576, against a limit of 1000. The fragments add up to 600
  // + 401 = 1001, one too many.
  const struct {
    const char* name;
    std::string bytes;
    std::uint16_t status;
  } cases[] = {
      {"unmasked", clientFrame(0x81, "hi", 0, false), kProtocolError},
      {"reserved bit", clientFrame(0xC1, "hi"), kProtocolError},
      {"unknown opcode", clientFrame(0x83, "hi"), kProtocolError},
      {"fragmented ping", clientFrame(0x09, "hi"), kProtocolError},
      {"long ping", clientFrame(0x89, std::string(126, 'p')), kProtocolError},
      {"continuation first", clientFrame(0x80, "hi"), kProtocolError},
      {"text inside a message", clientFrame(0x01, "a") + clientFrame(0x81, "b"), kProtocolError},
      {"length with its top bit", std::string("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       kProtocolError},
      {"close of one byte", clientFrame(0x88, "x"), kProtocolError},
      {"close status 1005", clientFrame(0x88, closePayload(1005)), kProtocolError},
      {"close status 2999", clientFrame(0x88, closePayload(2999)), kProtocolError},
      {"close reason not UTF-8", clientFrame(0x88, closePayload(1000, "\xC3")), kProtocolError},
      // The size is refused from the header, before the payload comes.
      {"message over the limit", std::string("\x81\xFF\x00\x00\x00\x00\x00\x10\x00\x00", 10),
       kMessageTooBig},
      {"fragments over the limit",
       clientFrame(0x01, std::string(600, 'a')) + clientFrame(0x80, std::string(401, 'b')),
       kMessageTooBig},
  };
  for (const auto& c : cases) {
    // The trailing ping would add a second event if the reader carried on after the fault.
    const auto events = readAll(c.bytes + clientFrame(0x89, "after"));
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].kind, Kind::kError) << c.name;
    EXPECT_EQ(events[0].status, c.status) << c.name;
  }
  // At the limit exactly, across fragments, is allowed.
  const auto atLimit = readAll(clientFrame(0x01, std::string(600, 'a')) +
                               clientFrame(0x80, std::string(400, 'b')) + clientFrame(0x89, ""));
  ASSERT_EQ(atLimit.size(), 1u);
  // The text itself is dropped, so the ping is what proves the reader is still running.
  EXPECT_EQ(atLimit[0].kind, Kind::kPing);
}

#if !defined(_WIN32)
// Both ways of sending: every byte reaches its socket, a full socket takes
// part or nothing without failing, and a connection whose other end is
// gone fails alone.
TEST(BatchSender, SendsToEverySocketAndReportsWhatEachTook) {
  for (const bool batched : {false, true}) {
    platform::BatchSender sender(batched);
    constexpr int kPairs = 300;  // more than one batch
    std::vector<std::array<int, 2>> pairs(kPairs);
    for (auto& p : pairs) {
      // Non-blocking sockets matter because nothing reads until Send returns; a blocking send of
      // the big message would wait forever.
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, p.data()), 0);
    }
    const int sendBuffer = 4096;
    // A small send buffer keeps the 1 MiB message for socket 1 from fitting.
    ASSERT_EQ(::setsockopt(pairs[1][0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    ::close(pairs[2][1]);

    const std::string message = "one frame for everybody";
    const std::string big(1 << 20, 'b');
    std::vector<platform::BatchSender::Item> items;
    for (int i = 0; i < kPairs; ++i) {
      // Both choices are const strings, so this binds to one of them without a copy, and the
      // pointer stored in the item stays valid until Send.
      const std::string& what = i == 1 ? big : message;
      items.push_back({pairs[i][0], what.data(), what.size()});
    }
    // Results are written back into the same items, so index i still matches pair i. Socket 2
    // fails early in the list, and those after it must still be served.
    sender.Send(items);
    for (int i = 0; i < kPairs; ++i) {
      SCOPED_TRACE("batched " + std::to_string(batched) + ", socket " + std::to_string(i));
      if (i == 1) {
        EXPECT_FALSE(items[i].failed);
        EXPECT_LT(items[i].sent, big.size());
        continue;
      }
      if (i == 2) {
        EXPECT_TRUE(items[i].failed);
        continue;
      }
      EXPECT_FALSE(items[i].failed);
      ASSERT_EQ(items[i].sent, message.size());
      char got[64];
      // The buffer has room for more than two copies of the 23-byte message, so a double send
      // would show as a longer read.
      ASSERT_EQ(::read(pairs[i][1], got, sizeof got), static_cast<ssize_t>(message.size()));
      EXPECT_EQ(std::string(got, message.size()), message);
    }
    for (auto& p : pairs) {
      ::close(p[0]);
      // The far end of pair 2 is already closed, and its number could since have been given to
      // another descriptor.
      if (&p != &pairs[2]) ::close(p[1]);
    }
  }
}
#endif

}  // namespace
}  // namespace tarv::http::ws

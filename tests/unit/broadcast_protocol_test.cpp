/*
 * Checks the hashing, the encoding and the message handling of the broadcast protocol without
 * opening a connection. Digests, Base64 and the authentication string are compared with fixed
 * answers. Incoming messages are read from JSON literals, first the envelope with ReadMessage and
 * then its data with the reader for that kind of message. Outgoing ones are written and read back
 * through ReadMessage, so those tests rely on the reader being right.
 */
#include <gtest/gtest.h>

#include <string>

#include "broadcast/protocol.h"
#include "platform/sha256.h"
#include "util/base64.h"

namespace tarv::broadcast {
namespace {

// Each byte gives two digits, the high half first, so the 32-byte digest becomes 64 lowercase
// characters.
std::string hex(const platform::Digest256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex(platform::Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(platform::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in one 64-byte block for the padding byte and the 8-byte length
  // (56 + 9 = 65), so a second block is needed.
  EXPECT_EQ(hex(platform::Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Base64, PadsEachLength) {
  // Lengths 0 to 6 cover each remainder modulo 3: one byte over gives "==", two give "=". The last
  // row yields slashes, which the URL-safe alphabet would write as underscores.
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.in.data());
    EXPECT_EQ(util::Base64({bytes, c.in.size()}), c.out) << c.in;
  }
}

// Expected answers computed apart, with Python's hashlib and base64.
TEST(Authentication, MatchesTheProtocolsComputation) {
  EXPECT_EQ(
      AuthenticationString("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                           "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
      "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  // This password has two-byte UTF-8 letters, quotes, a backslash and a line break. Escaping or
  // re-encoding it before hashing would give another answer.
  EXPECT_EQ(AuthenticationString("p\xc3\xa4ssw\xc3\xb6rd \"\\\n<>&{}",
                                 "QIyW21RvR3EW/dEbCdea5nNaf0EExx6Qq2GjMuABA2E=",
                                 "W0p1ZUmCn7HbKWPI3LXFeeZ5VJ2En2BMjTx6diNjjEI="),
            "WdXtYIMIhO7LiLfsY9l2xU4ulVCTKWWbMUIzehAQ3Hs=");
}

TEST(Protocol, ReadsHelloResponsesAndEvents) {
  auto hello = ReadMessage(
      R"({"op":0,"d":{"authentication":{"challenge":"c","salt":"s"},"obsWebSocketVersion":"5.1.0","rpcVersion":1}})");
  ASSERT_TRUE(hello);
  auto greeting = ReadHello(hello->data);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->challenge, "c");
  EXPECT_EQ(greeting->salt, "s");
  // Without an authentication object the hello is still valid and merely has no challenge. With
  // one that lacks its challenge, as in the next line, the whole hello is refused.
  EXPECT_FALSE(ReadHello(ReadMessage(R"({"op":0,"d":{"rpcVersion":1}})")->data)->challenge);
  EXPECT_FALSE(ReadHello(ReadMessage(R"({"op":0,"d":{"authentication":{"salt":"s"}}})")->data));

  auto response = ReadMessage(
      R"({"op":7,"d":{"requestId":"7","requestType":"SetCurrentProgramScene","requestStatus":{"result":false,"code":600,"comment":"No source"}}})");
  ASSERT_TRUE(response);
  auto read = ReadResponse(response->data);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->requestId, "7");
  EXPECT_FALSE(read->result);
  EXPECT_EQ(read->code, 600);
  EXPECT_EQ(read->comment, "No source");

  // In turn: no JSON, no object, `op` as a string, `op` with a fraction, `d` as an array, and `d`
  // left out.
  for (const char* bad : {"", "[]", R"({"op":"0","d":{}})", R"({"op":1.5,"d":{}})",
                          R"({"op":5,"d":[]})", R"({"op":5})"}) {
    EXPECT_FALSE(ReadMessage(bad)) << bad;
  }
  EXPECT_FALSE(ReadEvent(ReadMessage(R"({"op":5,"d":{"eventData":{}}})")->data));
}

TEST(Protocol, WritesIdentifyAndRequests) {
  const auto identify = ReadMessage(IdentifyText(std::string("a")));
  ASSERT_TRUE(identify);
  EXPECT_EQ(identify->op, 1);
  EXPECT_EQ(NumberMember(identify->data, "rpcVersion"), 1);
  // 2047 sets bits 0 to 10; with bits 17 and 18 added the sum is 395263.
  EXPECT_EQ(NumberMember(identify->data, "eventSubscriptions"), 2047 | (1 << 17) | (1 << 18));
  EXPECT_EQ(StringMember(identify->data, "authentication"), "a");
  // Without an authentication string the member is left out, not written as null. The same goes
  // for requestData below.
  EXPECT_FALSE(ReadMessage(IdentifyText(std::nullopt))->data.Find("authentication"));

  EXPECT_FALSE(ReadMessage(RequestText("GetVersion", "1", nullptr))->data.Find("requestData"));
  // The quotes in the scene name must be escaped on writing and come back unchanged on reading.
  const auto request = ReadMessage(RequestText(
      "SetCurrentProgramScene", "2", json::Object::FromMembers({{"sceneName", "Game \"1\""}})));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->op, 6);
  EXPECT_EQ(StringMember(request->data, "requestType"), "SetCurrentProgramScene");
  EXPECT_EQ(StringMember(request->data, "requestId"), "2");
  EXPECT_EQ(StringMember(*request->data.Find("requestData"), "sceneName"), "Game \"1\"");
}

}  // namespace
}  // namespace tarv::broadcast

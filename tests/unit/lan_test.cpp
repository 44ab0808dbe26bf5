#include "network/lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace tarv::network {
namespace {

using platform::InterfaceAddress;

InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {true, {a, b, c, d}};
}

// A 16-byte address: ten zero bytes, then `tail` (six bytes).
InterfaceAddress v6Tail(std::vector<std::uint8_t> tail) {
  std::vector<std::uint8_t> ip(10, 0);
  ip.insert(ip.end(), tail.begin(), tail.end());
  return {true, ip};
}

InterfaceAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return v6Tail({0xff, 0xff, a, b, c, d});
}

const InterfaceAddress kGlobalV6 = {true,
                                    {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
// The IPv6 loopback ::1. Bytes 10 and 11 are zero here, so it does not count as a mapped IPv4
// address.
const InterfaceAddress kLoopbackV6 = v6Tail({0, 0, 0, 0, 0, 1});
const InterfaceAddress kLinkLayer = {false, {}};

TEST(LAN, SelectLANIP) {
  const struct {
    const char* name;
    std::vector<InterfaceAddress> list;
    const char* want;
  } cases[] = {
      {"empty list", {}, "127.0.0.1"},
      {"only loopback", {kLinkLayer, v4(127, 0, 0, 1), kLoopbackV6}, "127.0.0.1"},
      {"IPv6 first, then IPv4", {kGlobalV6, v4(192, 168, 1, 20)}, "192.168.1.20"},
      {"IPv4-mapped", {mapped(10, 0, 0, 5)}, "10.0.0.5"},
      {"127.0.1.1 is loopback", {v4(127, 0, 1, 1), v4(10, 1, 2, 3)}, "10.1.2.3"},
      {"mapped loopback", {mapped(127, 0, 0, 1), v4(10, 1, 2, 3)}, "10.1.2.3"},
      {"link-local first wins", {v4(169, 254, 10, 20), v4(192, 168, 1, 20)}, "169.254.10.20"},
      {"first of two wins", {v4(10, 0, 0, 1), v4(192, 168, 1, 20)}, "10.0.0.1"},
      {"public address", {v4(8, 8, 4, 4)}, "8.8.4.4"},
      {"126.x is no loopback", {v4(126, 255, 255, 255)}, "126.255.255.255"},
      {"zeros without leading zeros", {v4(10, 0, 100, 0)}, "10.0.100.0"},
      {"no network: skipped even with bytes",
       {{false, {10, 9, 9, 9}}, v4(10, 0, 0, 2)},
       "10.0.0.2"},
      {"IPv4-compatible (no ffff) is IPv6", {v6Tail({0, 0, 10, 0, 0, 5})}, "127.0.0.1"},
      {"ffff in the wrong place",
       {{true, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 10, 0, 0, 5}}},
       "127.0.0.1"},
      {"other lengths", {{true, {}}, {true, {10, 0, 0}}, {true, {10, 0, 0, 5, 0, 0}}}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectLANIP(c.list), c.want);
  }
}

#if defined(__linux__)
// The loopback interface is up on every Linux machine, containers included:
// its address must arrive as an interface network in network byte order.
TEST(LAN, PlatformListHoldsTheLoopbackInNetworkOrder) {
  const auto list = platform::InterfaceAddresses();
  // Stops the test on failure, since the lines below read list.value().
  ASSERT_TRUE(list) << list.error().message();
  const std::vector<std::uint8_t> loopback = {127, 0, 0, 1};
  EXPECT_TRUE(std::any_of(list.value().begin(), list.value().end(), [&](const auto& entry) {
    return entry.isNetwork && entry.ip == loopback;
  }));
  for (const auto& entry : list.value()) {
    if (entry.isNetwork) {
      EXPECT_TRUE(entry.ip.size() == 4 || entry.ip.size() == 16) << entry.ip.size();
    } else {
      EXPECT_TRUE(entry.ip.empty());
    }
  }
  // Assumes that the machine's interfaces stay the same between the two calls.
  EXPECT_EQ(GetLANIP(), SelectLANIP(list.value()));
}
#endif

}  // namespace
}  // namespace tarv::network

/*
 * Pins how ConnectionShare limits open connections, per address and in total. Take hands out a
 * Place or nothing, and the Place gives its share back when it is destroyed, so the counts follow
 * the lifetime of these objects.
 */
#include "http/connection_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarv::http {
namespace {

TEST(ConnectionShare, OneAddressGetsItsShareAndAllTogetherTheTotal) {
  ConnectionShare share({.perAddress = 2, .total = 3});
  std::vector<ConnectionShare::Place> held;
  const struct {
    const char* address;
    bool placed;
  } steps[] = {
      {"10.0.0.2", true}, {"10.0.0.2", true},  {"10.0.0.2", false},  // its share
      {"10.0.0.3", true}, {"10.0.0.4", false},                       // the total
      {"fe80::1", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.address);
    std::optional<ConnectionShare::Place> place = share.Take(step.address);
    EXPECT_EQ(place.has_value(), step.placed);
    if (place) held.push_back(std::move(*place));
  }
  EXPECT_EQ(share.Held("10.0.0.2"), 2u);
  EXPECT_EQ(share.Held("10.0.0.4"), 0u);
  EXPECT_EQ(share.Held(), 3u);
}

TEST(ConnectionShare, APlaceGivenBackServesTheNextConnection) {
  ConnectionShare share({.perAddress = 1, .total = 8});
  std::optional<ConnectionShare::Place> first = share.Take("10.0.0.2");
  ASSERT_TRUE(first);
  EXPECT_FALSE(share.Take("10.0.0.2"));
  // Moved, it is still one place, given back once.
  ConnectionShare::Place moved = std::move(*first);
  // Destroying the moved-from place must give nothing back, otherwise the count would fall to 0
  // while the moved one is still held.
  first.reset();
  EXPECT_EQ(share.Held("10.0.0.2"), 1u);
  EXPECT_FALSE(share.Take("10.0.0.2"));
  { ConnectionShare::Place gone = std::move(moved); }
  EXPECT_EQ(share.Held(), 0u);
  EXPECT_TRUE(share.Take("10.0.0.2"));
}

TEST(ConnectionShare, APlaceMayOutliveItsShare) {
  std::optional<ConnectionShare::Place> place;
  {
    ConnectionShare share({.perAddress = 1, .total = 1});
    place = share.Take("10.0.0.2");
  }
  ASSERT_TRUE(place);
  place.reset();  // gives back to counts that only the place still holds
}

}  // namespace
}  // namespace tarv::http

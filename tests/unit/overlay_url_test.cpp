/*
 * Checks which source URLs count as loading the overlay page from this very server: the host has
 * to mean this machine, the port has to be the server's and the path has to be the overlay's. A
 * text that can't be read as such a URL gives false.
 */
#include "broadcast/overlay_url.h"

#include <gtest/gtest.h>

namespace tarv::broadcast {
namespace {

TEST(OverlayURL, TheSourcesThatLoadThisServersOverlay) {
  // The machine's names, its addresses as raw bytes (four for IPv4, sixteen for IPv6, here
  // fe80::7) and the server's port. Loopback hosts match without being listed. Names match in any
  // case and with a final dot, but not as the start of a longer name.
  const ThisMachine machine{
      {"desk-pc", "desk-pc.local", "desk-pc.venue.lan"},
      {{192, 168, 1, 20}, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
      8080};
  const struct {
    const char* url;
    bool loads;
  } cases[] = {
      {"http://localhost:8080/overlay/", true},
      {"http://127.0.0.1:8080/overlay/index.html?debug=1", true},
      {"http://127.1.2.3:8080/overlay/", true},
      {"http://[::1]:8080/overlay/", true},
      {"http://192.168.1.20:8080/overlay/", true},
      {"http://[fe80::7]:8080/overlay/", true},
      {"HTTP://Desk-PC.local:8080/overlay", true},
      {"http://desk-pc.venue.lan.:8080/overlay/#x", true},
      {"http://user:pw@desk-pc:8080/overlay/", true},
      {"http://obs.localhost:8080/overlay/", true},
      {"https://localhost:8080/overlay/", true},
      // Another port, another machine, another page, no URL at all.
      {"http://localhost:8081/overlay/", false},
      {"http://localhost/overlay/", false},
      {"http://192.168.1.21:8080/overlay/", false},
      {"http://other-pc:8080/overlay/", false},
      {"http://desk-pc.evil.example:8080/overlay/", false},
      {"http://localhost:8080/controller/", false},
      {"http://localhost:8080/overlays/", false},
      {"http://localhost:8080/", false},
      {"http://localhost:8080", false},
      {"file:///C:/overlay/index.html", false},
      {"localhost:8080/overlay/", false},
      {"http://localhost:80x/overlay/", false},
      {"http://[::1:8080/overlay/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LoadsOverlay(c.url, machine), c.loads);
  }
  // A URL without a port means 80 for http, so it matches a server on 80, though not the one on
  // 8080 above.
  EXPECT_TRUE(LoadsOverlay("http://localhost/overlay/", ThisMachine{{}, {}, 80}));
}

}  // namespace
}  // namespace tarv::broadcast

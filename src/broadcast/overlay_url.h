// Which of OBS's browser sources load this server's overlay: those whose URL
// points at /overlay/ on this machine (one of its names or addresses,
// localhost or loopback) at the server's port. Pure functions over text,
// and the machine's names read once when asked; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::broadcast {

// What names this machine: its names in lower case (host, host.local,
// host.<domain>), its interface addresses (4 or 16 bytes) and the server's
// port.
struct ThisMachine {
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> addresses;
  int port = 0;
};

// This machine as the system names it now, serving on `port`.
ThisMachine ThisMachineNow(int port);

// Whether `url` (http or https, any case of scheme and host; the port 80 or
// 443 when it has none) loads the overlay of the server `machine` names:
// its host is localhost (or below it), a loopback address, one of the
// machine's names or addresses, and its path is /overlay or below it.
bool LoadsOverlay(std::string_view url, const ThisMachine& machine);

}  // namespace tarv::broadcast

// The access settings of the application config: `server.access` (who may
// use the server) and `server.allowedHosts` (further names for the Host
// rule). Read once at start; a change applies at the next start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tarv::access {

enum class Mode {
  kLan,     // every device on the network may read and change
  kPaired,  // this machine, and the devices paired with it
  kLocal,   // this machine only: the server listens on loopback
};

// "lan", "paired" or "local".
std::string_view ModeName(Mode mode);

struct Settings {
  Mode mode = Mode::kLan;
  std::vector<std::string> allowedHosts;  // valid host names only
  // One line for the event log per value that was ignored.
  std::vector<std::string> warnings;
  // The same values as the member and what it must be, such as
  // "server.access must be \"lan\", \"paired\" or \"local\"".
  std::vector<std::string> faults;
};

// Whether `mode` lets fewer devices in than `than`: "local" is the most
// closed, then "paired", then "lan".
bool MoreOpen(Mode mode, Mode than);

// The settings of `appConfig`. A config that is not an object, a `server`
// that is not an object (the port's own check says so) and a missing member
// give the defaults silently. An unknown `access` value gives "lan" and a
// warning; an `allowedHosts` that is not a list, and each member of it that
// is not a host name, are ignored with a warning each.
Settings ReadSettings(const json::Value& appConfig);

}  // namespace tarv::access

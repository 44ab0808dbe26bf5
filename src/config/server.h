// The listening port, taken once at start from the application config.
#pragma once

#include "json/value.h"
#include "util/error.h"

namespace tarv::config {

inline constexpr int DefaultServerPort = 14597;

struct ResolvedPort {
  int port = DefaultServerPort;  // always usable: the default whenever `error` is set
  Error error;                   // set when the config names an invalid port
};

// The port of `server.port` in `appConfig`. A config that is not an object,
// has no `server` or a `server` without `port` gives the default port and no
// error. A `server` that is not an object, or a port that is not a whole
// number from 1 to 65535 (a whole double such as 80.0 counts), gives the
// default port and an error.
ResolvedPort ResolveServerPort(const json::Value& appConfig);

}  // namespace tarv::config

// The default documents: what a first run writes, and what a document file
// that cannot be read or parsed is replaced by for the run. Each call builds
// a new value.
#pragma once

#include "json/value.h"

namespace tarv::config {

json::Value DefaultState();
json::Value DefaultAppConfig();
json::Value DefaultControllerConfig();
json::Value DefaultOverlayConfig();

}  // namespace tarv::config

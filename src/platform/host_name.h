// The machine's own name on the network, as the operating system knows it.
//
// Read afresh on every call; callable from any thread.
#pragma once

#include <string>

namespace tarv::platform {

struct MachineName {
  std::string host;    // the host name alone ("desk-pc"); empty when unknown
  std::string domain;  // its DNS domain ("venue.lan"); empty when none
};

// This machine's host name and DNS domain. Never fails: what cannot be read
// is left empty.
MachineName ThisMachineName();

}  // namespace tarv::platform

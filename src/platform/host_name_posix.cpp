#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/host_name.h"

namespace tarv::platform {

namespace {

// The domain that the resolver's configuration names: its "domain" line,
// or else the first name of its "search" line.
std::string resolverDomain() {
  std::ifstream file("/etc/resolv.conf");
  std::string line;
  std::string search;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string first;
    if (!(words >> keyword >> first)) continue;
    if (keyword == "domain") return first;
    if (keyword == "search" && search.empty()) search = first;
  }
  return search;
}

}  // namespace

MachineName ThisMachineName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  MachineName name;
  name.host = buffer;
  // A host name given whole ("desk-pc.venue.lan") carries its domain.
  if (const auto dot = name.host.find('.'); dot != std::string::npos) {
    name.domain = name.host.substr(dot + 1);
    name.host.resize(dot);
  } else {
    name.domain = resolverDomain();
  }
  return name;
}

}  // namespace tarv::platform

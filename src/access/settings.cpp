/*
 * Turns the "server" part of the app configuration into Settings, and names and ranks the access
 * modes. ReadSettings goes on past a bad value and leaves two texts for it: a warning that shows
 * the value and a fault that states the rule. The mode and the host list are judged apart, so a
 * bad mode does not cost the list.
 */
#include "access/settings.h"

#include "access/host_rule.h"
#include "json/writer.h"

namespace tarv::access {

namespace {

// A value as it stands in the file, for a warning; cut when long.
std::string shown(const json::Value& v) {
  auto text = json::Write(v, json::Style::kCompact);
  std::string out = text ? std::move(text).value() : std::string("?");
  if (out.size() > 80) {
    // 77 bytes and three dots make 80, so a text of 81 bytes comes back one byte shorter.
    out.resize(77);
    out += "...";
  }
  return out;
}

}  // namespace

std::string_view ModeName(Mode mode) {
  switch (mode) {
    case Mode::kPaired:
      return "paired";
    case Mode::kLocal:
      return "local";
    // Shares the final return, which also covers a value outside the enumeration.
    case Mode::kLan:
      break;
  }
  return "lan";
}

bool MoreOpen(Mode mode, Mode than) {
  // Ranks lan 0, paired 1 and local 2: lan against paired is 0 < 1, so true, while equal modes
  // give false.
  auto closedness = [](Mode m) { return m == Mode::kLan ? 0 : m == Mode::kPaired ? 1 : 2; };
  return closedness(mode) < closedness(than);
}

Settings ReadSettings(const json::Value& appConfig) {
  Settings settings;
  const json::Value* server = appConfig.Find("server");
  // A missing "server", or one that is no object, gives the defaults without a warning.
  if (server == nullptr || !server->IsObject()) return settings;

  if (const json::Value* access = server->Find("access")) {
    // A value that is not a string becomes an empty name, which matches no mode and ends in the
    // warning branch.
    const std::string_view name = access->IsString() ? access->AsString() : std::string_view();
    if (name == "paired") {
      settings.mode = Mode::kPaired;
    } else if (name == "local") {
      settings.mode = Mode::kLocal;
    } else if (name != "lan") {
      settings.warnings.push_back("Invalid server.access in app-config.json (" + shown(*access) +
                                  "): it must be \"lan\", \"paired\" or \"local\". Using \"lan\".");
      settings.faults.push_back("server.access must be \"lan\", \"paired\" or \"local\"");
    }
  }

  if (const json::Value* hosts = server->Find("allowedHosts")) {
    if (!hosts->IsArray()) {
      settings.warnings.push_back("Invalid server.allowedHosts in app-config.json (" +
                                  shown(*hosts) + "): it must be a list of host names. Ignored.");
      settings.faults.push_back("server.allowedHosts must be a list of host names");
      // The mode read above is kept.
      return settings;
    }
    const json::Array& list = hosts->AsArray();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // A bad entry drops out alone, named by its index from 0. The AllowedHosts constructor
      // applies the same IsHostName test, so what passes here passes there.
      if (list[i].IsString() && IsHostName(list[i].AsString())) {
        settings.allowedHosts.push_back(list[i].AsString());
      } else {
        settings.warnings.push_back("Invalid server.allowedHosts[" + std::to_string(i) +
                                    "] in app-config.json (" + shown(list[i]) +
                                    "): not a host name. Ignored.");
        settings.faults.push_back("server.allowedHosts[" + std::to_string(i) +
                                  "] must be a host name");
      }
    }
  }
  return settings;
}

}  // namespace tarv::access

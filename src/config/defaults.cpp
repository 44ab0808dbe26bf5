/*
 * Builds the default JSON documents from nested literals, with a small helper that turns a list of
 * key and value pairs into an object. The functions share no state, so a caller may change its
 * result freely.
 */
#include "config/defaults.h"

#include "config/server.h"

namespace tarv::config {

namespace {

json::Object object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [key, value] : members) o.Set(key, value);
  return o;
}

}  // namespace

json::Value DefaultState() {
  // "tarv" is an array holding one object, unlike the plain objects and numbers beside it.
  return object({
      {"stingerRequestId", 0},
      {"winAnimeRequestId", 0},
      {"configTab",
       object({{"stingerImage", object({{"mode", "single"}, {"file", ""}, {"folder", ""}})}})},
      {"tarv",
       json::Array{object(
           {{"pName1", "Player 1"}, {"pName2", "Player 2"}, {"pScore1", 0}, {"pScore2", 0}})}},
  });
}

json::Value DefaultAppConfig() {
  // The port is the same constant that ResolveServerPort falls back to, so a written default and
  // an absent setting give the same port.
  return object({
      {"server", object({{"port", DefaultServerPort}})},
      {"locale", object({{"controller", "ja"}, {"overlay", "ja"}})},
      {"theme", object({{"controller", "default"}, {"overlay", "default"}})},
      {"remote", object({{"enabled", false}, {"mode", "local"}, {"endpoint", ""}})},
  });
}

json::Value DefaultControllerConfig() {
  return object({{"confirmUpdate", "auto"}, {"lastTab", "main"}, {"uiDensity", "normal"}});
}

json::Value DefaultOverlayConfig() {
  return object({{"animationEnabled", true}, {"debugVisible", false}});
}

}  // namespace tarv::config

#include "app/app.h"

#include <string>

#include "config/defaults.h"
#include "config/server.h"
#include "util/log.h"

namespace tarv::app {

Error ensureFiles(const config::Paths& paths) {
  for (const auto* folder :
       {&paths.PublicDir, &paths.DataDir, &paths.CsvDir, &paths.JsonDir, &paths.ImgsDir,
        &paths.FontDir, &paths.TeamImgDir, &paths.LogoImgDir, &paths.MemberImgDir,
        &paths.BottomImgDir, &paths.StingerImgDir, &paths.StandingImgDir}) {
    if (Error e = store::EnsureDir(*folder)) return e;
  }
  const struct {
    const std::filesystem::path& file;
    json::Value (*fallback)();
  } documents[] = {
      {paths.StateFile, config::DefaultState},
      {paths.AppConfigFile, config::DefaultAppConfig},
      {paths.ControllerConfigFile, config::DefaultControllerConfig},
      {paths.OverlayConfigFile, config::DefaultOverlayConfig},
  };
  for (const auto& document : documents) {
    if (Error e = store::EnsureJSONFile(document.file, document.fallback())) return e;
  }
  return {};
}

int loadDocuments(const config::Paths& paths, store::JSONStore& store) {
  store.Set("state",
            json::MakeDocument(store::LoadJSONFile(paths.StateFile, config::DefaultState())));

  json::Value appConfig = store::LoadJSONFile(paths.AppConfigFile, config::DefaultAppConfig());
  const config::ResolvedPort resolved = config::ResolveServerPort(appConfig);
  if (resolved.error) {
    log::Event("Invalid server port in app-config.json (" + resolved.error.message() +
               "). Using default port " + std::to_string(config::DefaultServerPort) + ".");
  }
  store.Set("config:app", json::MakeDocument(std::move(appConfig)));

  store.Set("config:controller",
            json::MakeDocument(store::LoadJSONFile(paths.ControllerConfigFile,
                                                   config::DefaultControllerConfig())));
  store.Set("config:overlay", json::MakeDocument(store::LoadJSONFile(
                                  paths.OverlayConfigFile, config::DefaultOverlayConfig())));
  return resolved.port;
}

Error Run() {
  auto paths = config::InitPaths();
  if (!paths) return paths.error();
  if (Error e = ensureFiles(paths.value())) return e;
  store::JSONStore jsonStore;
  [[maybe_unused]] const int serverPort = loadDocuments(paths.value(), jsonStore);
  return {};
}

}  // namespace tarv::app

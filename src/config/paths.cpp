#include "config/paths.h"

#include "platform/executable_path.h"

namespace tarv::config {

namespace {

std::filesystem::path join(const std::filesystem::path& parent, const char* name) {
  return (parent / name).lexically_normal();
}

}  // namespace

Paths PathsFor(const std::filesystem::path& rootDir) {
  Paths p;
  p.RootDir = rootDir.lexically_normal();
  p.PublicDir = join(p.RootDir, "public");
  p.DataDir = join(p.RootDir, "data");
  p.CsvDir = join(p.DataDir, "csv");
  p.JsonDir = join(p.DataDir, "json");
  p.ImgsDir = join(p.DataDir, "imgs");
  p.FontDir = join(p.DataDir, "fonts");
  p.TeamImgDir = join(p.ImgsDir, "team");
  p.LogoImgDir = join(p.ImgsDir, "logo");
  p.MemberImgDir = join(p.ImgsDir, "member");
  p.BottomImgDir = join(p.ImgsDir, "bottom");
  p.StingerImgDir = join(p.ImgsDir, "stinger");
  p.StandingImgDir = join(p.ImgsDir, "standing");
  p.StateFile = join(p.JsonDir, "tarv-state.json");
  p.AppConfigFile = join(p.JsonDir, "app-config.json");
  p.ControllerConfigFile = join(p.JsonDir, "controller-config.json");
  p.OverlayConfigFile = join(p.JsonDir, "overlay-config.json");
  p.HistoryFile = join(p.JsonDir, "history.jsonl");
  return p;
}

Result<Paths> InitPaths() {
  auto executable = platform::ExecutablePath();
  if (!executable) return executable.error();
  // A folder's cleaned form may end in a separator ("/opt/tarv/" from
  // "/opt/tarv/./"); the parent of the cleaned executable path never does,
  // except at a drive's root, which keeps its separator.
  return PathsFor(executable.value().lexically_normal().parent_path());
}

}  // namespace tarv::config

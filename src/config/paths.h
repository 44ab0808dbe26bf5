// The fixed tree of folders and document files beside the executable.
//
// `InitPaths` computes every path once at start from the executable's own
// location (never the working directory) and touches nothing on disk. The
// record is copied by value to whoever needs a path; nothing else builds
// these paths.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace tarv::config {

struct Paths {
  std::filesystem::path RootDir;  // the folder that holds the executable
  std::filesystem::path PublicDir;
  std::filesystem::path DataDir;
  std::filesystem::path CsvDir;
  std::filesystem::path JsonDir;
  std::filesystem::path ImgsDir;
  std::filesystem::path FontDir;
  std::filesystem::path TeamImgDir;
  std::filesystem::path LogoImgDir;
  std::filesystem::path MemberImgDir;
  std::filesystem::path BottomImgDir;
  std::filesystem::path StingerImgDir;
  std::filesystem::path StandingImgDir;
  std::filesystem::path StateFile;
  std::filesystem::path AppConfigFile;
  std::filesystem::path ControllerConfigFile;
  std::filesystem::path OverlayConfigFile;
  std::filesystem::path HistoryFile;  // the history's journal

  friend bool operator==(const Paths&, const Paths&) = default;
};

// The layout below `rootDir`, each path joined and cleaned.
Paths PathsFor(const std::filesystem::path& rootDir);

// The layout beside the running executable. Fails with the operating
// system's error, and an empty record, when the executable's path cannot be
// determined.
Result<Paths> InitPaths();

}  // namespace tarv::config

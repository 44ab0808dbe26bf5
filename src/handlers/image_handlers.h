// The image listing: "/api/images/<category>" lists the image files of one
// category's folder, read from disk afresh on every request.
//
// The handler walks the disk: register it as a blocking route. It keeps its
// own copy of the category table, which nothing changes after start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "http/message.h"
#include "util/error.h"

namespace tarv::handlers {

// How one category is listed.
struct ImageDirectory {
  std::filesystem::path Directory;
  std::string BaseURL;  // where the folder's files are served; begins and ends with "/"
  bool Recursive = false;
  // Extensions with their dot; empty means supportedImageExtensions.
  std::vector<std::string> SupportedExtensions;
  bool IncludeRootFiles = false;
};

// Category name to its folder: the six categories under `paths`.
using ImageDirectories = std::map<std::string, ImageDirectory, std::less<>>;
ImageDirectories imageDirectories(const config::Paths& paths);

// The default extension set, lower case: it also alone decides `rootFiles`.
extern const std::vector<std::string> supportedImageExtensions;

// GET only (405 with "Allow" "GET" otherwise); 404 "Image category not
// found" for an unknown, empty or nested category; 500 "Failed to read image
// directory" when the folder cannot be walked; else the listing record
// {"category","baseUrl","files","directories"[,"rootFiles"]}.
http::Handler HandleImageFiles(ImageDirectories table);

struct ImageListing {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::vector<std::string> rootFiles;
};

// Lists the folder of `imageDirectory`: regular files with a listed
// extension, subfolders when recursive, root-level images when asked for;
// links are neither listed nor followed. Every path is relative to the
// folder with "/" between its parts, and each list is sorted by sortPaths.
// Fails when the folder, or a subfolder that is entered, cannot be read.
Result<ImageListing> listImageDirectory(const ImageDirectory& imageDirectory);

// `path` relative to `root`, with "/" between its parts; nullopt when it
// cannot be made relative, is "." or absolute, or climbs out with "..".
std::optional<std::string> safeRelativePath(const std::filesystem::path& root,
                                            const std::filesystem::path& path);

// Sorts by the lower-cased text (Unicode simple mapping) in byte order,
// then by the unchanged text: A.png, a.PNG, b.png.
void sortPaths(std::vector<std::string>& paths);

}  // namespace tarv::handlers

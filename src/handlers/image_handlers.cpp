/*
 * Lists the image files of a named category as JSON. The category is looked up in a fixed table
 * that gives its folder, base URL and rules. The folder is then walked on disk for each request,
 * without following links, and paths relative to it are collected, sorted and answered. A folder
 * that cannot be read fails the whole listing, so a client does not get a partial one.
 */
#include "handlers/image_handlers.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "handlers/system_handlers.h"
#include "json/value.h"
#include "platform/file.h"
#include "util/lower_case.h"

namespace tarv::handlers {

namespace fs = std::filesystem;

// Entries need the dot and lower case, since they are compared with what extensionOf returns.
const std::vector<std::string> supportedImageExtensions = {".avif", ".bmp", ".gif", ".jpeg",
                                                           ".jpg",  ".png", ".svg", ".webp"};

namespace {

constexpr std::string_view kPrefix = "/api/images/";

// The name's extension from its last "." on, lower-cased; "" when there is
// no dot before a separator or the start.
std::string extensionOf(std::string_view name) {
  // Walks back from the end: "a.b.PNG" gives ".png", "x.y/file" gives "" because the separator
  // comes first, and "photo." gives ".".
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.') return text::ToLower(name.substr(i));
    if (name[i] == '/' || name[i] == '\\') break;
  }
  return {};
}

bool contains(const std::vector<std::string>& set, const std::string& value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

json::Value stringArray(std::vector<std::string> items) {
  json::Array array;
  array.reserve(items.size());
  for (auto& item : items) array.emplace_back(std::move(item));
  return array;
}

Error walkError(const fs::path& path, const std::error_code& ec) {
  return Error::New("walk " + platform::PathText(path) + ": " + ec.message());
}

}  // namespace

ImageDirectories imageDirectories(const config::Paths& paths) {
  ImageDirectories table;
  table["bottom"] = {paths.BottomImgDir, "/imgs/bottom/", false, {}, false};
  table["logo"] = {paths.LogoImgDir, "/imgs/logo/", false, {}, false};
  table["member"] = {paths.MemberImgDir, "/imgs/member/", false, {}, false};
  table["standing"] = {paths.StandingImgDir, "/imgs/standing/", false, {}, false};
  // The one category with both flags set and a list of its own; the empty lists elsewhere mean
  // supportedImageExtensions. This list adds .webm and leaves out .gif, .svg, .avif and .bmp.
  table["stinger"] = {paths.StingerImgDir,
                      "/imgs/stinger/",
                      true,
                      {".png", ".jpg", ".jpeg", ".webp", ".webm"},
                      true};
  table["team"] = {paths.TeamImgDir, "/imgs/team/", false, {}, false};
  return table;
}

// Works on the text of the paths alone and does not touch the disk, so links have to be ruled out
// by the caller.
std::optional<std::string> safeRelativePath(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty()) return std::nullopt;
  std::string text = platform::PathText(relative);
  if (text == "." || relative.is_absolute() || relative.has_root_path()) return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    // Refuses a part that is exactly "..": "a/../b" gives nothing, while "..a/b" passes. Both
    // separators are tried, whatever the platform.
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
    start = end + 1;
  }
  // The result uses "/" everywhere, as the base URLs do and as the search for root files below
  // expects.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void sortPaths(std::vector<std::string>& paths) { text::SortByLowerCase(paths); }

Result<ImageListing> listImageDirectory(const ImageDirectory& imageDirectory) {
  std::error_code ec;
  // Made absolute and normal once, so that the paths found under it can be compared with it part
  // by part.
  const fs::path root = fs::absolute(imageDirectory.Directory, ec).lexically_normal();
  if (ec) return walkError(imageDirectory.Directory, ec);
  std::vector<std::string> ownExtensions;
  for (const auto& e : imageDirectory.SupportedExtensions)
    ownExtensions.push_back(text::ToLower(e));
  const std::vector<std::string>& extensions =
      ownExtensions.empty() ? supportedImageExtensions : ownExtensions;

  // The root's own status, not following a link: a missing folder fails,
  // while a file or a link in its place lists nothing.
  const fs::file_status rootStatus = fs::symlink_status(root, ec);
  if (ec || rootStatus.type() == fs::file_type::not_found) {
    // The status can say not_found while ec is clear, so an error is supplied for the message.
    return walkError(root, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  ImageListing listing;
  if (rootStatus.type() != fs::file_type::directory) return listing;

  // Folders still to be read, used as a stack in place of recursion. The order of visits does not
  // matter, as the results are sorted at the end.
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    // Taken out of the vector before the loop, which may push more folders and move the elements.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      // Kept apart from ec, which ends the walk: an entry whose status cannot be read is merely
      // skipped.
      std::error_code statusError;
      const fs::file_status status = it->symlink_status(statusError);
      // Skipping links keeps the walk inside the root and free of cycles.
      if (!statusError && fs::is_symlink(status)) continue;
      const bool isFolder = !statusError && fs::is_directory(status);
      const std::optional<std::string> relative = safeRelativePath(root, path);
      if (!relative) continue;
      if (isFolder) {
        // Without Recursive, subfolders are neither entered nor listed.
        if (!imageDirectory.Recursive) continue;
        listing.directories.push_back(*relative);
        folders.push_back(path);
        continue;
      }
      if (statusError || !fs::is_regular_file(status)) continue;
      const std::string extension = extensionOf(platform::PathText(path.filename()));
      if (extension.empty()) continue;
      // Tested apart from the category's own list, so a file can land in both. For "stinger",
      // "a.png" at the root goes into rootFiles and files, "a.gif" into rootFiles alone, "a.webm"
      // and "x/a.png" into files alone.
      if (imageDirectory.IncludeRootFiles && relative->find('/') == std::string::npos &&
          contains(supportedImageExtensions, extension)) {
        listing.rootFiles.push_back(*relative);
      }
      if (contains(extensions, extension)) listing.files.push_back(*relative);
    }
    // The loop stops both at the end of a folder and on an error; ec tells them apart.
    if (ec) return walkError(folder, ec);
  }
  // A directory iterator gives entries in no set order, so sorting is what keeps the answer steady
  // between requests.
  sortPaths(listing.files);
  sortPaths(listing.directories);
  sortPaths(listing.rootFiles);
  return listing;
}

http::Handler HandleImageFiles(ImageDirectories table) {
  return [table = std::move(table)](const http::Request& r, http::Response& w) {
    if (r.method != "GET") {
      w.headers.Set("Allow", "GET");
      http::WriteError(w, "Method not allowed", 405);
      return;
    }
    // A path without the prefix yields an empty category, which is a 404 below; "/api/images/logo"
    // yields "logo".
    const std::string_view category = std::string_view(r.path).substr(
        r.path.starts_with(kPrefix) ? kPrefix.size() : r.path.size());
    // The category serves only as a key of the table and is not joined to a path on disk.
    const auto it = category.empty() || category.find_first_of("/\\") != std::string_view::npos
                        ? table.end()
                        : table.find(category);
    if (it == table.end()) {
      http::WriteError(w, "Image category not found", 404);
      return;
    }
    Result<ImageListing> listing = listImageDirectory(it->second);
    if (!listing) {
      // The listing's error holds a path on disk, so the client gets a fixed message instead.
      http::WriteError(w, "Failed to read image directory", 500);
      return;
    }
    json::Object response = json::Object::Record();
    response.Set("category", std::string(category));
    response.Set("baseUrl", it->second.BaseURL);
    response.Set("files", stringArray(std::move(listing.value().files)));
    response.Set("directories", stringArray(std::move(listing.value().directories)));
    // Left out when empty, so a client has to read a missing member as no root files.
    if (!listing.value().rootFiles.empty()) {
      response.Set("rootFiles", stringArray(std::move(listing.value().rootFiles)));
    }
    WriteJSON(w, response);
  };
}

}  // namespace tarv::handlers

/*
 * Turns the last part of the request path into a file name in the CSV folder and serves that file.
 * The name is stripped of prefix and extension, checked, and only then joined to the folder.
 */
#include "handlers/csv_handlers.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "http/file_rules.h"
#include "http/file_server.h"
#include "platform/file.h"

namespace tarv::handlers {

namespace {

constexpr std::string_view kPrefix = "/api/csv/";
constexpr std::string_view kExtension = ".csv";

}  // namespace

http::Handler HandleCsv(std::filesystem::path csvDir) {
  return [csvDir = std::move(csvDir)](const http::Request& r, http::Response& w) {
    std::string_view name = r.path;
    if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
    // "teams" and "teams.csv" both become "teams", and the extension is added back below. Only one
    // is removed, so "a.csv.csv" still finds the file of that name.
    if (name.ends_with(kExtension)) name.remove_suffix(kExtension.size());
    // Nor may it hold what the system would read as more than a name: a
    // NUL, or on Windows a drive or stream colon.
    if (name.empty() || name.find("..") != std::string_view::npos ||
        name.find('/') != std::string_view::npos ||
        !http::ServablePath(name, http::kWindowsPaths)) {
      http::WriteError(w, "Invalid CSV name", 400);
      return;
    }
    const std::filesystem::path filePath =
        csvDir / platform::PathFromText(std::string(name) + std::string(kExtension));
    std::error_code ec;
    const auto status = std::filesystem::status(filePath, ec);
    // Only a missing file is answered here; any other trouble with the status is left to
    // ServeFile.
    if (status.type() == std::filesystem::file_type::not_found) {
      http::WriteError(w, "CSV not found", 404);
      return;
    }
    w.headers.Set("Content-Type", "text/csv; charset=utf-8");
    w.headers.Set("Cache-Control", "no-store");
    http::ServeFile(r, w, filePath);
  };
}

}  // namespace tarv::handlers

// URL path rules shared by the server and the router. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarv::http {

// The clean form of a URL path: rooted at "/", doubled slashes collapsed,
// "." and ".." elements resolved (".." never climbs above the root), and a
// trailing slash kept when the path had one. "" becomes "/".
std::string CleanPath(std::string_view path);

// The path with %XX escapes decoded; nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view escaped);

// How a query's "+" reads: as itself, or as a form sends a space.
enum class Plus { kPlus, kSpace };

// The value of the first parameter `name` in the query string `query`
// ("a=1&b=2"), percent-decoded ("+" as `plus` says); "" for a parameter
// without "=". nullopt when there is none, or its value has a broken escape.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name,
                                      Plus plus = Plus::kPlus);

// The path with every byte escaped that may not stand as it is in a URL
// path (everything but letters, digits, "-._~" and "$&+,/:;=@").
std::string EscapePath(std::string_view path);
// Appends EscapePath(path) to `out`.
void AppendEscapedPath(std::string& out, std::string_view path);

struct Target {
  std::string rawPath;  // escaped, as sent
  std::string path;     // decoded
  std::string query;    // without '?'
};

// Splits a request target (origin form "/p?q", or absolute form
// "http://host/p?q") into its parts; nullopt for anything else or a broken
// escape.
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace tarv::http

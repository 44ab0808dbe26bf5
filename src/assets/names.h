// The rules for the name of an asset file, as pure functions. They are the
// same on every platform, since a show's folder moves between machines: a
// name that Windows, macOS or Linux would take differently is refused
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace tarv::assets {

inline constexpr std::size_t kMaxNameBytes = 200;

// Why `name` may not name an asset, in words for an operator ("the name
// ends with a space"), or "" when it may. With `inFolder` the name is
// "<folder>/<file>": exactly one "/", each side following the rules;
// otherwise a "/" is refused like any separator.
std::string NameProblem(std::string_view name, bool inFolder);

// The name as names are compared for letter case: two names with the same
// key are one file on Windows and macOS.
std::string CaseKey(std::string_view name);

// The extension of the name's last element, from its last "." on, in lower
// case (".png"); "" when it has none.
std::string ExtensionOf(std::string_view name);

}  // namespace tarv::assets

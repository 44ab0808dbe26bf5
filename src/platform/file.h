// The file operations that the document files need, with the operating
// system's own error texts.
//
// Every failure reads "<operation> <path>: <system text>". Callable from any
// thread; nothing here locks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tarv::platform {

// The path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& path);

// Creates `path` and every missing parent with permissions 0755. A folder
// that exists already is success; a file at `path` or on the way is a failure.
Error MakeDirectories(const std::filesystem::path& path);

enum class Flush { kNo, kToStorage };

// Creates the file (permissions 0644) or empties it, writes all of `data`
// and closes it. With Flush::kToStorage the data has reached stable storage
// when this returns successfully.
Error WriteFile(const std::filesystem::path& path, std::string_view data, Flush flush);

// Moves `from` over `to`, replacing the file at `to` in one step.
Error Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a completed rename inside `folder` durable. Does nothing where the
// system has no such operation.
Error SyncDirectory(const std::filesystem::path& folder);

// Reads the whole file. A file larger than `limit` bytes is a failure, so a
// stray huge file cannot exhaust memory.
Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace tarv::platform

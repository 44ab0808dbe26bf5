#include <windows.h>

#include <string>
#include <system_error>

#include "platform/file.h"

namespace tarv::platform {

namespace {

Error systemError(std::string_view operation, const std::filesystem::path& path, DWORD code) {
  std::string text(operation);
  text += ' ';
  text += PathText(path);
  text += ": ";
  text += std::system_category().message(static_cast<int>(code));
  return Error::New(std::move(text));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Error MakeDirectories(const std::filesystem::path& path) {
  // Every save asks for its folder: the usual answer takes one call.
  const DWORD existing = ::GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) return {};
  std::filesystem::path current;
  for (const auto& element : path) {
    current /= element;
    if (current == current.root_name() || current == current.root_path()) continue;
    if (::CreateDirectoryW(current.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      return systemError("mkdir", current, ERROR_DIRECTORY);
    }
    return systemError("mkdir", current, code);
  }
  return {};
}

Error WriteFile(const std::filesystem::path& path, std::string_view data, Flush flush) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, ::GetLastError());
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) {
      return systemError("write", path, ::GetLastError());
    }
    data.remove_prefix(written);
  }
  if (flush == Flush::kToStorage && !::FlushFileBuffers(file.get())) {
    return systemError("sync", path, ::GetLastError());
  }
  if (!::CloseHandle(file.release())) return systemError("close", path, ::GetLastError());
  return {};
}

Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemError("rename " + PathText(from), to, ::GetLastError());
  }
  return {};
}

Error SyncDirectory(const std::filesystem::path&) {
  // MOVEFILE_WRITE_THROUGH already made the rename durable.
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, ::GetLastError());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return systemError("read", path, ::GetLastError());
    }
    if (n == 0) return content;
    if (content.size() + n > limit) return systemError("read", path, ERROR_FILE_TOO_LARGE);
    content.append(buffer, n);
  }
}

}  // namespace tarv::platform

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/executable_path.h"

namespace tarv::platform {

Result<std::filesystem::path> ExecutablePath() {
  // GetModuleFileNameW truncates silently; grow the buffer until the whole
  // path fits. Wide characters keep non-ASCII folder names intact.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      const auto code = static_cast<int>(::GetLastError());
      return Error::New("GetModuleFileName: " + std::system_category().message(code));
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarv::platform

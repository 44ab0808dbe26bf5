/*
 * Writes text straight to a standard handle, going on after partial writes and giving up silently
 * at the first failure.
 */
#include <windows.h>

#include "platform/console.h"

namespace tarv::platform {

void WriteToConsole(Stream stream, std::string_view text) {
  HANDLE handle = ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so longer text goes out in pieces.
    const DWORD chunk = text.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace tarv::platform

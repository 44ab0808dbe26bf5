#include <windows.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace tarv::platform {

namespace {

Error execError(const std::string& program, DWORD code) {
  return Error::New("exec " + program + ": " +
                    std::system_category().message(static_cast<int>(code)));
}

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// An attribute list that lets the child inherit `*handle` and nothing else.
// `handle` must outlive the list.
AttributeList inheritOnly(HANDLE* handle) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]);
  if (!::InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    delete[] reinterpret_cast<char*>(raw);
    return nullptr;
  }
  AttributeList list(raw);
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle,
                                   sizeof(HANDLE), nullptr, nullptr)) {
    return nullptr;
  }
  return list;
}

}  // namespace

// Windows sockets are not counted against a per-process file limit.
std::size_t RaiseOpenFileLimit() { return 8192; }

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wideName = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating null here
  }
}

Error StartDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring commandLine = Widen(WindowsCommandLine(all));

  // One inheritable handle on the null device serves as all three standard
  // streams; the attribute list keeps every other inheritable handle of
  // this process (sockets among them) out of the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return execError(program, ::GetLastError());
  const OwnedHandle nulOwner(nul);
  const AttributeList attributes = inheritOnly(&nul);
  if (!attributes) return execError(program, ::GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = attributes.get();

  // No application name: the system searches for the program (adding
  // ".exe") in the usual places and on the search path.
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
    return execError(program, ::GetLastError());
  }
  // Never waited for: closing the handles lets the system free the process
  // once it ends.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace tarv::platform

/*
 * Asks Windows for the DNS host name and the DNS domain, each with one call for the size and one
 * for the text.
 */
#include <windows.h>

#include <string>

#include "platform/host_name.h"
#include "platform/windows_text.h"

namespace tarv::platform {

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  ::GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return {};
  std::wstring text(size, L'\0');
  if (!::GetComputerNameExW(format, text.data(), &size)) return {};
  // The first size counted the terminating null, this one does not: 8, then 7 for "desk-pc".
  text.resize(size);
  return Narrow(text);
}

}  // namespace

MachineName ThisMachineName() {
  return {computerName(ComputerNameDnsHostname), computerName(ComputerNameDnsDomain)};
}

}  // namespace tarv::platform

/*
 * Picks the platform's opener at compile time and passes it the URL as a separate list element,
 * once the switch-off variable has been checked.
 */
#include "util/browser.h"

#include <string>
#include <vector>

#include "platform/process.h"

namespace tarv::util {

Error OpenBrowser(std::string_view url) {
  if (platform::GetEnv(kNoBrowserVariable) == "1") return {};
#if defined(_WIN32)
  return platform::StartDetached("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
#elif defined(__APPLE__)
  return platform::StartDetached("open", {std::string(url)});
#else
  return platform::StartDetached("xdg-open", {std::string(url)});
#endif
}

}  // namespace tarv::util

// Opening a URL in the user's default web browser, through the desktop's
// own opener program.
//
// Keeps no state: callable from the start-up sequence and from several
// request threads at once; each call starts its own opener.
#pragma once

#include <string_view>

#include "util/error.h"

namespace tarv::util {

// The environment variable that switches every launch off: exactly "1".
inline constexpr const char* kNoBrowserVariable = "TARV_NO_BROWSER";

// Starts the opener with `url` as one argument, unchanged: "rundll32" with
// "url.dll,FileProtocolHandler" on Windows, "open" on macOS, "xdg-open"
// elsewhere. Returns once the opener has been started, never waiting for
// it; whether a page was shown is not learnt. When TARV_NO_BROWSER, read
// afresh at every call, is exactly "1", returns success and starts nothing.
// Fails with the start's error unchanged (for example "exec xdg-open: No
// such file or directory").
Error OpenBrowser(std::string_view url);

}  // namespace tarv::util

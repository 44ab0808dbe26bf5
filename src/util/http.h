// Wrappers around request handlers for the file mounts.
#pragma once

#include <string>

#include "http/message.h"

namespace tarv::util {

// A handler that sets "Cache-Control" "no-store, no-cache, must-revalidate,
// max-age=0", "Pragma" "no-cache" and "Expires" "0" (each replacing any
// earlier value) and then runs `next`, so every answer of `next` carries them.
http::Handler NoCache(http::Handler next);

// A handler that removes `prefix` from the start of the request's decoded
// and escaped paths and runs `inner` with that copy of the request. When
// either path does not begin with `prefix` (a letter of it escaped, say), it
// answers 404 "404 page not found" itself.
http::Handler StripPrefix(std::string prefix, http::Handler inner);

// A handler for a mount that only serves files: GET and HEAD go to `next`;
// any other method is answered 405 "Method Not Allowed" with "Allow" "GET,
// HEAD" and "Method Not Allowed: " followed by `why` as its text, and
// changes nothing.
http::Handler ReadOnly(std::string why, http::Handler next);

// A handler that runs `next` and keeps what it serves from being taken for
// more than it is: "X-Content-Type-Options" "nosniff" on every answer, and
// for an SVG image also a "Content-Security-Policy" under which it still
// draws in an <img> but, opened by itself, runs no script and loads nothing.
http::Handler Inert(http::Handler next);

}  // namespace tarv::util

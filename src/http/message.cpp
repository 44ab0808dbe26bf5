/*
 * Implements the field list behind Headers and the small helpers with which handlers fill a
 * Response. Field lookups scan the list in arrival order and compare names through
 * EqualsIgnoreCase, so a field keeps the spelling it was added with. WriteError and Redirect turn
 * a half-filled Response into a new answer: they drop `source` and `sharedBody`, which would
 * otherwise be sent in place of the `body` they write. Headers they don't set themselves mostly
 * stay.
 */
#include "http/message.h"

#include <algorithm>

namespace tarv::http {

namespace {

// Folds A to Z only, whatever the locale; other bytes, those of UTF-8 text included, must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // The result points into the caller's text and lives no longer than it; a text of blanks alone
  // gives an empty view.
  return s;
}

void Headers::Add(std::string name, std::string value) {
  // Room for a usual answer's fields at once (a file's has eight), rather than
  // growing 1, 2, 4, 8.
  if (fields_.capacity() == 0) fields_.reserve(8);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Remove must run before `name` is moved from. The new field goes to the end of the list, not to
  // the old one's position.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

const std::string* Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The pointer leads into `fields_`: a later Add, Set or Remove may leave it dangling.
    if (EqualsIgnoreCase(f.first, name)) return &f.second;
  }
  return nullptr;
}

bool Headers::HasToken(std::string_view name, std::string_view token) const {
  for (const auto& f : fields_) {
    // A list may be spread over several fields of the same name, so a field without the token
    // doesn't end the search.
    if (!EqualsIgnoreCase(f.first, name)) continue;
    std::string_view rest = f.second;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      // Whole elements are compared. For "keep-alive, Upgrade" and the token "upgrade",
      // "keep-alive" fails, `rest` becomes " Upgrade", and its trimmed form matches. Without a
      // comma, substr takes all that is left.
      if (EqualsIgnoreCase(TrimOWS(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    default:
      return "";
  }
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  // A lower bound: each character gives at least one byte, and an escaped one four or five.
  out.reserve(s.size());
  AppendHTMLEscaped(out, s);
  return out;
}

void AppendHTMLEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

void WriteError(Response& w, std::string_view message, int status) {
  // A length set for the earlier body would not fit the message written below.
  w.headers.Remove("Content-Length");
  w.source.reset();
  w.sharedBody.reset();
  w.headers.Set("Content-Type", "text/plain; charset=utf-8");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body.assign(message);
  w.body += '\n';
}

bool AllowOnly(const Request& r, Response& w, std::string_view method) {
  // Methods compare with case, and HEAD is not taken for GET: a route that allows "GET" answers
  // HEAD with 405. On a match `w` stays untouched.
  if (r.method == method) return true;
  w.headers.Set("Allow", std::string(method));
  WriteError(w, "Method Not Allowed", 405);
  return false;
}

void Redirect(const Request& r, Response& w, std::string_view location, int status) {
  w.headers.Set("Location", std::string(location));
  w.status = status;
  w.body.clear();
  w.sharedBody.reset();
  w.source.reset();
  if (r.method == "GET" || r.method == "HEAD") {
    w.headers.Set("Content-Type", "text/html; charset=utf-8");
    // The location is escaped here because it stands inside a quoted attribute; the Location
    // header above carries it as given.
    w.body =
        "<a href=\"" + HTMLEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n";
  }
}

}  // namespace tarv::http

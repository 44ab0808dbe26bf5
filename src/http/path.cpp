/*
 * Splits a request target into path and query, and converts paths between escaped, decoded and
 * clean forms. ParseTarget decodes only the path; the query stays escaped until QueryValue has cut
 * it at its separators. Cleaning is a step of its own, which ParseTarget leaves to its callers. No
 * state is kept between calls.
 */
#include "http/path.h"

#include <algorithm>
#include <vector>

namespace tarv::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" is not kept, so text that is already escaped gets escaped again: "%20" becomes "%2520". Pass
// decoded paths only.
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// Whether CleanPath would return `path` as it is: rooted, with no empty,
// "." or ".." element (a final "/" aside).
bool alreadyClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t i = 1;
  while (i < path.size()) {
    // Without a further slash `find` gives npos, cut here to the size: `slash + 1` then ends the
    // loop instead of wrapping to 0.
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, slash - i);
    if (element.empty() || element == "." || element == "..") return false;
    i = slash + 1;
  }
  return true;
}

}  // namespace

// Keeps a stack of views into `path`, popped by "..": "a//b/../c/" leaves "a" and "c" and gives
// "/a/c/".
std::string CleanPath(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  if (path.empty()) return "/";
  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < path.size()) {
    const size_t slash = path.find('/', i);
    const std::string_view element =
        path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    i = slash == std::string_view::npos ? path.size() : slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    elements.push_back(element);
  }
  std::string clean;
  for (const auto& element : elements) {
    clean += '/';
    clean += element;
  }
  if (clean.empty()) return "/";
  // The input's last byte decides, not its last element: "/a/b/.." gives "/a", but "/a/b/../"
  // gives "/a/".
  if (path.back() == '/') clean += '/';
  return clean;
}

std::optional<std::string> PercentDecode(std::string_view escaped) {
  if (escaped.find('%') == std::string_view::npos) return std::string(escaped);
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // Both digits must lie inside the text: at i = 0, "%4" (size 2) fails and "%41" (size 3)
    // passes.
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int hi = hexValue(escaped[i + 1]);
    const int lo = hexValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view name, Plus plus) {
  auto decode = [plus](std::string_view text) {
    if (plus == Plus::kPlus || text.find('+') == std::string_view::npos) return PercentDecode(text);
    std::string spaced(text);
    // Done before decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return PercentDecode(spaced);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    const std::size_t equals = parameter.find('=');
    const auto rawName = decode(parameter.substr(0, equals));
    // A name with a broken escape is passed over, while a broken value of the matching parameter
    // ends the search with nullopt.
    if (rawName && *rawName == name) {
      return equals == std::string_view::npos ? std::string()
                                              : decode(parameter.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  AppendEscapedPath(out, path);
  return out;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : path) {
    // Where char is signed, bytes from 0x80 up are negative and their shift would index outside
    // kHex; 0xE9 must give "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (keptInPath(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::optional<Target> ParseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  if (target[0] != '/') {
    // Absolute form: scheme "://" authority, then the path.
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    const size_t pathStart = target.find_first_of("/?", scheme + 3);
    if (pathStart == std::string_view::npos) {
      target = "/";
    } else if (target[pathStart] == '?') {
      // Recurses only once, since the new text starts with "/". The result owns its strings, so it
      // outlives this temporary.
      return ParseTarget("/" + std::string(target.substr(pathStart)));
    } else {
      target.remove_prefix(pathStart);
    }
  }
  Target t;
  const size_t question = target.find('?');
  // Cut before decoding, so that an escaped question mark stays in the path: "/a%3Fb?c" gives path
  // "/a?b" and query "c".
  t.rawPath = std::string(target.substr(0, question));
  if (question != std::string_view::npos) t.query = std::string(target.substr(question + 1));
  auto decoded = PercentDecode(t.rawPath);
  if (!decoded) return std::nullopt;
  t.path = std::move(*decoded);
  return t;
}

}  // namespace tarv::http

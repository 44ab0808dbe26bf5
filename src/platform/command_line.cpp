#include "platform/command_line.h"

#include <string_view>

namespace tarv::platform {

namespace {

void appendQuoted(std::string& out, std::string_view arg) {
  const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quoted) out += '"';
  // Backslashes mean themselves unless a double quote follows them: only
  // then are they doubled.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (quoted) {
    out.append(backslashes, '\\');
    out += '"';
  }
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (&arg != &args.front()) out += ' ';
    appendQuoted(out, arg);
  }
  return out;
}

}  // namespace tarv::platform

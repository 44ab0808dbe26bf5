/*
 * Judges the text of a Host header with small parsers that work on string views. IsAllowedHost
 * splits off the port, tries the IP literal parsers and then compares names; ParseIPv6 hands a
 * dotted ending to ParseIPv4. AllowedHosts lowers its names once, when they are added, so that a
 * lookup only has to lower the incoming text, character by character.
 */
#include "access/host_rule.h"

namespace tarv::access {

namespace {

// ASCII only and independent of the locale; any other byte comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered: a capital letter in `lowerName` would never match, so callers pass
// lower-case literals or names that AllowedHosts::add has lowered.
bool equalsLower(std::string_view text, std::string_view lowerName) {
  if (text.size() != lowerName.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerName[i]) return false;
  }
  return true;
}

bool endsWithLower(std::string_view text, std::string_view lowerSuffix) {
  // The size is tested first, since the start given to substr would wrap around for a text shorter
  // than the suffix.
  return text.size() >= lowerSuffix.size() &&
         equalsLower(text.substr(text.size() - lowerSuffix.size()), lowerSuffix);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A port after the host: one to five digits, from 1 to 65535.
bool isPort(std::string_view text) {
  // Five digits at most keep the value at 99999 or less, so it cannot overflow before the range
  // test.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool isLabelChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t i = 0;
  for (;;) {
    unsigned value = 0;
    std::size_t digits = 0;
    // Reads up to four digits, one more than is valid, so that "1234" stops with `digits` at 4 and
    // is refused below.
    while (i < text.size() && isDigit(text[i]) && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    // Leaves after the fourth part without looking for a dot; a rest, as in "1.2.3.4.5", fails the
    // size test after the loop.
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text) {
  // Groups before and after "::", each side filled from its end.
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t heads = 0;
  std::size_t tails = 0;
  bool gap = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = true;
    i = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> v4{};
  bool endsInV4 = false;
  while (i < text.size()) {
    // A dotted IPv4 address may end the text, in place of two groups.
    const std::size_t colon = text.find(':', i);
    const std::string_view group =
        text.substr(i, colon == std::string_view::npos ? colon : colon - i);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      auto parsed = ParseIPv4(group);
      if (!parsed) return std::nullopt;
      v4 = *parsed;
      endsInV4 = true;
      break;
    }
    // An empty group is a stray colon, as in ":::"; four hex digits at most keep the value within
    // 16 bits.
    if (group.empty() || group.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : group) {
      const int h = hexValue(c);
      if (h < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value * 16 + h);
    }
    auto& groups = gap ? tail : head;
    auto& count = gap ? tails : heads;
    // Keeps the write below inside the eight elements; the sum of both sides is tested only after
    // the loop.
    if (count == 8) return std::nullopt;
    groups[count++] = value;
    if (colon == std::string_view::npos) break;
    i = colon + 1;
    // A second colon in a row is the "::". It may end the text: for "fe80::" `i` reaches the size
    // and the loop stops with an empty tail.
    if (i < text.size() && text[i] == ':') {
      if (gap) return std::nullopt;  // a second "::"
      gap = true;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a final single ":"
    }
  }
  const std::size_t groups = heads + tails + (endsInV4 ? 2 : 0);
  // A "::" has to stand for at least one group, so at most seven may be written beside it; without
  // it there must be exactly eight. The limit also keeps `tailStart` from wrapping around.
  if (gap ? groups > 7 : groups != 8) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  for (std::size_t g = 0; g < heads; ++g) {
    out[2 * g] = static_cast<std::uint8_t>(head[g] >> 8);
    out[2 * g + 1] = static_cast<std::uint8_t>(head[g] & 0xff);
  }
  const std::size_t v4Bytes = endsInV4 ? 4 : 0;
  const std::size_t tailStart = 16 - v4Bytes - 2 * tails;
  for (std::size_t g = 0; g < tails; ++g) {
    out[tailStart + 2 * g] = static_cast<std::uint8_t>(tail[g] >> 8);
    out[tailStart + 2 * g + 1] = static_cast<std::uint8_t>(tail[g] & 0xff);
  }
  for (std::size_t b = 0; b < v4Bytes; ++b) out[12 + b] = v4[b];
  return out;
}

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Length of the current label. A dot while it is 0 is a leading or doubled dot; a 0 at the end
  // is a final dot.
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (isLabelChar(c) && label < 63) {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

AllowedHosts::AllowedHosts(const platform::MachineName& machine,
                           const std::vector<std::string>& configured) {
  // The longer forms are built on the host name, so without a valid one the machine adds no name
  // at all.
  if (IsHostName(machine.host)) {
    add(machine.host);
    add(machine.host + ".local");
    if (IsHostName(machine.domain)) add(machine.host + "." + machine.domain);
  }
  for (const auto& name : configured) {
    if (IsHostName(name)) add(name);
  }
}

void AllowedHosts::add(std::string_view name) {
  std::string lowered;
  for (char c : name) lowered += lower(c);
  for (const auto& known : names_) {
    if (known == lowered) return;
  }
  names_.push_back(std::move(lowered));
}

bool AllowedHosts::Contains(std::string_view name) const {
  for (const auto& known : names_) {
    if (equalsLower(name, known)) return true;
  }
  return false;
}

bool IsAllowedHost(std::string_view host, const AllowedHosts& allowed) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // For "[::1]:8080" `close` is 4, `rest` is ":8080" and the literal is the three characters
    // between the brackets.
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return false;
    return ParseIPv6(host.substr(1, close - 1)).has_value();
  }
  std::string_view name = host;
  // Splits at the first colon, so a bare IPv6 address leaves another colon in the port part and
  // isPort refuses it.
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!isPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (ParseIPv4(name)) return true;
  // Removes one dot only: a second one leaves an empty last label, which IsHostName refuses.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (!IsHostName(name)) return false;
  // The suffix includes its dot, so "mylocalhost" does not match.
  return equalsLower(name, "localhost") || endsWithLower(name, ".localhost") ||
         allowed.Contains(name);
}

}  // namespace tarv::access

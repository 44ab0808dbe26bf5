// The one rule for the names that clients give themselves: the WebSocket
// upgrade's `name` and `client` (the client list) and the HTTP header
// "X-Client-Name" or query member `client` (the history). Every other
// device and every controller reads these names, so a name may not carry
// anything that hides or disguises text in a list.
//
// The rule, on text already taken from its query or header:
// - invalid UTF-8 becomes U+FFFD, one for each byte that starts no
//   character;
// - controls (C0, DEL, C1), the line and paragraph separators U+2028/2029
//   and every blank (the space, no-break spaces, the spaces U+2000-200A,
//   U+1680, U+202F, U+205F, U+3000) stand for one space between words:
//   runs of them become one space, and none is kept at either end;
// - invisible format characters are dropped: the bidirectional controls
//   (U+061C, U+200E/200F, U+202A-202E, U+2066-2069), zero-width and other
//   invisible characters (U+00AD, U+17B4/17B5, U+180E, U+200B, the rest of
//   U+2060-206F, U+FEFF, U+FFF0-FFFB, U+1D173-1D17A), the Hangul fillers
//   (U+115F, U+1160, U+3164, U+FFA0) and the tags (U+E0000-E0FFF); U+200C
//   and U+200D stay, as scripts and emoji need them;
// - the result holds at most a given number of characters (code points),
//   cut between characters.
// The rule is idempotent: a clean name comes out unchanged.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::realtime {

// The longest names and kinds kept, in characters.
constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::size_t kMaxKindCharacters = 32;

// `text` by the rule above, at most `maxCharacters` characters.
std::string CleanName(std::string_view text, std::size_t maxCharacters);

// The value of the first query member `member` as a form sends it: "+" is
// a space and "%XX" the byte XX ("%2B" a "+"). "" for a member without "=";
// nullopt when there is none, or its value has a broken escape.
std::optional<std::string> QueryText(std::string_view query, std::string_view member);

}  // namespace tarv::realtime

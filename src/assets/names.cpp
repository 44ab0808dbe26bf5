/*
 * Decides whether a name can serve as an asset's file name and derives the two lower-case forms
 * used for comparing names and for their extensions. NameProblem checks the total length and, for
 * a foldered name, the single "/", then hands each side to elementProblem. That function walks the
 * element character by character through characterAt, then looks at its two ends and at the
 * reserved device names. The first broken rule ends the check, and its text is what the caller
 * gets; an empty string means the name passed.
 */
#include "assets/names.h"

#include "json/utf8.h"
#include "util/lower_case.h"

namespace tarv::assets {

namespace {

// The well-formed UTF-8 character at the start of `s`: its length and code
// point; length 0 when the bytes there are not one.
std::size_t characterAt(std::string_view s, char32_t& cp) {
  // `s` must not be empty, since p[0] is read whatever the length turns out to be.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t length = json::utf8::SequenceLength(p, p + s.size());
  // The lead byte of a longer character gives its low bits, each following byte six more: C3 A9
  // has length 2, so C3 & 1F is 3, and (3 << 6) | 29 gives E9, "é".
  cp = length <= 1 ? p[0] : p[0] & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return length;
}

bool isReserved(std::string_view element) {
  // The part before the first "." counts: "con.png" is CON too.
  std::string stem(element.substr(0, element.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Upper-casing the copy by hand touches only ASCII letters and does not depend on the locale.
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly one digit from 1 to 9 must follow, so "COM1" is reserved while "COM0" and "COM10" are
  // not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Why one element (a folder's or a file's name) may not be used, or "".
std::string elementProblem(std::string_view element) {
  if (element.empty()) return "the name is empty";
  for (std::size_t i = 0; i < element.size();) {
    char32_t cp = 0;
    const std::size_t length = characterAt(element.substr(i), cp);
    // Returning here also keeps the loop finite, since a length of 0 would never advance `i`.
    if (length == 0) return "the name is not valid UTF-8";
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return "the name holds a control character";
    static constexpr std::string_view kSeparators = "/\\:*?\"<>|";
    // The range test must come before the cast: U+012F cut down to one byte would be 2F and pass
    // for "/".
    if (cp < 0x80 && kSeparators.find(static_cast<char>(cp)) != std::string_view::npos) {
      return "the name holds \"" + std::string(1, static_cast<char>(cp)) +
             "\", which file names may not hold";
    }
    i += length;
  }
  // front() and back() need the check for an empty element made at the top.
  if (element.front() == '.') return "the name begins with \".\"";
  if (element.back() == '.' || element.back() == ' ') return "the name ends with \".\" or a space";
  if (isReserved(element)) {
    return "\"" + std::string(element.substr(0, element.find('.'))) +
           "\" is a name that Windows keeps for a device";
  }
  return "";
}

}  // namespace

std::string NameProblem(std::string_view name, bool inFolder) {
  if (name.empty()) return "the name is empty";
  // The limit counts bytes, not characters, and covers folder, "/" and file together.
  if (name.size() > kMaxNameBytes) {
    return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  if (!inFolder) return elementProblem(name);
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return "a stinger frame is named <folder>/<file>";
  const std::string_view file = name.substr(slash + 1);
  if (file.find('/') != std::string_view::npos) {
    return "a stinger frame is named <folder>/<file>, one folder deep";
  }
  if (std::string problem = elementProblem(name.substr(0, slash)); !problem.empty()) {
    return "folder: " + problem;
  }
  return elementProblem(file);
}

std::string CaseKey(std::string_view name) { return text::ToLower(name); }

std::string ExtensionOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Only the last element is searched, so "a.b/c" has no extension, and "x.tar.gz" gives ".gz".
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::ToLower(last.substr(dot));
}

}  // namespace tarv::assets

// Lower-casing by the Unicode simple lower-case mapping (one code point to
// one code point, no context), as file names are compared and extensions
// matched. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarv::text {

// The simple lower-case mapping of `cp`; `cp` itself when it has none.
char32_t ToLower(char32_t cp);

// `s` with every well-formed UTF-8 character mapped by ToLower. Bytes that
// are not well-formed UTF-8 are kept as they are.
std::string ToLower(std::string_view s);

// Sorts `texts` by their ToLower form in byte order, then by the texts
// themselves: A.png, a.PNG, b.png.
void SortByLowerCase(std::vector<std::string>& texts);

}  // namespace tarv::text

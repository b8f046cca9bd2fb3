#pragma once
// Text conversions between the core's UTF-16 names and UTF-8 files and logs.
#include <string>

namespace text {
std::string toUtf8(const std::u16string& s);
std::u16string fromUtf8(const std::string& s);   // invalid bytes become U+FFFD
// The first maxUnits UTF-16 units of s, one less if that would split a surrogate pair.
std::u16string cutUnits(const std::u16string& s, std::size_t maxUnits);
}  // namespace text

#pragma once
// Text conversions between the core's UTF-16 names and UTF-8 files and logs.
#include <string>

namespace text {
std::string toUtf8(const std::u16string& s);
std::u16string fromUtf8(const std::string& s);   // invalid bytes become U+FFFD
// True when every byte of s belongs to a valid UTF-8 sequence.
bool isUtf8(const std::string& s);
// s for a log line: quotes and backslashes with a backslash in front, control characters and
// bytes that are not UTF-8 as \xNN, so that a value can never break or forge a line.
std::string escaped(const std::string& s);
// The first maxUnits UTF-16 units of s, one less if that would split a surrogate pair.
std::u16string cutUnits(const std::u16string& s, std::size_t maxUnits);
}  // namespace text

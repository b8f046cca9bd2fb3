#pragma once
// Profile (INI) files: sections of key=value lines, UTF-8. Sections and keys match
// case-insensitively. Reads are served from a cache that is checked against the file
// on every read, so another writer's change is always seen.
#include <string>

namespace profile {
// The value of key in section, cut to 258 UTF-16 units; def when file, section or key
// is missing.
std::string getString(const std::string& path, const std::string& section,
                      const std::string& key, const std::string& def);
// The decimal number (optional sign) at the start of the value; 0 when the value does
// not start with one; def when the key is missing. "70000" -> 70000, "12abc" -> 12.
int getInt(const std::string& path, const std::string& section, const std::string& key, int def);
// Writes key=value, creating file, section and key as needed and keeping everything
// else. Any value without line breaks reads back unchanged; line breaks in a value
// never break the file. Returns false when the file cannot be written.
bool writeString(const std::string& path, const std::string& section,
                 const std::string& key, const std::string& value);
}  // namespace profile

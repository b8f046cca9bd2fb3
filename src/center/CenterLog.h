#pragma once
// The Center's event log: one line per event on standard error, prefixed with the local
// time in ISO 8601 with milliseconds and the UTC offset.
#include <string>

namespace centerlog {
void line(const std::string& text);
// A node or service name for a log line: UTF-8 in double quotes, with control characters
// and quotes escaped so that a name can never forge or break a line.
std::string quote(const std::u16string& name);
}  // namespace centerlog

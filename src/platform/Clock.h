#pragma once
// Wall-clock time for log lines.
#include <chrono>
#include <string>

namespace wallclock {
// The local time now (or at `when`) in ISO 8601 with milliseconds and the UTC offset,
// e.g. "2024-05-01T13:04:05.123+09:00".
std::string localTimestamp();
std::string localTimestamp(std::chrono::system_clock::time_point when);
}  // namespace wallclock

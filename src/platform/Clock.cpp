/*
 * Formats a system_clock time as local ISO 8601 with milliseconds and a colon-separated UTC
 * offset; the form without an argument uses the current time.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace wallclock {

std::string localTimestamp() { return localTimestamp(std::chrono::system_clock::now()); }

std::string localTimestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32] = {};
    char zone[8] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);   // +hhmm
    char out[64] = {};
    // %.3s takes the sign and hours of strftime's +hhmm and %.2s its minutes, so +0900 becomes
    // +09:00.
    std::snprintf(out, sizeof out, "%s.%03lld%.3s:%.2s", date, static_cast<long long>(millis), zone, zone + 3);
    return out;
}

}  // namespace wallclock

#pragma once
// Diagnostic output: the lines every part writes for the debug console. They carry
// no time stamp and no level. Outside debug mode nothing is formatted at all.
#include <cstdarg>
#include <functional>
#include <string>

namespace diag {
// True in debug mode (or while a test captures); hot paths test it before formatting.
bool enabled();
void setEnabled(bool on);
// printf-style line (the format carries its own line break where the text has one).
void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vprint(const char* fmt, va_list args);
// Replaces the destination (standard output by default); an empty function restores it.
// The sink runs under the output lock: it must not print diagnostic lines itself.
void setSink(std::function<void(const std::string&)> sink);
}  // namespace diag

// Formats only when diagnostic output is on.
//
// The texts of these lines, like the agent's status texts, are observable output:
// operators' scripts and the tests match them word for word. Keep every existing text
// as it is, including spellings that look like typos (such as "CONNECT FAILE!",
// "Close Pendig End" or "SetSockOpt(()"); new lines may be added, old ones are never
// reworded.
#define TW_DIAG(...)                       \
    do {                                   \
        if (::diag::enabled()) ::diag::print(__VA_ARGS__); \
    } while (0)

/*
 * Formats printf-style diagnostic lines and hands each one to the installed sink or, with none, to
 * standard output; nothing is formatted unless debug mode is on or a sink is set.
 */
#include "platform/Diag.h"

#include <cstdio>

namespace diag {
namespace {
// Everything prints from the loop's one thread.
bool g_on = false;

std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}
}  // namespace

bool enabled() { return g_on || static_cast<bool>(sink()); }

void setEnabled(bool on) { g_on = on; }

void print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprint(fmt, args);
    va_end(args);
}

void vprint(const char* fmt, va_list args) {
    if (!enabled()) return;
    char small[512];
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for the second pass that a long line
    // needs.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    std::string line;
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        line.assign(small, static_cast<std::size_t>(n));
    } else {
        // Example: a 700-character line reports n = 700; the string gets 701 bytes for the
        // terminator and is then cut back to 700.
        line.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(line.data(), line.size(), fmt, again);
        line.resize(static_cast<std::size_t>(n));
    }
    va_end(again);

    if (sink()) {
        sink()(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void setSink(std::function<void(const std::string&)> to) { sink() = std::move(to); }
}  // namespace diag

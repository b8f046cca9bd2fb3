/*
 * Writes operator lines: write puts a local timestamp before the text, appends a newline, and
 * emits it with one fwrite followed by a flush; line does this only while the process-wide switch
 * is on. The remaining helpers build fragments for such lines.
 */
#include "platform/OperatorLog.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace {
bool g_enabled = false;
}

namespace oplog {

void write(const std::string& text) {
    std::string out = wallclock::localTimestamp();
    out += ' ';
    out += text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void setEnabled(bool on) { g_enabled = on; }

void line(const std::string& text) {
    if (g_enabled) write(text);
}

std::string quote(const std::u16string& name) { return "\"" + text::escaped(text::toUtf8(name)) + "\""; }

std::string endpoint(const std::string& address, long long port) { return address + ":" + std::to_string(port); }

std::string duration(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

}  // namespace oplog

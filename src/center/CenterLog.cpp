#include "center/CenterLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/Text.h"

namespace centerlog {

namespace {
std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32] = {};
    char zone[8] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);   // +hhmm
    char out[64] = {};
    std::snprintf(out, sizeof out, "%s.%03lld%.3s:%.2s", date, static_cast<long long>(millis), zone, zone + 3);
    return out;
}
}  // namespace

void line(const std::string& text) {
    std::string out = timestamp();
    out += ' ';
    out += text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string quote(const std::u16string& name) {
    std::string utf8 = text::toUtf8(name);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace centerlog

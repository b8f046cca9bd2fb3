/*
 * Counts log lines per kind-and-source key within an interval, printing the first few in full and
 * holding back the rest. The first line starts a timer whose summarise prints what was held, then
 * resets. Limiters nest: each new one becomes current and restores the previous one when
 * destroyed.
 */
#include "center/LogLimiter.h"

#include <cctype>
#include <cstdio>

#include "center/CenterLog.h"

namespace {
LogLimiter* current = nullptr;

std::string secondsText(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}
}  // namespace

LogLimiter::LogLimiter(int intervalMs) : intervalMs_(intervalMs), period_(secondsText(intervalMs)), previous_(current) {
    current = this;
}

LogLimiter::~LogLimiter() {
    summarise();
    current = previous_;
}

void LogLimiter::line(std::string_view kind, const std::string& source, const std::string& text, int firstLines) {
    std::string key;
    // Digits are dropped and a NUL separates kind from source, so "length 40" and "length 41" from
    // one address share one key.
    for (char c : kind)
        if (!std::isdigit(static_cast<unsigned char>(c))) key += c;
    key += '\0';
    key += source;
    // Beyond the limit every new kind and source shares one count.
    if (counts_.size() >= kMaxKeys && !counts_.count(key)) key = std::string(1, '\0');
    Count& count = counts_[key];
    // summarise cancels the timer, so the first line after a summary starts a new interval.
    if (!timer_.active()) timer_.start(intervalMs_, true, [this] { summarise(); });
    if (count.logged < firstLines) {
        ++count.logged;
        return centerlog::line(text);
    }
    ++count.held;
    count.last = text;
}

// Ends an interval: every kind and source starts afresh.
void LogLimiter::summarise() {
    for (const auto& [key, count] : counts_) {
        // A single held line is printed as it was. With three held, the last one is printed with
        // "... and 2 more like it".
        if (count.held == 1) centerlog::line(count.last);
        if (count.held > 1)
            centerlog::line(count.last + " ... and " + std::to_string(count.held - 1) + " more like it in the last " +
                            period_);
    }
    counts_.clear();
    timer_.cancel();
}

namespace centerlog {

void repeated(std::string_view kind, const std::string& source, const std::string& text, int firstLines) {
    if (current) current->line(kind, source, text, firstLines);
    else line(text);
}

}  // namespace centerlog

#pragma once
// Keeps the log from being inflated from outside. Of the lines that someone outside can
// cause again and again (a junk frame, a refused connection, an agent registering and
// leaving), each kind from each source (an address) is logged in full only the first few
// times in an interval; the others are counted, and at the end of the interval one line
// gives the last of them with "... and N more like it in the last 10 s". Per-session lines
// never pass through here.
//
// The Center owns one limiter; while it exists, centerlog::repeated() goes through it.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ScopedTimer.h"

class LogLimiter {
public:
    static constexpr int kFirstLines = 5;
    // Agents registering and leaving are logged in full far longer: a whole network behind
    // one address registers at once after a restart.
    static constexpr int kAgentLines = 100;
    // Kinds and sources followed at once; lines of further ones all count under one key.
    static constexpr std::size_t kMaxKeys = 1024;

    explicit LogLimiter(int intervalMs);
    // Logs the summaries of the interval so far.
    ~LogLimiter();
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    void line(std::string_view kind, const std::string& source, const std::string& text, int firstLines);

private:
    struct Count {
        int logged = 0;
        std::size_t held = 0;
        std::string last;   // the last line held back
    };
    void summarise();

    int intervalMs_;
    std::string period_;   // "10 s"
    ScopedTimer timer_;
    std::unordered_map<std::string, Count> counts_;   // by kind and source
    LogLimiter* previous_;
};

namespace centerlog {
// Logs a line of this kind from this source through the Center's limiter (in full while
// no limiter exists). Digits in the kind are left out, so that kinds that differ only in
// numbers (lengths, types, error codes) are one. firstLines: how many of the kind from the
// source are logged in full per interval.
void repeated(std::string_view kind, const std::string& source, const std::string& text,
              int firstLines = LogLimiter::kFirstLines);
}  // namespace centerlog

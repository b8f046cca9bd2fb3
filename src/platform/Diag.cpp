#include "platform/Diag.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace diag {
namespace {
std::atomic<bool> g_on{false};
std::atomic<bool> g_capturing{false};

struct Output {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
};

Output& output() {
    static Output o;
    return o;
}
}  // namespace

bool enabled() { return g_on.load(std::memory_order_relaxed) || g_capturing.load(std::memory_order_relaxed); }

void setEnabled(bool on) { g_on.store(on, std::memory_order_relaxed); }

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
        line.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(line.data(), line.size(), fmt, again);
        line.resize(static_cast<std::size_t>(n));
    }
    va_end(again);

    Output& o = output();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (o.sink) {
        o.sink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void setSink(std::function<void(const std::string&)> sink) {
    Output& o = output();
    std::lock_guard<std::mutex> lock(o.mutex);
    g_capturing.store(static_cast<bool>(sink), std::memory_order_relaxed);
    o.sink = std::move(sink);
}
}  // namespace diag

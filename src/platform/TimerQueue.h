#pragma once
// The event loop's timers: deadlines in a small binary heap, callbacks in a table by id.
// Cancelling only removes the table entry; its heap entry is skipped when it surfaces.
#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class TimerQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    TimerId add(int periodMs, bool repeat, std::function<void()> callback);
    void cancel(TimerId id);
    // Milliseconds (rounded up) until the earliest timer is due, -1 when none.
    int msUntilNext() const;
    // Runs every timer due now that was scheduled before this call, earliest first.
    // Timers added or rescheduled by the callbacks wait for the next call.
    void runDue();

private:
    struct Timer {
        Clock::time_point due;
        int periodMs;
        bool repeat;
        std::uint64_t seq;   // of its current heap entry
        std::function<void()> callback;
    };
    struct Entry {
        Clock::time_point due;
        std::uint64_t seq;
        TimerId id;
    };
    static bool later(const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
    void schedule(TimerId id, Timer& timer, Clock::time_point due);
    bool stale(const Entry& e) const;
    void dropStaleTop() const;

    TimerId nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
    std::unordered_map<TimerId, Timer> timers_;
    mutable std::vector<Entry> heap_;   // min-heap by (due, seq)
};

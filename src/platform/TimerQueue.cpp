#include "platform/TimerQueue.h"

#include <algorithm>
#include <utility>

TimerQueue::TimerId TimerQueue::add(int periodMs, bool repeat, std::function<void()> callback) {
    TimerId id = nextId_++;
    Timer& timer = timers_[id];
    timer.periodMs = std::max(periodMs, 0);
    timer.repeat = repeat;
    timer.callback = std::move(callback);
    schedule(id, timer, Clock::now() + std::chrono::milliseconds(timer.periodMs));
    return id;
}

void TimerQueue::cancel(TimerId id) { timers_.erase(id); }

void TimerQueue::schedule(TimerId id, Timer& timer, Clock::time_point due) {
    timer.due = due;
    timer.seq = nextSeq_++;
    heap_.push_back(Entry{due, timer.seq, id});
    std::push_heap(heap_.begin(), heap_.end(), later);
}

bool TimerQueue::stale(const Entry& e) const {
    auto it = timers_.find(e.id);
    return it == timers_.end() || it->second.seq != e.seq;
}

void TimerQueue::dropStaleTop() const {
    while (!heap_.empty() && stale(heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

int TimerQueue::msUntilNext() const {
    dropStaleTop();
    if (heap_.empty()) return -1;
    auto left = heap_.front().due - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void TimerQueue::runDue() {
    const auto now = Clock::now();
    const std::uint64_t seqLimit = nextSeq_;
    for (;;) {
        dropStaleTop();
        if (heap_.empty()) return;
        Entry top = heap_.front();
        // Anything scheduled during this call has a sequence number from seqLimit on and
        // a deadline not before `now`, so it sorts after every entry that may still run.
        if (top.due > now || top.seq >= seqLimit) return;
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();

        auto it = timers_.find(top.id);
        // The callback is moved out while it runs: it may cancel its own timer (or
        // destroy its owner, which does), and that must not destroy the running callable.
        std::function<void()> callback = std::move(it->second.callback);
        if (it->second.repeat) {
            auto next = top.due + std::chrono::milliseconds(it->second.periodMs);
            if (next <= now) next = now + std::chrono::milliseconds(it->second.periodMs);
            schedule(top.id, it->second, next);
        } else {
            timers_.erase(it);
        }
        callback();
        auto again = timers_.find(top.id);
        if (again != timers_.end() && !again->second.callback) again->second.callback = std::move(callback);
    }
}

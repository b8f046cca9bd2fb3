#include "platform/ScopedTimer.h"

#include <utility>

void ScopedTimer::start(int periodMs, bool repeat, std::function<void()> callback) {
    if (EventLoop* loop = EventLoop::current()) return start(*loop, periodMs, repeat, std::move(callback));
    cancel();
}

void ScopedTimer::start(EventLoop& loop, int periodMs, bool repeat, std::function<void()> callback) {
    cancel();
    loop_ = &loop;
    repeat_ = repeat;
    id_ = loop_->addTimer(periodMs, repeat, [this, cb = std::move(callback)] {
        // A one-shot timer is spent once it fires; the callback may restart or destroy it.
        if (!repeat_) id_ = 0;
        cb();
    });
}

void ScopedTimer::cancel() {
    if (id_ != 0 && loop_) loop_->cancelTimer(id_);
    id_ = 0;
}

#pragma once
// An event-loop timer that is cancelled when its holder goes away or restarts it.
#include <functional>

#include "platform/EventLoop.h"

class ScopedTimer {
public:
    ScopedTimer() = default;
    ~ScopedTimer() { cancel(); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // Calls callback after periodMs (and every periodMs if repeat) until cancelled.
    void start(int periodMs, bool repeat, std::function<void()> callback);
    void cancel();
    // True from start() until a one-shot timer fires or the timer is cancelled.
    bool active() const { return id_ != 0; }

private:
    EventLoop* loop_ = nullptr;
    EventLoop::TimerId id_ = 0;
    bool repeat_ = false;
};

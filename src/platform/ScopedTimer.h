#pragma once
// An event-loop timer owned by the object it calls back: destroying the holder, or
// starting the timer again, cancels it, so a callback never reaches an object that is
// gone. Every timer an object keeps is one of these (see EventLoop.h, "Objects ended
// inside their own callbacks").
#include <functional>

#include "platform/EventLoop.h"

class ScopedTimer {
public:
    ScopedTimer() = default;
    ~ScopedTimer() { cancel(); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // Calls callback after periodMs (and every periodMs if repeat) until cancelled, on the
    // current loop (nothing happens without one). The callback may restart, cancel or
    // destroy the timer.
    void start(int periodMs, bool repeat, std::function<void()> callback);
    // The same on a given loop: for objects that registered with a loop of their own
    // (a socket, a lingering connection) and keep their timers on that same loop.
    void start(EventLoop& loop, int periodMs, bool repeat, std::function<void()> callback);
    void cancel();
    // True from start() until a one-shot timer fires or the timer is cancelled.
    bool active() const { return id_ != 0; }

private:
    EventLoop* loop_ = nullptr;
    EventLoop::TimerId id_ = 0;
    bool repeat_ = false;
};

#pragma once
// The single-threaded event loop everything runs on: epoll for socket readiness, an
// eventfd that wakes it for posted work, and timer deadlines computed per round.
//
// A round: wait (at most until the next timer is due); run at most one handler per
// ready registration; then every task posted before this point, in order; then the
// timers that are due. A readiness that a handler re-arms waits for the next round.
// Registrations are identified by tokens checked against a table, never by bare
// descriptors, so an event of a registration removed earlier in the round never
// reaches a new one that got the same descriptor number.
//
// Objects ended inside their own callbacks. Every handler, timer and posted task runs on
// this one thread, and an object is often ended by a callee of its own handler (a failed
// connection ends its session, which owns the connection). The rules, used everywhere:
//  - A call that may destroy the caller (a report to a parent, owner or listener) is the
//    last thing the caller does; afterwards it touches no member and returns at once.
//    Functions that can end their object say so, and return false once it has ended.
//  - An object's timers are ScopedTimers (ScopedTimer.h) held by the object they call
//    back, so destroying the object cancels them; work for an object "a little later,
//    outside every caller" is a ScopedTimer of 0 ms, not a posted task. No bare TimerId
//    outside ScopedTimer and the loop itself (a socket's own timers are ScopedTimers too).
//  - An object that must go while frames of its own handlers are still on the stack is
//    handed to a Graveyard (Graveyard.h), which destroys it in the next posted phase;
//    its sockets are closed first, so it hears nothing more.
//  - The loop itself never touches a socket object after its handler returns unless its
//    token is still registered, and a window's messages and timers end with the window.
//  - A loop that calls out once per item (frames, sessions) checks after each call that
//    what it works on is still there. Where the item may have been replaced by a new one,
//    it compares a count of replacements, never addresses: a new object may get the
//    address of one just destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class IoHandler;
class SocketLinger;

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Token = std::uint64_t;      // 0 is never a valid token
    using TimerId = std::uint64_t;    // 0 is never a valid timer

    // Returns null when the kernel objects cannot be created (the caller reports the
    // start-up failure). The first loop created becomes the process's current loop.
    static std::unique_ptr<EventLoop> create();
    // The loop that sockets, windows and timers register with; null when none exists.
    static EventLoop* current();

    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // One round. timeoutMs: -1 waits until something happens or a timer is due,
    // 0 polls. Never runs inside another round (a nested call returns at once).
    void runOnce(int timeoutMs = -1);
    // Rounds until quit() has been called.
    void run();
    void quit();
    bool quitting() const;
    // Rounds until cond() holds or the deadline passes; returns cond()'s last value.
    // Meant for tests and for modal waits.
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline);

    // Descriptor that becomes readable when a round has work (for embedding in Qt).
    int pollFd() const;
    // Milliseconds until the next timer is due, -1 when none; 0 when posted work waits.
    int msUntilNextWork() const;

    // --- registrations (used by the platform classes) ---
    // Watches fd for the given epoll events (EPOLLIN/EPOLLOUT, level-triggered).
    Token addWatch(int fd, std::uint32_t events, IoHandler* handler);
    void modifyWatch(Token token, std::uint32_t events);
    void removeWatch(Token token);   // safe for an unknown or removed token

    // Posted work: runs in this or the next round's posted phase, in order of posting.
    void post(std::function<void()> task);

    // Timers: callback at now + periodMs, then every periodMs if repeating.
    // Cancelling from inside the callback is allowed.
    TimerId addTimer(int periodMs, bool repeat, std::function<void()> callback);
    void cancelTimer(TimerId id);   // safe for an unknown or cancelled id

    // The connections closing in order on this loop (created when first asked for);
    // destroyed with the loop, which closes them at once.
    SocketLinger& linger();

private:
    EventLoop();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Receiver of readiness for one registration.
class IoHandler {
public:
    virtual ~IoHandler() = default;
    // events: the epoll event bits reported for the registration in this round.
    virtual void onIoReady(std::uint32_t events) = 0;
};

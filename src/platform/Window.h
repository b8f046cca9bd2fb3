#pragma once
// Window handles: small integers registered with a message handler, the stand-in for
// the windows the logic posts messages and timer ticks to. Posted messages and timer
// ticks run in the event loop's posted and timer phases, in order.
#include <cstdint>
#include <functional>

#include "platform/ScopedTimer.h"

using HWND = int;                 // 0 is never a window
constexpr unsigned WM_TIMER = 0x0113;

using WindowProc = std::function<void(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)>;

// A registered window; the handle stays valid until the object is destroyed.
// Destruction kills its timers and drops messages still posted to it.
class Window {
public:
    explicit Window(WindowProc proc);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND handle() const { return handle_; }

private:
    HWND handle_;
};

bool IsWindow(HWND hwnd);
// Queues (msg, wParam, lParam) for the window; false (and nothing queued) when the
// handle is not a live window. A message to a window destroyed before delivery is dropped.
bool PostMessage(HWND hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
// Starts or restarts window timer `id`: WM_TIMER with wParam id every periodMs.
bool SetTimer(HWND hwnd, std::uintptr_t id, int periodMs);
bool KillTimer(HWND hwnd, std::uintptr_t id);

// A thread timer without a window: callback every periodMs until destroyed or stopped.
class ThreadTimer {
public:
    ThreadTimer(int periodMs, std::function<void()> callback);
    void stop() { timer_.cancel(); }

private:
    ScopedTimer timer_;
};

#include "platform/Window.h"

#include <memory>
#include <unordered_map>
#include <utility>

namespace {
struct WindowEntry {
    WindowProc proc;
    EventLoop* loop;
    std::unordered_map<std::uintptr_t, ScopedTimer> timers;
};

// Handles count up from 1 and are never reused within a run, so a message for a
// window that is gone can never reach a newer one.
HWND g_nextHandle = 1;

std::unordered_map<HWND, std::shared_ptr<WindowEntry>>& registry() {
    static std::unordered_map<HWND, std::shared_ptr<WindowEntry>> windows;
    return windows;
}

std::shared_ptr<WindowEntry> find(HWND hwnd) {
    auto it = registry().find(hwnd);
    return it == registry().end() ? nullptr : it->second;
}

// The entry is held while its procedure runs: the procedure may destroy its window.
void deliver(HWND hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (auto entry = find(hwnd)) entry->proc(msg, wParam, lParam);
}
}  // namespace

Window::Window(WindowProc proc) : handle_(g_nextHandle++) {
    registry()[handle_] = std::make_shared<WindowEntry>(WindowEntry{std::move(proc), EventLoop::current(), {}});
}

Window::~Window() {
    auto it = registry().find(handle_);
    if (it == registry().end()) return;
    // Its timers stop with the entry; a procedure running now holds the entry until it returns.
    it->second->timers.clear();
    registry().erase(it);
}

bool IsWindow(HWND hwnd) { return registry().count(hwnd) != 0; }

bool PostMessage(HWND hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    auto entry = find(hwnd);
    if (!entry || !entry->loop) return false;
    entry->loop->post([hwnd, msg, wParam, lParam] { deliver(hwnd, msg, wParam, lParam); });
    return true;
}

bool SetTimer(HWND hwnd, std::uintptr_t id, int periodMs) {
    auto entry = find(hwnd);
    if (!entry || !entry->loop) return false;
    // The same id starts over.
    entry->timers[id].start(periodMs, true, [hwnd, id] { deliver(hwnd, WM_TIMER, id, 0); });
    return true;
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
    auto entry = find(hwnd);
    if (!entry) return false;
    return entry->timers.erase(id) != 0;
}

ThreadTimer::ThreadTimer(int periodMs, std::function<void()> callback) {
    timer_.start(periodMs, true, std::move(callback));
}

/*
 * Tests for windows and thread timers driven by one event loop: posted messages are dispatched in
 * post order and only to windows still alive, window timers are keyed by window and id, posted
 * messages run before due timers and timers run by deadline, and a callback may destroy its own
 * window or timer. `recorder` turns each dispatched message into a "name:msg:w:l" entry in a
 * shared log. `settle` runs the loop long enough for events that should not happen to show.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    std::vector<std::string> log;

    // Fields are logged in decimal, so message 0x80C8 posted with w 2 and l -3 appears as
    // "keep:32968:2:-3". The name is captured by value so the proc does not depend on the
    // argument.
    WindowProc recorder(std::string name) {
        return [this, name](unsigned msg, std::uintptr_t w, std::intptr_t l) {
            log.push_back(name + ":" + std::to_string(msg) + ":" + std::to_string(w) + ":" + std::to_string(l));
        };
    }
    // Runs rounds until a timer of `ms` fires: long enough for anything that should
    // not happen to show.
    void settle(int ms = 100) {
        bool done = false;
        loop->addTimer(ms, false, [&] { done = true; });
        ASSERT_TRUE(loop->runUntil([&] { return done; }, 5s));
    }
};

TEST_F(WindowTest, PostedMessagesArriveInOrderAndOnlyToLiveWindows) {
    Window keep(recorder("keep"));
    auto gone = std::make_unique<Window>(recorder("gone"));
    HWND goneHandle = gone->handle();
    EXPECT_TRUE(IsWindow(goneHandle));

    EXPECT_TRUE(PostMessage(keep.handle(), 0x80C8, 0, 0));
    EXPECT_TRUE(PostMessage(goneHandle, 0x80C8, 1, 0));   // dropped: the window goes first
    EXPECT_TRUE(PostMessage(keep.handle(), 0x80C9, 2, -3));
    // The window is destroyed before any round runs, which is what drops the message already
    // queued for it.
    gone.reset();
    EXPECT_FALSE(IsWindow(goneHandle));
    EXPECT_FALSE(PostMessage(goneHandle, 0x80C8, 4, 0));

    Window next(recorder("next"));
    EXPECT_NE(next.handle(), goneHandle);   // handles are not reused
    // A single round with timeout 0 delivers every message queued so far, in the order it was
    // posted.
    loop->runOnce(0);
    EXPECT_EQ(log, (std::vector<std::string>{"keep:32968:0:0", "keep:32969:2:-3"}));
}

TEST_F(WindowTest, WindowTimersTickWithTheirIdUntilKilledAndRestartOnTheSameId) {
    Window w(recorder("w"));
    ASSERT_TRUE(SetTimer(w.handle(), 7, 1));
    // A 1 ms timer needs several rounds to tick three times.
    ASSERT_TRUE(loop->runUntil([&] { return log.size() >= 3; }, 5s));
    EXPECT_EQ(log[0], "w:275:7:0");   // WM_TIMER with the timer's id
    EXPECT_TRUE(KillTimer(w.handle(), 7));
    // The second kill fails because the first one already removed id 7.
    EXPECT_FALSE(KillTimer(w.handle(), 7));

    // Setting id 8 again replaces its 1 ms timer by a long one.
    ASSERT_TRUE(SetTimer(w.handle(), 8, 1));
    ASSERT_TRUE(SetTimer(w.handle(), 8, 60000));
    log.clear();
    settle();
    EXPECT_TRUE(log.empty());
    // Handle 0 names no window, so the timer is refused.
    EXPECT_FALSE(SetTimer(0, 1, 10));
}

TEST_F(WindowTest, PostedMessagesComeBeforeDueTimersAndTimersByDeadline) {
    Window w(recorder("w"));
    ThreadTimer thread(30, [this] { log.push_back("thread"); });
    ASSERT_TRUE(SetTimer(w.handle(), 2, 10));
    // Timer 1 is due at 0 ms, in this very round, and timer 2 is not due until 10 ms. So
    // runOnce(0) logs exactly the posted message and then timer 1.
    ASSERT_TRUE(SetTimer(w.handle(), 1, 0));
    ASSERT_TRUE(PostMessage(w.handle(), 0x80C8, 5, 0));
    loop->runOnce(0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "w:32968:5:0");
    EXPECT_EQ(log[1], "w:275:1:0");
    // With timer 1 gone, the next window tick before the thread timer at 30 ms must come from
    // timer 2.
    KillTimer(w.handle(), 1);
    ASSERT_TRUE(loop->runUntil([&] { return std::count(log.begin(), log.end(), "thread") == 1; }, 5s));
    EXPECT_EQ(log[2], "w:275:2:0");   // due at 10 ms, before the thread timer's 30 ms
}

TEST_F(WindowTest, AWindowMayBeDestroyedByItsOwnTimerTick) {
    std::unique_ptr<Window> w;
    std::vector<unsigned> seen;
    w = std::make_unique<Window>([&](unsigned msg, std::uintptr_t, std::intptr_t) {
        seen.push_back(msg);
        PostMessage(w->handle(), 0x80C8, 0, 0);   // dropped: the window is gone by then
        // The window dies inside its own callback, and its timer dies with it, so only one tick is
        // seen.
        w.reset();
    });
    ASSERT_TRUE(SetTimer(w->handle(), 1, 1));
    settle();
    EXPECT_EQ(seen, std::vector<unsigned>{WM_TIMER});
}

TEST_F(WindowTest, ThreadTimerTicksUntilStoppedOrDestroyed) {
    int ticks = 0;
    ThreadTimer timer(1, [&] { ++ticks; });
    ASSERT_TRUE(loop->runUntil([&] { return ticks >= 3; }, 5s));
    // After stop, settle must add no ticks.
    timer.stop();
    int stoppedAt = ticks;

    std::unique_ptr<ThreadTimer> selfEnding;
    int selfTicks = 0;
    selfEnding = std::make_unique<ThreadTimer>(1, [&] {
        ++selfTicks;
        // The timer deletes itself while running its own callback; selfTicks staying at 1 shows
        // that no later tick runs.
        selfEnding.reset();
    });
    settle();
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_EQ(selfTicks, 1);
}

}  // namespace

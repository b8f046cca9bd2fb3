// The two helpers for objects that end inside their own callbacks: a timer that stops
// with its holder, and deferred destruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Graveyard.h"
#include "platform/ScopedTimer.h"

using namespace std::chrono_literals;

namespace {

class LifetimeTest : public testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    std::vector<std::string> log;
};

// Something that holds a timer and may be destroyed by its own tick.
struct Holder {
    ScopedTimer timer;
    int ticks = 0;
};

TEST_F(LifetimeTest, ATimerStopsWithItsHolderAlsoWhenTheHolderEndsInItsOwnTick) {
    struct Case {
        const char* name;
        bool repeat;
    } cases[] = {{"one-shot", false}, {"repeating", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One holder is destroyed before its timer is due, one by its own first tick;
        // neither is ever called back again (the sanitizer sees any use after free).
        auto early = std::make_unique<Holder>();
        early->timer.start(1, c.repeat, [&] { log.push_back("early"); });
        early.reset();
        auto inTick = std::make_unique<Holder>();
        inTick->timer.start(1, c.repeat, [&] {
            ++inTick->ticks;
            inTick.reset();
        });
        ASSERT_TRUE(loop->runUntil([&] { return inTick == nullptr; }, 2s));
        loop->runUntil([] { return false; }, 20ms);
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(LifetimeTest, AOneShotTimerIsSpentWhenItFiresAndMayBeStartedAgainFromItsCallback) {
    Holder h;
    h.timer.start(1, false, [&] {
        EXPECT_FALSE(h.timer.active());
        if (++h.ticks < 3) h.timer.start(1, false, [&] { ++h.ticks; });
    });
    EXPECT_TRUE(h.timer.active());
    ASSERT_TRUE(loop->runUntil([&] { return h.ticks == 2; }, 2s));
    EXPECT_FALSE(h.timer.active());

    // Starting again replaces the running timer: only the new callback ever runs.
    h.timer.start(1, true, [&] { log.push_back("old"); });
    h.timer.start(1, false, [&] { log.push_back("new"); });
    ASSERT_TRUE(loop->runUntil([&] { return !log.empty(); }, 2s));
    loop->runUntil([] { return false; }, 20ms);
    EXPECT_EQ(log, std::vector<std::string>{"new"});
}

// A buried object outlives the handler that buried it and is destroyed by the loop soon
// after; what its destructor buries goes in a later flush; a graveyard that goes away
// destroys what it holds at once and its pending flush never runs.
TEST_F(LifetimeTest, AGraveyardDestroysWhatItHoldsOnceTheHandlersHaveReturned) {
    struct Tracked {
        Tracked(std::vector<std::string>& log, std::string name, Graveyard* buryOnDeath = nullptr)
            : log(log), name(std::move(name)), buryOnDeath(buryOnDeath) {}
        ~Tracked() {
            log.push_back("~" + name);
            if (buryOnDeath) buryOnDeath->bury(std::make_unique<Tracked>(log, name + "'s heir"));
        }
        std::vector<std::string>& log;
        std::string name;
        Graveyard* buryOnDeath;
    };
    auto graveyard = std::make_unique<Graveyard>();
    loop->post([&] {
        graveyard->bury(std::make_unique<Tracked>(log, "a", graveyard.get()));
        log.push_back("handler returns");
    });
    ASSERT_TRUE(loop->runUntil([&] { return log.size() >= 3; }, 2s));
    EXPECT_EQ(log, (std::vector<std::string>{"handler returns", "~a", "~a's heir"}));

    graveyard->bury(std::make_unique<Tracked>(log, "b"));
    graveyard.reset();
    EXPECT_EQ(log.back(), "~b");
    loop->runUntil([] { return false; }, 20ms);
    EXPECT_EQ(log.size(), 4u);
}

}  // namespace

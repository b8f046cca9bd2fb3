/*
 * Exercises the EventLoop round: posted callbacks run in order and before due timers, work posted
 * during a round waits for the next one, a round started inside another does nothing, and quit
 * stops run after the current round. Timers are checked for deadline order and for cancellation
 * from callbacks, pollFd and msUntilNextWork for embedding in another loop, watches for events
 * that must be dropped once the watch is removed, and current() for which loop is registered. The
 * fixture gives each test a new loop and a log that note's callbacks append to.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class EventLoopTest : public ::testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    std::vector<std::string> log;

    std::function<void()> note(std::string what) {
        // what is captured by value, so the callback keeps its own copy after the argument string
        // is gone.
        return [this, what] { log.push_back(what); };
    }
};

TEST_F(EventLoopTest, PostedWorkRunsInOrderAndWorkPostedWhileRunningWaitsForTheNextRound) {
    loop->post(note("a"));
    loop->post([this] {
        log.push_back("b");
        loop->post(note("later"));
    });
    loop->post(note("c"));
    loop->runOnce(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    loop->runOnce(0);
    EXPECT_EQ(log.back(), "later");
}

TEST_F(EventLoopTest, ARoundRunsPostedWorkBeforeDueTimersAndTimersByDeadline) {
    loop->addTimer(30, false, note("t30"));
    loop->addTimer(10, false, note("t10"));
    loop->addTimer(0, false, note("t0"));
    loop->post(note("posted"));
    loop->runOnce(0);
    // Only t0 is due in the first round; runUntil keeps running rounds until t10 and t30 fire, for
    // at most 5 s.
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "t0"}));
    ASSERT_TRUE(loop->runUntil([&] { return log.size() == 4; }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "t0", "t10", "t30"}));
}

TEST_F(EventLoopTest, TimersMayCancelThemselvesAndEachOther) {
    int ticks = 0;
    EventLoop::TimerId repeating = 0;
    repeating = loop->addTimer(1, true, [&] {
        // repeating is captured by reference, so the callback reads the id assigned after addTimer
        // returned; the third tick cancels it.
        if (++ticks == 3) loop->cancelTimer(repeating);
    });
    EventLoop::TimerId victim = loop->addTimer(40, false, note("victim"));
    // Fires at 20 ms and cancels victim before its 40 ms deadline, which is why the log stays
    // empty.
    loop->addTimer(20, false, [&] { loop->cancelTimer(victim); });
    bool done = false;
    loop->addTimer(80, false, [&] { done = true; });
    ASSERT_TRUE(loop->runUntil([&] { return done; }, 5s));
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(log.empty());
    loop->cancelTimer(repeating);   // unknown ids are harmless
    loop->cancelTimer(12345);
}

TEST_F(EventLoopTest, ARoundNeverRunsInsideAnother) {
    bool innerRan = false;
    loop->post([&] {
        // Inside a round, the nested runOnce and runUntil run nothing: the second posted callback
        // stays pending, and runUntil returns false after its 1 s limit.
        loop->runOnce(0);
        EXPECT_FALSE(innerRan);
        EXPECT_FALSE(loop->runUntil([&] { return innerRan; }, 1s));
    });
    loop->post([&] { innerRan = true; });
    loop->runOnce(0);
    EXPECT_TRUE(innerRan);
}

TEST_F(EventLoopTest, PollFdAndNextWorkTellAnEmbeddingLoopWhenToRunARound) {
    EXPECT_EQ(loop->msUntilNextWork(), -1);
    loop->post([] {});
    EXPECT_EQ(loop->msUntilNextWork(), 0);
    pollfd p{loop->pollFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    loop->runOnce(0);
    // Once the round has run the posted work, the descriptor is no longer readable.
    EXPECT_EQ(::poll(&p, 1, 0), 0);

    EventLoop::TimerId id = loop->addTimer(1000, false, [] {});
    int next = loop->msUntilNextWork();
    EXPECT_GT(next, 0);
    EXPECT_LE(next, 1000);
    loop->cancelTimer(id);
    EXPECT_EQ(loop->msUntilNextWork(), -1);
}

TEST_F(EventLoopTest, QuitEndsRunAfterTheCurrentRound) {
    loop->post([&] {
        loop->quit();
        loop->post(note("next round"));
    });
    loop->run();
    EXPECT_TRUE(loop->quitting());
    EXPECT_TRUE(log.empty());
}

// Readiness of a pipe's read end; the handler decides what the round does next.
struct PipeWatch : IoHandler {
    int fds[2] = {-1, -1};
    EventLoop::Token token = 0;
    int calls = 0;
    std::function<void()> onReady;
    explicit PipeWatch(EventLoop& loop) {
        EXPECT_EQ(::pipe(fds), 0);
        token = loop.addWatch(fds[0], EPOLLIN, this);
    }
    ~PipeWatch() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void makeReadable() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    void onIoReady(std::uint32_t) override {
        ++calls;
        if (onReady) onReady();
    }
};

TEST_F(EventLoopTest, ARegistrationRemovedEarlierInTheRoundGetsNothingNorDoesItsDescriptorsNextOwner) {
    auto a = std::make_unique<PipeWatch>(*loop);
    auto b = std::make_unique<PipeWatch>(*loop);
    std::unique_ptr<PipeWatch> successor;
    int oldFd = -1;
    // Whichever is served first removes the other and opens a new pipe, which gets the
    // other's descriptors; the other's event of this round must reach neither.
    auto replace = [&](std::unique_ptr<PipeWatch>* other) {
        return [&, other] {
            if (!*other) return;   // the survivor, readable again in a later round
            oldFd = (*other)->fds[0];
            loop->removeWatch((*other)->token);
            other->reset();
            // reset closed the other pipe's descriptors, and pipe takes the lowest free ones, so
            // the successor reuses them; the assertion below relies on this.
            successor = std::make_unique<PipeWatch>(*loop);
            successor->makeReadable();
        };
    };
    a->onReady = replace(&b);
    b->onReady = replace(&a);
    a->makeReadable();
    b->makeReadable();
    loop->runOnce(0);
    ASSERT_TRUE(successor);
    ASSERT_EQ(successor->fds[0], oldFd);
    EXPECT_EQ(successor->calls, 0);
    // Exactly one of a and b was served: the other's readiness, gathered in the same round, was
    // dropped along with its registration.
    EXPECT_EQ((a ? a->calls : 0) + (b ? b->calls : 0), 1);
    loop->runOnce(0);
    EXPECT_EQ(successor->calls, 1);   // its own readiness comes in the next round
}

TEST(EventLoopCurrent, TheFirstLoopIsCurrentUntilItIsDestroyed) {
    // This is a plain TEST without the fixture, so no loop exists yet.
    ASSERT_EQ(EventLoop::current(), nullptr);
    auto first = EventLoop::create();
    ASSERT_TRUE(first);
    EXPECT_EQ(EventLoop::current(), first.get());
    {
        auto second = EventLoop::create();
        EXPECT_EQ(EventLoop::current(), first.get());
    }
    EXPECT_EQ(EventLoop::current(), first.get());
    first.reset();
    EXPECT_EQ(EventLoop::current(), nullptr);
}

}  // namespace

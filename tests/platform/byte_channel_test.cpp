// Which kind of channel a relay direction gets, and why it copies when it does.
#include "platform/ByteChannel.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCapacity = 128 * 1024;

// Saves and restores the process-wide state the cases change: the SIGPIPE handler in place before
// the first setSigpipe call, the open-file limit if crowdDescriptors lowered it, and every
// descriptor it opened.
class ByteChannelChoice : public testing::Test {
protected:
    void TearDown() override {
        std::signal(SIGPIPE, previous_);
        for (int fd : held_) ::close(fd);
        if (limitLowered_) ::setrlimit(RLIMIT_NOFILE, &limit_);
    }
    void setSigpipe(void (*handler)(int)) {
        auto old = std::signal(SIGPIPE, handler);
        // Only the first call records the old handler, so the case loop's repeated calls still let
        // TearDown restore the handler the test started with.
        if (!sigpipeSet_) previous_ = old;
        sigpipeSet_ = true;
    }
    // Fills three quarters of a lowered open-file limit; a quarter stays free (the
    // sanitizers' own files need some).
    void crowdDescriptors() {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit_), 0);
        int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        held_.push_back(next);
        rlimit low = limit_;
        // open returns the lowest free descriptor, so next counts those already in use; with next
        // at 10 the limit becomes 74, and the loop below stops at 74 / 4 * 3 = 54.
        low.rlim_cur = static_cast<rlim_t>(next) + 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        limitLowered_ = true;
        while (static_cast<rlim_t>(next) < low.rlim_cur / 4 * 3) {
            next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(next, 0);
            held_.push_back(next);
        }
    }

    CAsyncSocket a, b;

private:
    void (*previous_)(int) = SIG_DFL;
    bool sigpipeSet_ = false;
    rlimit limit_{};
    bool limitLowered_ = false;
    std::vector<int> held_;
};

TEST_F(ByteChannelChoice, SplicesWhenItCanAndNamesTheReasonWhenItCopiesInstead) {
    struct Case {
        const char* name;
        ChannelKind wanted;
        bool sigpipeIgnored;
        std::size_t capacity;
        bool splicing;
        std::string fallback;   // empty: no fallback
    } cases[] = {
        {"splice asked for and possible", ChannelKind::Splice, true, kCapacity, true, ""},
        {"copy asked for", ChannelKind::Copy, true, kCapacity, false, ""},
        {"SIGPIPE would kill the process", ChannelKind::Splice, false, kCapacity, false, "SIGPIPE is not ignored"},
        {"no buffer at all", ChannelKind::Splice, true, 0, false, "no buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set per case: in the table, splicing is chosen only when SIGPIPE is ignored.
        setSigpipe(c.sigpipeIgnored ? SIG_IGN : SIG_DFL);
        OpenedChannel opened = openByteChannel(c.wanted, c.capacity, a, b);
        ASSERT_TRUE(opened.channel);
        EXPECT_EQ(opened.channel->splicing(), c.splicing);
        // The requested capacity is reported whichever kind is opened, zero included.
        EXPECT_EQ(opened.channel->capacity(), c.capacity);
        EXPECT_TRUE(opened.channel->empty());
        // A null fallback is compared as an empty string, matching the table's rule that empty
        // means none.
        EXPECT_EQ(opened.fallback ? opened.fallback : "", c.fallback);
    }
}

// A pipe takes two descriptors; near the open-file limit they are left for connections.
TEST_F(ByteChannelChoice, CopiesWhenPipesWouldCrowdTheOpenFileLimit) {
    // SIGPIPE is ignored so that descriptor crowding is the only reason left to copy.
    setSigpipe(SIG_IGN);
    // ASSERT failures inside the helper only return from it; this stops the test too.
    ASSERT_NO_FATAL_FAILURE(crowdDescriptors());
    OpenedChannel opened = openByteChannel(ChannelKind::Splice, kCapacity, a, b);
    ASSERT_TRUE(opened.channel);
    EXPECT_FALSE(opened.channel->splicing());
    ASSERT_NE(opened.fallback, nullptr);
    EXPECT_EQ(std::string(opened.fallback), "descriptors near the open-file limit");
}

}  // namespace

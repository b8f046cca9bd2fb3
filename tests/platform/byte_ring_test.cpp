#include "platform/ByteRing.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

// Random appends and partial drains against a plain queue: the ring keeps every byte in
// order across wrap-around and never offers more room than it has.
TEST(ByteRing, KeepsBytesInOrderAcrossWrapAroundAndNeverOverfills) {
    ByteRing ring(1000);
    std::deque<char> expected;
    std::mt19937 rng(7);
    char next = 0;
    bool wrapped = false;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            std::span<char> space = ring.writable();
            ASSERT_LE(space.size(), ring.capacity() - ring.size());
            if (!ring.full()) {
                ASSERT_GT(space.size(), 0u);
            }
            std::size_t n = space.empty() ? 0 : rng() % (space.size() + 1);
            for (std::size_t i = 0; i < n; ++i) {
                space[i] = next;
                expected.push_back(next++);
            }
            ring.commit(n);
        } else {
            std::span<const char> held = ring.readable();
            if (!ring.empty()) {
                ASSERT_GT(held.size(), 0u);
            }
            wrapped = wrapped || held.size() < ring.size();
            std::size_t n = held.empty() ? 0 : rng() % (held.size() + 1);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(held[i], expected.front());
                expected.pop_front();
            }
            ring.consume(n);
        }
        ASSERT_EQ(ring.size(), expected.size());
        ASSERT_EQ(ring.full(), ring.size() == ring.capacity());
    }
    EXPECT_TRUE(wrapped);

    // Cleared, the ring offers its whole space in one piece again.
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.writable().size(), ring.capacity());
}

#include "relay/SendRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

// Random appends and partial drains against a plain queue: the ring keeps every byte in
// order across wrap-around and never offers more room than it has.
TEST(SendRing, KeepsBytesInOrderAcrossWrapAroundAndNeverOverfills) {
    CSendRing ring;
    ring.allocate(1000);
    ring.allocate(50);   // an existing ring is kept
    ASSERT_EQ(ring.capacity(), 1000u);

    std::deque<char> expected;
    std::mt19937 rng(7);
    char next = 0;
    bool wrapped = false;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            std::size_t span = ring.writeSpan();
            ASSERT_LE(span, ring.free());
            if (ring.free() > 0) {
                ASSERT_GT(span, 0u);
            }
            std::size_t n = span ? rng() % (span + 1) : 0;
            for (std::size_t i = 0; i < n; ++i) {
                ring.writePtr()[i] = next;
                expected.push_back(next++);
            }
            ring.commit(n);
        } else {
            std::size_t span = ring.readSpan();
            if (!ring.empty()) {
                ASSERT_GT(span, 0u);
            }
            wrapped = wrapped || span < ring.size();
            std::size_t n = span ? rng() % (span + 1) : 0;
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(ring.readPtr()[i], expected.front());
                expected.pop_front();
            }
            ring.consume(n);
        }
        ASSERT_EQ(ring.size(), expected.size());
    }
    EXPECT_TRUE(wrapped);
}

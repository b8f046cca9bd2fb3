#include "control/ControlQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DiagCapture.h"

namespace {

constexpr std::size_t kSlot = CControlQueue::kSlotSize;

std::vector<std::uint8_t> frameOf(std::size_t length, std::uint8_t fill) { return std::vector<std::uint8_t>(length, fill); }

int enqueueFilled(CControlQueue& q, std::size_t length, std::uint8_t fill) {
    std::vector<std::uint8_t> f = frameOf(length, fill);
    return q.enqueue(static_cast<std::uint32_t>(length), f.data());
}

// The oldest frame, cut to its own length; empty when none was taken.
std::vector<std::uint8_t> take(CControlQueue& q) {
    std::vector<std::uint8_t> out(kSlot);
    std::uint32_t length = 0;
    if (q.dequeueFrame(out.data(), length) != 1) return {};
    out.resize(length);
    return out;
}

TEST(ControlQueueTest, AcceptsFramesUpToOneSlotAndRefusesLongerOnesWithALine) {
    DiagCapture diag;
    CControlQueue q;
    EXPECT_EQ(enqueueFilled(q, kSlot, 0xAB), 1);
    EXPECT_EQ(enqueueFilled(q, kSlot + 1, 0xCD), 0);
    // The length compares unsigned: a "negative" length is refused, not copied.
    std::uint8_t byte = 0;
    EXPECT_EQ(q.enqueue(0xFFFFFFF0u, &byte), 0);
    EXPECT_EQ(q.count(), 1);
    ASSERT_EQ(diag.lines().size(), 2u);
    EXPECT_EQ(diag.lines()[0], "ENQENTRY DATA_SIZE_OVER:size=33025\n");
    EXPECT_EQ(diag.lines()[1], "ENQENTRY DATA_SIZE_OVER:size=-16\n");
    EXPECT_EQ(take(q), frameOf(kSlot, 0xAB));
}

TEST(ControlQueueTest, HoldsTwoHundredFramesAndRefusesMoreSilently) {
    DiagCapture diag;
    CControlQueue q;
    for (int i = 0; i < CControlQueue::kSlotCount; ++i) ASSERT_EQ(enqueueFilled(q, 20, std::uint8_t(i)), 1) << i;
    EXPECT_TRUE(q.isFull());
    EXPECT_EQ(enqueueFilled(q, 20, 0xEE), 0);
    EXPECT_EQ(q.count(), 200);
    EXPECT_TRUE(diag.lines().empty());

    EXPECT_EQ(take(q), frameOf(20, 0));
    EXPECT_FALSE(q.isFull());
    EXPECT_EQ(enqueueFilled(q, 20, 0xEE), 1);
}

TEST(ControlQueueTest, FramesComeOutInOrderWithTheirLengthsAcrossTheWrap) {
    CControlQueue q;
    int next = 0;
    auto takeAll = [&] {
        for (std::vector<std::uint8_t> f = take(q); !f.empty(); f = take(q), ++next)
            EXPECT_EQ(f, frameOf(20 + std::size_t(next % 7), std::uint8_t(next)));
    };
    // 450 frames through a ring of 200, never more than 150 held at once.
    for (int i = 0; i < 450; ++i) {
        ASSERT_EQ(enqueueFilled(q, 20 + std::size_t(i % 7), std::uint8_t(i)), 1);
        if (q.count() == 150) takeAll();
    }
    takeAll();
    EXPECT_EQ(next, 450);
    EXPECT_EQ(q.count(), 0);
}

TEST(ControlQueueTest, ADequeueCopiesOnlyTheFrameAndAnEmptyOneNothing) {
    CControlQueue q;
    // A long frame, then shorter ones in the slots after it; a frame of length 0 counts.
    ASSERT_EQ(enqueueFilled(q, 100, 0x11), 1);
    ASSERT_EQ(enqueueFilled(q, 30, 0x22), 1);
    ASSERT_EQ(q.enqueue(0, nullptr), 1);
    std::vector<std::uint8_t> out(kSlot, 0x5A);
    std::uint32_t length = 0;
    ASSERT_EQ(q.dequeueFrame(out.data(), length), 1);
    EXPECT_EQ(length, 100u);
    ASSERT_EQ(q.dequeueFrame(out.data(), length), 1);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(out[29], 0x22);
    EXPECT_EQ(out[30], 0x11);   // the buffer beyond the frame is untouched
    ASSERT_EQ(q.dequeueFrame(out.data(), length), 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], 0x22);

    // The ring comes round to the first slot again: a short frame there brings none of
    // the long frame's bytes along.
    for (int i = 3; i < CControlQueue::kSlotCount; ++i) {
        ASSERT_EQ(enqueueFilled(q, 20, 0x33), 1);
        ASSERT_EQ(take(q).size(), 20u);
    }
    ASSERT_EQ(enqueueFilled(q, 20, 0x44), 1);
    EXPECT_EQ(take(q), frameOf(20, 0x44));

    std::fill(out.begin(), out.end(), 0x5A);
    length = 7;
    EXPECT_EQ(q.dequeueFrame(out.data(), length), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(kSlot, 0x5A));
}

}  // namespace

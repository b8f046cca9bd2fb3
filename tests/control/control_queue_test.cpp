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

    std::vector<std::uint8_t> out(kSlot, 0);
    ASSERT_EQ(q.dequeue(out.data()), 1);
    EXPECT_EQ(out, frameOf(kSlot, 0xAB));
}

TEST(ControlQueueTest, HoldsTwoHundredFramesAndRefusesMoreSilently) {
    DiagCapture diag;
    CControlQueue q;
    for (int i = 0; i < CControlQueue::kSlotCount; ++i) ASSERT_EQ(enqueueFilled(q, 20, std::uint8_t(i)), 1) << i;
    EXPECT_TRUE(q.isFull());
    EXPECT_EQ(enqueueFilled(q, 20, 0xEE), 0);
    EXPECT_EQ(q.count(), 200);
    EXPECT_TRUE(diag.lines().empty());

    std::vector<std::uint8_t> out(kSlot);
    ASSERT_EQ(q.dequeue(out.data()), 1);
    EXPECT_FALSE(q.isFull());
    EXPECT_EQ(enqueueFilled(q, 20, 0xEE), 1);
}

TEST(ControlQueueTest, FramesComeOutInOrderAcrossTheWrap) {
    CControlQueue q;
    std::vector<std::uint8_t> out(kSlot);
    int next = 0;
    // 450 frames through a ring of 200, never more than 150 held at once.
    for (int i = 0; i < 450; ++i) {
        ASSERT_EQ(enqueueFilled(q, 20 + std::size_t(i % 7), std::uint8_t(i)), 1);
        if (q.count() == 150) {
            while (q.dequeue(out.data()) == 1) EXPECT_EQ(out[0], std::uint8_t(next++));
        }
    }
    while (q.dequeue(out.data()) == 1) EXPECT_EQ(out[0], std::uint8_t(next++));
    EXPECT_EQ(next, 450);
    EXPECT_EQ(q.count(), 0);
}

TEST(ControlQueueTest, EmptyDequeueLeavesTheOutputAndShortFramesKeepOldSlotBytes) {
    CControlQueue q;
    std::vector<std::uint8_t> out(kSlot, 0x5A);
    EXPECT_EQ(q.dequeue(out.data()), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(kSlot, 0x5A));

    // A fresh slot is zero; a later, shorter frame in the same slot shows the earlier
    // frame's bytes behind it; a frame of length 0 counts and yields the slot as it was.
    for (int i = 0; i < CControlQueue::kSlotCount; ++i) {
        ASSERT_EQ(enqueueFilled(q, i == 0 ? 100 : 20, 0x11), 1);
        ASSERT_EQ(q.dequeue(out.data()), 1);
        if (i == 0) {
            EXPECT_EQ(out[99], 0x11);
            EXPECT_EQ(out[100], 0x00);
        }
    }
    ASSERT_EQ(enqueueFilled(q, 20, 0x22), 1);   // slot 0 again
    ASSERT_EQ(q.enqueue(0, nullptr), 1);        // slot 1
    EXPECT_EQ(q.count(), 2);
    ASSERT_EQ(q.dequeue(out.data()), 1);
    EXPECT_EQ(out[19], 0x22);
    EXPECT_EQ(out[20], 0x11);
    EXPECT_EQ(out[100], 0x00);
    ASSERT_EQ(q.dequeue(out.data()), 1);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[20], 0x00);
    EXPECT_EQ(q.count(), 0);
}

TEST(ControlQueueTest, FrameDequeueCopiesOnlyTheFrameAndSharesTheOrder) {
    CControlQueue q;
    ASSERT_EQ(enqueueFilled(q, 100, 0x11), 1);
    ASSERT_EQ(enqueueFilled(q, 30, 0x22), 1);
    ASSERT_EQ(enqueueFilled(q, 50, 0x33), 1);
    std::vector<std::uint8_t> out(kSlot, 0x5A);
    ASSERT_EQ(q.dequeue(out.data()), 1);   // both kinds of dequeue take from one ring
    std::uint32_t length = 0;
    ASSERT_EQ(q.dequeueFrame(out.data(), length), 1);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(out[29], 0x22);
    EXPECT_EQ(out[30], 0x11);   // the buffer beyond the frame is untouched
    ASSERT_EQ(q.dequeueFrame(out.data(), length), 1);
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(q.dequeueFrame(out.data(), length), 0);
    EXPECT_EQ(length, 50u);
}

}  // namespace

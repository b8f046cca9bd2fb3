/*
 * Drives the control stream against a scripted Center: bytes read from the socket are cut into
 * frames by the length their header declares, each frame goes into the receive queue and an
 * arrival message is posted to a window, and frames put in the send queue leave through pumpSend
 * stamped with a per-stream sequence number. StreamLink wires one stream to a recording parent and
 * a window; tests call start or open before sending. The stream's state is set by the test itself,
 * not by the connection. Headers that cannot be cut reach the parent as an error notification.
 */
#include "control/TcpControlStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/DiagCapture.h"
#include "support/ScriptedCenter.h"

using namespace std::chrono_literals;

namespace {

// Turns every parent notification into a "kind:id" string so tests can compare the exact order of
// connect, error and close; error codes are kept apart in errors.
class ParentRecorder : public CTcpControlStreamParent {
public:
    void notifyOnAccept(int id) override { events.push_back("accept:" + std::to_string(id)); }
    void notifyOnConnect(int id) override { events.push_back("connect:" + std::to_string(id)); }
    void notifyOnClose(int id) override { events.push_back("close:" + std::to_string(id)); }
    void notifyOnError(int id, int code) override {
        events.push_back("error:" + std::to_string(id));
        errors.push_back(code);
    }
    std::vector<std::string> events;
    std::vector<int> errors;
};

// One control stream connected to a scripted Center, with a window that records the
// receive queue's count at every arrival message.
struct StreamLink {
    ParentRecorder parent;
    std::unique_ptr<CTcpControlStream> stream = std::make_unique<CTcpControlStream>();
    // Holds the receive queue's count at each arrival message, which shows whether a frame was
    // queued before it was announced.
    std::vector<int> arrivals;
    // Only arrival messages with wParam 0 are recorded; anything else reaching the window is
    // ignored.
    Window window{[this](unsigned msg, std::uintptr_t wParam, std::intptr_t) {
        if (msg == CTcpControlStream::kArrivalMessage && wParam == 0) arrivals.push_back(stream->receiveQueue().count());
    }};
    FramePeer* center = nullptr;

    // Starts connecting; the stream stays in streamState 1 until the test says otherwise.
    void start(ScriptedCenter& scripted) {
        stream->setParent(&parent);
        stream->setId(0);
        stream->setArrivalWindow(window.handle());
        stream->setStreamState(CTcpControlStream::Connecting);
        // Connect on the non-blocking socket returns false with WouldBlock while the connection is
        // under way; its completion reaches the parent later as connect:0.
        ASSERT_TRUE(stream->Create());
        ASSERT_FALSE(stream->Connect("127.0.0.1", static_cast<int>(scripted.port())));
        ASSERT_EQ(CAsyncSocket::GetLastError(), sockerr::WouldBlock);
    }

    void open(ScriptedCenter& scripted) {
        start(scripted);
        // The index is taken before waiting so waitForAgent returns the peer for this link's
        // connection, not one an earlier link made against the same Center.
        std::size_t index = scripted.count();
        center = scripted.waitForAgent(index);
        ASSERT_NE(center, nullptr);
        // Waits until the parent has heard anything, then requires it to be exactly the connect
        // notification.
        ASSERT_TRUE(center->waitUntil([&] { return !parent.events.empty(); }));
        ASSERT_EQ(parent.events, std::vector<std::string>{"connect:0"});
        // Only in this state does pumpSend send, so after open the stream works in both
        // directions.
        stream->setStreamState(CTcpControlStream::Connected);
    }

    // Every frame in the receive queue, cut to its own length.
    std::vector<std::vector<std::uint8_t>> drain() {
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<std::uint8_t> slot(CControlQueue::kSlotSize);
        // dequeue copies a whole slot; the frame's length is read back from its header and capped
        // at kSlotSize so the copy stays inside slot.
        while (stream->receiveQueue().dequeue(slot.data())) {
            std::uint32_t length = std::min<std::uint32_t>(frame::frameLength(slot.data()), CControlQueue::kSlotSize);
            frames.emplace_back(slot.begin(), slot.begin() + length);
        }
        return frames;
    }
};

// Joins frames into one byte string so several reach the stream in a single send.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A well-formed frame of `length` bytes whose body is filled with `fill`.
std::vector<std::uint8_t> frameOf(std::int32_t type, std::size_t length, std::uint8_t fill) {
    // A 20-byte header declaring length − 20 body bytes, and exactly that many written: frameOf(7,
    // 30, 0x11) gives a header declaring 10 and ten 0x11 bytes. length must be at least 20.
    return rawFrame(type, 20, static_cast<std::int32_t>(length - 20), length - 20, fill);
}

class ControlStreamTest : public ::testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    ScriptedCenter center;

    // Runs the event loop while waiting, so the stream's socket notifications are handled; gives
    // up after 10 s.
    bool until(const std::function<bool()>& cond) { return loop->runUntil(cond, 10s); }
};

TEST_F(ControlStreamTest, CutsTheByteStreamIntoFramesAndAnnouncesEach) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::vector<std::uint8_t>> queued;   // what the receive queue must hold
        int arrivals;
        std::string line;   // a diagnostic line that must have been written
    };
    auto small = frameOf(7, 30, 0x11);
    auto empty = frameOf(8, 20, 0);
    // A signature the stream does not expect; the case requires the frame to be queued anyway.
    auto foreign = rawFrame(9, 20, 6, 6, 0x22, 0x12345678);
    // 33024 is the longest frame a slot holds and 33025 one byte more, which the queue refuses
    // with DATA_SIZE_OVER; 131328 matches the receive buffer, going by the case name.
    auto lastFitting = frameOf(10, 33024, 0x33);
    auto over = frameOf(11, 33025, 0x44);
    auto largest = frameOf(12, 131328, 0x55);
    // A refused frame still counts as an arrival, and the bytes after it are cut at the right
    // place: small, over, empty gives 3 arrivals and a queue of small and empty.
    const Case cases[] = {
        {"two frames in one read", concat({small, empty}), {small, empty}, 2, ""},
        {"empty body", empty, {empty}, 1, ""},
        {"foreign signature", foreign, {foreign}, 1, ""},
        {"largest frame a slot holds", lastFitting, {lastFitting}, 1, ""},
        {"too long for a slot, stream stays in step", concat({small, over, empty}), {small, empty}, 3,
         "ENQENTRY DATA_SIZE_OVER:size=33025\n"},
        {"as long as the receive buffer", concat({largest, small}), {small}, 2,
         "ENQENTRY DATA_SIZE_OVER:size=131328\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        StreamLink link;
        link.open(center);
        link.center->sendBytes(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(until([&] { return static_cast<int>(link.arrivals.size()) == c.arrivals; }));
        EXPECT_EQ(link.drain(), c.queued);
        // No partial frame may be left once every byte sent has been cut.
        EXPECT_EQ(link.stream->receivedLength(), 0u);
        EXPECT_EQ(link.parent.events, std::vector<std::string>{"connect:0"});
        if (!c.line.empty()) {
            EXPECT_TRUE(diag.contains(c.line));
        }
    }
}

TEST_F(ControlStreamTest, AFrameArrivingByteByByteIsQueuedOnceAfterItsLastByte) {
    StreamLink link;
    link.open(center);
    auto bytes = frameOf(7, 30, 0x5A);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_TRUE(link.arrivals.empty()) << "announced after " << i << " bytes";
        link.center->sendBytes(&bytes[i], 1);
        // held is what the stream keeps uncut: 1 to 29 bytes as the frame grows, then (29 + 1) %
        // 30 = 0 after the last byte, when the queue must hold exactly one frame.
        std::uint32_t held = static_cast<std::uint32_t>((i + 1) % bytes.size());
        ASSERT_TRUE(until([&] { return link.stream->receivedLength() == held && link.stream->receiveQueue().count() == (held == 0 ? 1 : 0); }));
    }
    ASSERT_TRUE(until([&] { return link.arrivals.size() == 1; }));
    // A count of 1 at the arrival shows the message was posted after the frame was queued.
    EXPECT_EQ(link.arrivals, std::vector<int>{1});
    EXPECT_EQ(link.drain(), std::vector<std::vector<std::uint8_t>>{bytes});
}

TEST_F(ControlStreamTest, AHeaderThatCannotBeCutEndsTheConnectionThroughTheErrorPath) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int error;          // 0: any code
        std::string line;   // prefix of the diagnostic line
    };
    // The declared length is header size plus body size: 0 + 4 = 4, 20 + (−1) = 19, and 0x7fffffff
    // + 0x80000001 wraps to 0 in 32 bits, each below a 20-byte header; 20 + 131309 is one byte
    // more than the receive buffer.
    const Case cases[] = {
        {"header size 0", rawFrame(7, 0, 4, 4), CTcpControlStream::kBadFrameError,
         "CTcpControlStream::cutFrames() FRAME LENGTH BELOW HEADER length=4"},
        {"negative body size", rawFrame(7, 20, -1, 0), CTcpControlStream::kBadFrameError,
         "CTcpControlStream::cutFrames() FRAME LENGTH BELOW HEADER length=19"},
        {"sum wraps to 0", rawFrame(7, 0x7fffffff, static_cast<std::int32_t>(0x80000001u), 0),
         CTcpControlStream::kBadFrameError, "CTcpControlStream::cutFrames() FRAME LENGTH BELOW HEADER length=0"},
        // Never completes: once the buffer is full the next read has no room.
        {"longer than the receive buffer", rawFrame(7, 20, 131309, 140000), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture diag;
        StreamLink link;
        link.open(center);
        // A good frame goes first so the test can check that frames cut before the bad header stay
        // queued after the connection ends.
        auto good = frameOf(8, 24, 1);
        auto bytes = concat({good, c.bytes});
        link.center->sendBytes(bytes.data(), bytes.size());
        // Exactly one error notification is awaited; no close is expected among the events.
        ASSERT_TRUE(until([&] { return link.parent.errors.size() == 1; }));
        if (c.error != 0) {
            EXPECT_EQ(link.parent.errors[0], c.error);
        }
        EXPECT_EQ(link.parent.events, (std::vector<std::string>{"connect:0", "error:0"}));
        EXPECT_EQ(link.drain(), std::vector<std::vector<std::uint8_t>>{good});   // what came before is kept
        if (!c.line.empty()) {
            EXPECT_TRUE(diag.containsPrefix(c.line));
        }
    }
}

// Frames queued before the connection is made go out with the write notification
// that follows it, whatever the stream's state; the pump sends only while connected.
// Each frame is stamped with the stream's own count, from 0.
TEST_F(ControlStreamTest, SequenceNumbersCountFromZeroPerStreamAndOnlyTheWriteNotificationIgnoresTheState) {
    auto queued = rawFrame(99, 20, 4, 4, 0x77);
    // The frame carries its own sequence number 0x7777, so any other number read at the peer must
    // come from the stream's stamping.
    frame::writeI32(queued.data() + frame::kOffSequenceNo, 0x7777);

    StreamLink link;
    link.start(center);
    // Queued while still connecting; the write notification after the connection sends all three
    // even though the state stays Connecting.
    for (int i = 0; i < 3; ++i) link.stream->sendQueue().enqueue(static_cast<std::uint32_t>(queued.size()), queued.data());
    link.stream->pumpSend();
    EXPECT_EQ(link.stream->sendQueue().count(), 3);   // connecting: the pump leaves them
    FramePeer* peer = center.waitForAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForFrames(3));
    EXPECT_EQ(link.stream->streamState(), CTcpControlStream::Connecting);

    // Without a write notification owed, a pump step in state 1 sends nothing either.
    link.stream->sendQueue().enqueue(static_cast<std::uint32_t>(queued.size()), queued.data());
    // The write notification has been used, so in state Connecting this fourth frame stays queued.
    link.stream->pumpSend();
    EXPECT_EQ(link.stream->sendQueue().count(), 1);
    link.stream->setStreamState(CTcpControlStream::Connected);
    link.stream->pumpSend();
    ASSERT_TRUE(peer->waitForFrames(4));
    std::vector<std::int32_t> seqs;
    for (const auto& f : peer->frames()) seqs.push_back(f.sequenceNo);
    // 0 to 3 shows that both ways of sending share one counter.
    EXPECT_EQ(seqs, (std::vector<std::int32_t>{0, 1, 2, 3}));

    // A second stream against the same Center starts again at 0, so the counter belongs to each
    // stream.
    StreamLink second;
    second.open(center);
    second.stream->sendQueue().enqueue(static_cast<std::uint32_t>(queued.size()), queued.data());
    second.stream->pumpSend();
    ASSERT_TRUE(second.center->waitForFrames(1));
    EXPECT_EQ(second.center->frames()[0].sequenceNo, 0);
}

// With small socket buffers and a peer that does not read, a frame goes out in part;
// no other frame starts before its rest, and every frame arrives whole and in order.
TEST_F(ControlStreamTest, AFramePartlySentIsFinishedBeforeTheNextOneStarts) {
    // The Center side is built with 4096 and the stream's send buffer is cut to 4096 bytes, so a
    // 30000-byte frame cannot leave in one write.
    ScriptedCenter slowCenter(4096);
    StreamLink link;
    int sendBuffer = 4096;
    link.start(slowCenter);
    ASSERT_TRUE(link.stream->SetSockOpt(sockopt::SendBuffer, &sendBuffer, sizeof sendBuffer));
    FramePeer* peer = slowCenter.waitForAgent();
    ASSERT_NE(peer, nullptr);
    // Reading is paused before any frame is queued, so the socket fills and a write stops partway.
    peer->pauseReading();
    ASSERT_TRUE(until([&] { return !link.parent.events.empty(); }));
    link.stream->setStreamState(CTcpControlStream::Connected);

    constexpr int kFrames = 100;
    for (int i = 0; i < kFrames; ++i) {
        auto f = frameOf(99, 30000, static_cast<std::uint8_t>(i));
        ASSERT_EQ(link.stream->sendQueue().enqueue(static_cast<std::uint32_t>(f.size()), f.data()), 1);
    }
    link.stream->pumpSend();
    // pendingLength is the unsent rest of a frame; both values above 0 mean one frame is partly
    // out while others wait in the queue.
    std::uint32_t pending = link.stream->pendingLength();
    int left = link.stream->sendQueue().count();
    ASSERT_GT(pending, 0u);
    ASSERT_GT(left, 0);
    link.stream->pumpSend();   // a frame is partly out: the pump starts no other
    EXPECT_EQ(link.stream->pendingLength(), pending);
    EXPECT_EQ(link.stream->sendQueue().count(), left);

    peer->resumeReading();
    ASSERT_TRUE(peer->waitForFrames(kFrames));
    ASSERT_FALSE(peer->malformed());
    for (int i = 0; i < kFrames; ++i) {
        const ReceivedFrame& f = peer->frames()[static_cast<std::size_t>(i)];
        // Sequence number i and a body filled with i show both the order and that no frame's bytes
        // were mixed with another's.
        ASSERT_EQ(f.sequenceNo, i);
        ASSERT_EQ(f.length, 30000u);
        ASSERT_TRUE(std::all_of(f.bytes.begin() + 20, f.bytes.end(), [&](std::uint8_t b) { return b == i; }))
            << "frame " << i;
    }
    // No error or close: a partial write is not treated as a failure.
    EXPECT_EQ(link.parent.events, std::vector<std::string>{"connect:0"});
}

}  // namespace

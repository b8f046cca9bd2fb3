#pragma once
// The scripted Center: a loopback peer that speaks control frames, for tests of every
// layer.
//  - FramePeer: one control connection. It cuts what it receives into frames (kept with
//    their decoded header) and sends frames built with the message codec or raw bytes.
//    Connected with connectTo() it plays a fake agent against a real Center.
//  - ScriptedCenter: listens on 127.0.0.1 at a port the system chooses and accepts
//    every agent connection into a FramePeer.
//
//    ScriptedCenter center;
//    ... point the agent at center.port() and connect ...
//    FramePeer* agent = center.waitForAgent();
//    const ReceivedFrame* entry = agent->waitForFrame(control::NodeEntryRequest);
//    agent->sendNodeEntryResult(1);
#include <cstdint>
#include <span>
#include <vector>

#include "control/ControlFrame.h"
#include "control/ControlMessages.h"
#include "support/LoopbackPeer.h"

struct ReceivedFrame {
    std::int32_t type = 0;
    std::int32_t sequenceNo = 0;
    std::uint32_t length = 0;          // headerSize + bodySize
    std::vector<std::uint8_t> bytes;   // the whole frame, header included
    const std::uint8_t* data() const { return bytes.data(); }
};

class FramePeer : public LoopbackPeer {
public:
    // Frames announcing more than this are taken as a broken stream (nothing cut after).
    static constexpr std::uint32_t kLargestFrame = 1u << 20;

    // Sends the frame that build(buffer, args...) writes, e.g.
    //   peer.send(control::buildBSideRequest, control::BSideRequestMsg{7});
    template <class Build, class... Args>
    void send(Build&& build, Args&&... args) {
        std::vector<std::uint8_t> buf(frame::kMaxFrame);
        std::size_t n = build(buf.data(), std::forward<Args>(args)...);
        sendBytes(buf.data(), n);
    }
    void sendNodeEntryResult(std::int32_t result);
    void sendServiceList(const std::vector<control::ServiceEntry>& entries);
    void sendEchoRequest(std::span<const std::uint8_t> body);

    const std::vector<ReceivedFrame>& frames() const { return frames_; }
    std::size_t count(std::int32_t type) const;
    // The nth frame of the type received so far, or null.
    const ReceivedFrame* find(std::int32_t type, std::size_t nth = 0) const;
    const ReceivedFrame* waitForFrame(std::int32_t type, std::chrono::milliseconds deadline = testsupport::kDefaultWait,
                                      std::size_t nth = 0);
    bool waitForFrames(std::size_t total, std::chrono::milliseconds deadline = testsupport::kDefaultWait);
    // A header announced fewer than 20 or more than kLargestFrame bytes.
    bool malformed() const { return malformed_; }

protected:
    void onBytes(const std::uint8_t* data, std::size_t size) override;

private:
    std::vector<std::uint8_t> pending_;
    std::vector<ReceivedFrame> frames_;
    bool malformed_ = false;
};

class ScriptedCenter : public LoopbackListener<FramePeer> {
public:
    using LoopbackListener::LoopbackListener;
    // The agent connection i, once accepted.
    FramePeer* agent(std::size_t i = 0) const { return peer(i); }
    FramePeer* waitForAgent(std::size_t i = 0, std::chrono::milliseconds deadline = testsupport::kDefaultWait) {
        return waitForPeer(i, deadline);
    }
    // Waits for agent connection i and its NodeEntryRequest and accepts it (NodeEntryResult
    // 1); the connection, or null when either did not come.
    FramePeer* acceptRegistration(std::size_t i = 0);
};

// Raw frame bytes: a header with the given fields and a body of bodyFill bytes (the
// body size field says bodySize, which may differ from the bytes actually there).
std::vector<std::uint8_t> rawFrame(std::int32_t type, std::int32_t headerSize, std::int32_t bodySize,
                                   std::size_t bodyBytes, std::uint8_t bodyFill = 0,
                                   std::int32_t signature = frame::kSignature);

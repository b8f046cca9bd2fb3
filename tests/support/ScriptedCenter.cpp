/*
 * Adds the frame layer on top of LoopbackPeer. FramePeer gets raw chunks in onBytes, cuts them
 * into whole frames and keeps them in arrival order; find, count and the wait methods search that
 * list while the event loop runs. Sending has a codec builder write into a kMaxFrame buffer and
 * queues the written bytes through sendBytes. ScriptedCenter adds the registration handshake on
 * top of the listener.
 */
#include "support/ScriptedCenter.h"

#include <algorithm>

void FramePeer::sendNodeEntryResult(std::int32_t result) {
    send(control::buildNodeEntryResult, control::NodeEntryResultMsg{result});
}

void FramePeer::sendServiceList(const std::vector<control::ServiceEntry>& entries) {
    std::size_t written = 0;
    send([&](std::uint8_t* buf) { return control::buildServiceList(buf, control::ServiceListMsg{entries}, written); });
}

void FramePeer::sendEchoRequest(std::span<const std::uint8_t> body) { send(control::buildEchoRequest, body); }

std::size_t FramePeer::count(std::int32_t type) const {
    return static_cast<std::size_t>(
        std::count_if(frames_.begin(), frames_.end(), [&](const ReceivedFrame& f) { return f.type == type; }));
}

const ReceivedFrame* FramePeer::find(std::int32_t type, std::size_t nth) const {
    for (const ReceivedFrame& f : frames_) {
        // nth counts down only on matching frames, so nth 0 gives the first frame of the type and
        // nth 1 skips one match and returns the second.
        if (f.type == type && nth-- == 0) return &f;
    }
    return nullptr;
}

const ReceivedFrame* FramePeer::waitForFrame(std::int32_t type, std::chrono::milliseconds deadline, std::size_t nth) {
    // The frame is looked up again after the wait, so a timed-out wait returns null while a frame
    // that arrived at the last moment is still found.
    waitUntil([&] { return find(type, nth) != nullptr; }, deadline);
    return find(type, nth);
}

bool FramePeer::waitForFrames(std::size_t total, std::chrono::milliseconds deadline) {
    return waitUntil([&] { return frames_.size() >= total; }, deadline);
}

void FramePeer::onBytes(const std::uint8_t* data, std::size_t size) {
    // After a bad length the stream has no reliable frame boundaries, so every later byte is
    // ignored.
    if (malformed_) return;
    pending_.insert(pending_.end(), data, data + size);
    std::size_t offset = 0;
    while (pending_.size() - offset >= static_cast<std::size_t>(frame::kHeaderSize)) {
        const std::uint8_t* head = pending_.data() + offset;
        std::uint32_t length = frame::frameLength(head);
        // Frames cut before the bad header stay in frames_; the bad header and everything after it
        // are never parsed.
        if (length < static_cast<std::uint32_t>(frame::kHeaderSize) || length > kLargestFrame) {
            malformed_ = true;
            break;
        }
        // An incomplete frame waits in pending_ for more bytes. A chunk holding one whole frame
        // and the start of the next stores the first and leaves the rest for the next call.
        if (pending_.size() - offset < length) break;
        ReceivedFrame f;
        f.type = frame::messageType(head);
        f.sequenceNo = frame::readI32(head + frame::kOffSequenceNo);
        f.length = length;
        f.bytes.assign(head, head + length);
        frames_.push_back(std::move(f));
        offset += length;
    }
    // Consumed bytes are removed in a single erase after the loop, not once per frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<std::uint8_t> rawFrame(std::int32_t type, std::int32_t headerSize, std::int32_t bodySize,
                                   std::size_t bodyBytes, std::uint8_t bodyFill, std::int32_t signature) {
    // The whole buffer is filled with bodyFill first and the header fields then overwrite their
    // offsets. The body is therefore bodyBytes of fill whatever bodySize claims, and the sequence
    // number is 0.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame::kHeaderSize) + bodyBytes, bodyFill);
    frame::writeI32(bytes.data() + frame::kOffSignature, signature);
    frame::writeI32(bytes.data() + frame::kOffHeaderSize, headerSize);
    frame::writeI32(bytes.data() + frame::kOffBodySize, bodySize);
    frame::writeI32(bytes.data() + frame::kOffSequenceNo, 0);
    frame::writeI32(bytes.data() + frame::kOffMessageType, type);
    return bytes;
}

FramePeer* ScriptedCenter::acceptRegistration(std::size_t i) {
    FramePeer* agent = waitForAgent(i);
    if (!agent || !agent->waitForFrame(control::NodeEntryRequest)) return nullptr;
    // Accepts only after the NodeEntryRequest has arrived, so the result always answers a request.
    agent->sendNodeEntryResult(1);
    return agent;
}

#include "center/FrameSocket.h"

#include <array>
#include <cstring>

#include "control/ControlFrame.h"
#include "control/ControlMessages.h"

namespace {
// Every connection reads into this buffer in turn (one thread runs everything): the held
// start of a frame, which is always shorter than a frame, and room for as much again.
std::array<std::uint8_t, 2 * frame::kMaxFrame> receiveBuffer;
}  // namespace

bool FrameSocket::sendFrame(const std::uint8_t* frame, std::size_t length) {
    if (sendError_ != 0 || !hasSocket()) return false;
    if (outBytes_ + length > kMaxQueuedBytes) return false;
    std::vector<std::uint8_t> copy(frame, frame + length);
    frame::writeI32(copy.data() + frame::kOffSequenceNo, sequence_++);
    bool idle = out_.empty();
    out_.push_back(std::move(copy));
    outBytes_ += length;
    // While frames are queued a write notification is owed and will send this one too.
    if (idle) sendError_ = flush();
    return sendError_ == 0;
}

int FrameSocket::flush() {
    while (!out_.empty()) {
        const std::vector<std::uint8_t>& head = out_.front();
        int n = Send(head.data() + outOffset_, static_cast<int>(head.size() - outOffset_));
        if (n < 0) {
            int err = GetLastError();
            return err == sockerr::WouldBlock ? 0 : err;
        }
        outOffset_ += static_cast<std::size_t>(n);
        outBytes_ -= static_cast<std::size_t>(n);
        if (outOffset_ == head.size()) {
            out_.pop_front();
            outOffset_ = 0;
        }
    }
    return 0;
}

void FrameSocket::OnSend(int nErrorCode) {
    if (nErrorCode == 0 && sendError_ == 0) sendError_ = flush();
    if (nErrorCode != 0 || sendError_ != 0) return owner_.onSocketClosed(nErrorCode ? nErrorCode : sendError_);
    if (out_.empty()) owner_.onSendDrained();
}

void FrameSocket::OnClose(int nErrorCode) { owner_.onSocketClosed(nErrorCode); }

void FrameSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) return owner_.onSocketClosed(nErrorCode);
    std::size_t held = partial_.size();
    if (held > 0) std::memcpy(receiveBuffer.data(), partial_.data(), held);
    int n = Receive(receiveBuffer.data() + held, static_cast<int>(receiveBuffer.size() - held));
    if (n > 0) return cutFrames(receiveBuffer.data(), held + static_cast<std::size_t>(n));
    if (n == 0) return owner_.onSocketClosed(0);
    int err = GetLastError();
    if (err != sockerr::WouldBlock) owner_.onSocketClosed(err);
}

void FrameSocket::cutFrames(const std::uint8_t* data, std::size_t size) {
    std::size_t start = 0;
    while (size - start >= static_cast<std::size_t>(frame::kHeaderSize)) {
        std::uint32_t length = frame::frameLength(data + start);
        if (!control::isValidFrameLength(length)) return owner_.onBadFrameLength(length);
        if (size - start < length) break;
        owner_.onFrame(data + start, length);
        // The owner may have ended the connection; its memory lives on until the loop's
        // posted phase, but nothing more is delivered.
        if (!hasSocket()) return;
        start += length;
    }
    // Exactly the bytes held, and no allocation at all between frames.
    std::vector<std::uint8_t>(data + start, data + size).swap(partial_);
}

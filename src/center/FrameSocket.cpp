#include "center/FrameSocket.h"

#include <algorithm>
#include <cstring>

#include "control/ControlFrame.h"
#include "control/ControlMessages.h"

namespace {
constexpr std::size_t kFirstChunk = 4096;
}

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
    if (nErrorCode != 0 || sendError_ != 0) owner_.onSocketClosed(nErrorCode ? nErrorCode : sendError_);
}

void FrameSocket::OnClose(int nErrorCode) { owner_.onSocketClosed(nErrorCode); }

void FrameSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) return owner_.onSocketClosed(nErrorCode);
    // What is held never exceeds one incomplete frame, so there is always room to read.
    if (in_.size() - inUsed_ < kFirstChunk && in_.size() < frame::kMaxFrame)
        in_.resize(std::min(frame::kMaxFrame, std::max(kFirstChunk, in_.size() * 2)));
    int n = Receive(in_.data() + inUsed_, static_cast<int>(in_.size() - inUsed_));
    if (n > 0) {
        inUsed_ += static_cast<std::size_t>(n);
        return cutFrames();
    }
    if (n == 0) return owner_.onSocketClosed(0);
    int err = GetLastError();
    if (err != sockerr::WouldBlock) owner_.onSocketClosed(err);
}

void FrameSocket::cutFrames() {
    std::size_t start = 0;
    while (inUsed_ - start >= static_cast<std::size_t>(frame::kHeaderSize)) {
        std::uint32_t length = frame::frameLength(in_.data() + start);
        if (!control::isValidFrameLength(length)) return owner_.onBadFrameLength(length);
        if (inUsed_ - start < length) break;
        owner_.onFrame(in_.data() + start, length);
        // The owner may have ended the connection; its memory lives on until the loop's
        // posted phase, but nothing more is delivered.
        if (!hasSocket()) return;
        start += length;
    }
    if (start > 0) {
        std::memmove(in_.data(), in_.data() + start, inUsed_ - start);
        inUsed_ -= start;
    }
}

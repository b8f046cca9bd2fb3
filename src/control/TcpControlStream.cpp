#include "control/TcpControlStream.h"

#include <algorithm>
#include <cstring>

#include "platform/Diag.h"

// Every call into the parent is the last thing a handler, the pump or the flush does:
// the parent may destroy the stream within the call.

CTcpControlStream::CTcpControlStream()
    : receiveBuffer_(std::make_unique<std::uint8_t[]>(frame::kReceiveLimit)),
      sendBuffer_(std::make_unique<std::uint8_t[]>(CControlQueue::kSlotSize)),
      receiveQueue_(std::make_unique<CControlQueue>()),
      sendQueue_(std::make_unique<CControlQueue>()) {}

CTcpControlStream::~CTcpControlStream() {
    TW_DIAG("socket release\n");
    Close();
}

void CTcpControlStream::reportError(int code) {
    if (parent_) parent_->notifyOnError(id_, code);
}

// ---- receive --------------------------------------------------------------------------

bool CTcpControlStream::cutFrames() {
    constexpr auto kHeader = static_cast<std::uint32_t>(frame::kHeaderSize);
    std::uint8_t* buffer = receiveBuffer_.get();
    std::uint32_t offset = 0;
    bool inStep = true;
    while (receivedLength_ - offset >= kHeader && !receiveQueue_->isFull()) {
        const std::uint8_t* head = buffer + offset;
        std::uint32_t length = frame::frameLength(head);
        if (length < kHeader) {
            TW_DIAG("CTcpControlStream::cutFrames() FRAME LENGTH BELOW HEADER length=%u\n", length);
            inStep = false;
            break;
        }
        if (receivedLength_ - offset < length) break;
        // A frame too long for a queue slot is refused by the queue with its own line;
        // it counts as taken all the same, so the stream stays in step.
        receiveQueue_->enqueue(length, head);
        if (arrivalWindow_ != 0) PostMessage(arrivalWindow_, kArrivalMessage, static_cast<std::uintptr_t>(id_), 0);
        offset += length;
    }
    // Bytes are moved down once per call, not once per frame.
    if (offset > 0) {
        std::memmove(buffer, buffer + offset, receivedLength_ - offset);
        receivedLength_ -= offset;
    }
    return inStep;
}

void CTcpControlStream::OnReceive(int nErrorCode) {
    // An error is reported last: the parent may destroy the stream in its handler.
    if (nErrorCode != 0) {
        reportError(nErrorCode);
        return;
    }
    if (!cutFrames()) {
        reportError(kBadFrameError);
        return;
    }
    if (receiveQueue_->isFull()) {
        // Read nothing while the dispatcher is behind: a zero-length receive holds
        // the read notification back until resumeReceive() (or the hold period).
        Receive(receiveBuffer_.get(), 0);
        return;
    }
    auto room = static_cast<int>(frame::kReceiveLimit - receivedLength_);
    int n = Receive(receiveBuffer_.get() + receivedLength_, room);
    if (n > 0) {
        receivedLength_ += static_cast<std::uint32_t>(n);
        if (!cutFrames()) reportError(kBadFrameError);
        return;
    }
    if (n < 0) {
        int err = GetLastError();
        if (err != sockerr::WouldBlock) reportError(err);
        return;
    }
    // The peer closed, or the buffer is full of a frame that can never complete
    // (room 0): the connection cannot go on.
    reportError(GetLastError());
}

void CTcpControlStream::resumeReceive() {
    if (!cutFrames()) {
        reportError(kBadFrameError);
        return;
    }
    if (!receiveQueue_->isFull()) wakeReceive();
}

// ---- send -----------------------------------------------------------------------------

bool CTcpControlStream::takeNextFrame() {
    std::uint8_t* frameBytes = sendBuffer_.get();
    std::uint32_t length = 0;
    if (!sendQueue_->dequeueFrame(frameBytes, length)) return false;
    frame::writeI32(frameBytes + frame::kOffSequenceNo, sequenceCounter_);
    sequenceCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(sequenceCounter_) + 1);
    // Frames come from our own builders and never exceed a slot; the cap only keeps a
    // malformed header from reaching past the buffer.
    pendingLength_ = std::min<std::uint32_t>(frame::frameLength(frameBytes), CControlQueue::kSlotSize);
    sendOffset_ = 0;
    return true;
}

CTcpControlStream::FlushResult CTcpControlStream::flush(bool deferErrors) {
    while (pendingLength_ > 0) {
        int n = Send(sendBuffer_.get() + sendOffset_, static_cast<int>(pendingLength_));
        if (n > 0) {
            pendingLength_ -= static_cast<std::uint32_t>(n);
            sendOffset_ += static_cast<std::uint32_t>(n);
            continue;
        }
        int err = n == 0 ? sockerr::WouldBlock : GetLastError();
        if (err == sockerr::WouldBlock) return FlushResult::Blocked;   // the write notification goes on
        if (deferErrors) {
            deferredError_ = err;
        } else {
            reportError(err);
        }
        return FlushResult::Failed;
    }
    return FlushResult::Done;
}

void CTcpControlStream::sendQueuedFrames(bool deferErrors) {
    while (takeNextFrame()) {
        if (flush(deferErrors) != FlushResult::Done) return;
    }
}

void CTcpControlStream::pumpSend() {
    if (streamState_ != ControlState::Connected) return;
    if (deferredError_ != 0) {
        reportError(deferredError_);
        return;
    }
    if (pendingLength_ != 0) return;
    sendQueuedFrames();
}

void CTcpControlStream::sendNow() {
    if (streamState_ != ControlState::Connected || deferredError_ != 0) return;
    if (flush(true) != FlushResult::Done) return;
    sendQueuedFrames(true);
}

void CTcpControlStream::OnSend(int nErrorCode) {
    if (nErrorCode != 0) {
        reportError(nErrorCode);
        return;
    }
    if (deferredError_ != 0) {
        reportError(deferredError_);
        return;
    }
    if (flush() != FlushResult::Done) return;
    // A write notification sends whatever the connection state says.
    sendQueuedFrames();
}

// ---- connection events ----------------------------------------------------------------

void CTcpControlStream::OnConnect(int nErrorCode) {
    if (!parent_) return;
    if (nErrorCode == 0) {
        parent_->notifyOnConnect(id_);
    } else {
        parent_->notifyOnError(id_, nErrorCode);
    }
}

void CTcpControlStream::OnAccept(int nErrorCode) {
    if (nErrorCode == 0 && parent_) parent_->notifyOnAccept(id_);
}

void CTcpControlStream::OnClose(int nErrorCode) {
    TW_DIAG("CTcpControlStream::OnClose() nErrorCode=%d\n", nErrorCode);
    if (!parent_) return;
    if (nErrorCode == 0) {
        parent_->notifyOnClose(id_);
    } else {
        parent_->notifyOnError(id_, nErrorCode);
    }
}

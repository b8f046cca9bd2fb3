#pragma once
// One control connection's socket: cuts the incoming bytes into whole control frames and
// sends whole frames in order. The receive buffer grows to one frame at most (33024
// bytes); the send side keeps a queue of whole frames, bounded in bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/AsyncSocket.h"

class FrameSocketOwner {
public:
    virtual ~FrameSocketOwner() = default;
    // A whole frame whose length is within 20..33024 bytes.
    virtual void onFrame(const std::uint8_t* frame, std::size_t length) = 0;
    // A header announced a frame length outside 20..33024 bytes; nothing after it is read.
    virtual void onBadFrameLength(std::uint32_t length) = 0;
    // The peer closed (code 0) or the connection failed (an error code).
    virtual void onSocketClosed(int code) = 0;
};

class FrameSocket : public CAsyncSocket {
public:
    // Beyond this many bytes waiting to be sent the peer is taken as not reading.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

    explicit FrameSocket(FrameSocketOwner& owner) : owner_(owner) {}

    // Sends the frame or queues it behind those waiting, stamping its sequence number.
    // False when the connection failed or the queue limit would be passed; the frame is
    // then dropped and the caller ends the connection.
    bool sendFrame(const std::uint8_t* frame, std::size_t length);

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    void cutFrames();
    // Sends queued bytes until the queue is empty or the socket would block; 0 or an error.
    int flush();

    FrameSocketOwner& owner_;
    std::vector<std::uint8_t> in_;     // received bytes not yet cut, at its start
    std::size_t inUsed_ = 0;
    std::deque<std::vector<std::uint8_t>> out_;
    std::size_t outOffset_ = 0;        // bytes of out_.front() already sent
    std::size_t outBytes_ = 0;         // bytes queued, unsent
    std::int32_t sequence_ = 0;
    int sendError_ = 0;
};

#pragma once
// One control connection's socket: cuts the incoming bytes into whole control frames and
// sends whole frames in order. Received bytes are cut in a buffer shared by every
// connection; a connection keeps only the start of a frame not yet whole. The send side
// keeps a queue of whole frames, bounded in bytes. An idle connection holds no buffer.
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
    // Every queued frame has gone out after the socket had been backed up.
    virtual void onSendDrained() = 0;
};

class FrameSocket : public CAsyncSocket {
public:
    // Beyond this many bytes waiting to be sent the peer is taken as not reading. Service
    // lists never wait in the queue (their owner holds them back while it is backed up),
    // so what counts here is the answers and session messages an agent has not read.
    static constexpr std::size_t kMaxQueuedBytes = 256u << 10;

    explicit FrameSocket(FrameSocketOwner& owner) : owner_(owner) {}

    // Sends the frame or queues it behind those waiting, stamping its sequence number.
    // False when the connection failed or the queue limit would be passed; the frame is
    // then dropped and the caller ends the connection.
    bool sendFrame(const std::uint8_t* frame, std::size_t length);
    // True while frames wait for the socket to take them.
    bool backedUp() const { return !out_.empty(); }

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    // Cuts and delivers the whole frames of data; keeps the rest in partial_.
    void cutFrames(const std::uint8_t* data, std::size_t size);
    // Sends queued bytes until the queue is empty or the socket would block; 0 or an error.
    int flush();

    FrameSocketOwner& owner_;
    std::vector<std::uint8_t> partial_;   // the received start of a frame not yet whole
    std::deque<std::vector<std::uint8_t>> out_;
    std::size_t outOffset_ = 0;          // bytes of out_.front() already sent
    std::size_t outBytes_ = 0;           // bytes queued, unsent
    std::int32_t sequence_ = 0;
    int sendError_ = 0;
};

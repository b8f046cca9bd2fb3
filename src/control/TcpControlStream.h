#pragma once
// CTcpControlStream: the socket of the control connection to the Center. It cuts the
// incoming bytes into whole control frames, queues each in its receive queue and
// announces it to a window with the arrival message; it takes frames from its send
// queue one at a time, stamps each with the next sequence number and writes it out
// whole. Connection events and errors go to its parent, which creates the stream for
// one connection attempt and destroys it when the connection ends.
//
// Flow control: while the receive queue is full the stream cuts no frame and reads
// nothing (the read notification is held back); the bytes stay in its receive buffer
// and in the socket. The dispatcher that drains the queue calls resumeReceive(), which
// cuts what the buffer holds before reading resumes. On the send side one pump step or
// write notification sends frame after frame until the queue is empty or the socket
// would block; a sender that finds the send queue full can have it emptied at once.
#include <cstdint>
#include <memory>

#include "control/ControlQueue.h"
#include "platform/AsyncSocket.h"
#include "platform/Window.h"

// The state of the control connection. The stream's and its manager's are one value,
// set by the manager (the stream never changes its own); the numbers show in the
// diagnostic lines.
enum class ControlState : std::int32_t {
    Idle = 0,         // no connection
    Connecting = 1,   // the connection is being made
    Connected = 2,    // frames flow
};

class CTcpControlStreamParent {
public:
    virtual ~CTcpControlStreamParent() = default;
    virtual void notifyOnAccept(int id) = 0;
    virtual void notifyOnConnect(int id) = 0;
    virtual void notifyOnClose(int id) = 0;
    virtual void notifyOnError(int id, int errorCode) = 0;
};

class CTcpControlStream : public CAsyncSocket {
public:
    // Posted to the arrival window once per frame taken from the byte stream
    // (wParam: the stream's id, lParam: 0).
    static constexpr unsigned kArrivalMessage = 0x80C8;
    // Error code reported when a header announces a frame shorter than its header.
    static constexpr int kBadFrameError = sockerr::Invalid;

    CTcpControlStream();
    ~CTcpControlStream() override;

    // One step of the send pump: only while connected and no frame is partly sent.
    void pumpSend();
    // Sends queued frames at once, as a pump step would, to make room in a full send
    // queue. Never calls the parent: a send error is kept for the next pump step.
    void sendNow();
    // Called by the dispatcher once it has drained the receive queue: cuts the frames
    // the receive buffer still holds and, if the queue has room, lets reading go on.
    // May report a malformed header to the parent as its last action.
    void resumeReceive();

    CControlQueue& sendQueue() { return *sendQueue_; }
    CControlQueue& receiveQueue() { return *receiveQueue_; }

    ControlState streamState() const { return streamState_; }
    void setStreamState(ControlState state) { streamState_ = state; }
    HWND arrivalWindow() const { return arrivalWindow_; }
    void setArrivalWindow(HWND window) { arrivalWindow_ = window; }
    int id() const { return id_; }
    void setId(int id) { id_ = id; }
    void setParent(CTcpControlStreamParent* parent) { parent_ = parent; }

    std::int32_t sequenceCounter() const { return sequenceCounter_; }
    std::uint32_t receivedLength() const { return receivedLength_; }
    std::uint32_t pendingLength() const { return pendingLength_; }

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnAccept(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    enum class FlushResult { Done, Blocked, Failed };

    // Moves every complete frame at the head of the receive buffer into the receive
    // queue while the queue has room. Returns false on a header whose frame length is
    // below 20 (the connection cannot stay in step).
    bool cutFrames();
    // Sends what is left of the current frame. Failed: the parent was told, or with
    // deferErrors the error was kept in deferredError_.
    FlushResult flush(bool deferErrors = false);
    // Takes, stamps and flushes frame after frame while nothing is left over.
    void sendQueuedFrames(bool deferErrors = false);
    bool takeNextFrame();
    void reportError(int code);

    ControlState streamState_ = ControlState::Idle;
    HWND arrivalWindow_ = 0;
    int id_ = -1;
    CTcpControlStreamParent* parent_ = nullptr;
    std::int32_t sequenceCounter_ = 0;
    std::unique_ptr<std::uint8_t[]> receiveBuffer_;
    std::unique_ptr<std::uint8_t[]> sendBuffer_;
    std::uint32_t receivedLength_ = 0;
    std::uint32_t pendingLength_ = 0;
    std::uint32_t sendOffset_ = 0;   // bytes of the current frame already sent
    int deferredError_ = 0;          // a send error met by sendNow(), not yet reported
    std::unique_ptr<CControlQueue> receiveQueue_;
    std::unique_ptr<CControlQueue> sendQueue_;
};

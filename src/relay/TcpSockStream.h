#pragma once
// CTcpSockStream: the socket that carries relayed bytes. Two streams are joined into a
// pair; what one receives is appended to its partner's send buffer and sent from there.
// A stream decides nothing about its connection: it reports accept, connect, close and
// error to its parent, which creates, connects, joins and destroys it.
//
// Flow control: a receive never asks for more than the partner's free space, so at most
// the partner's buffer size is held per direction and the rest stays unread in the
// socket. A stream that cannot read (no partner yet, partner full) holds its read
// notification back; the partner wakes it once its send has made room, and the owner
// wakes both when it joins them. Nothing sleeps.
//
// The send buffer is a byte channel made at the join: a kernel pipe when one can be had
// (the bytes are spliced through it and never copied into this process), else a ring the
// bytes are copied through; both hold the same bytes by the same rules. A stream that
// copies although it could splice says why in a diagnostic line.
//
// Ends: when a joined stream's peer finishes sending, every byte already read from it
// still goes out on the partner, and then the partner's connection is shut down for
// sending (a half-close): its peer reads the end of the stream while the other
// direction keeps flowing. The parent hears notifyOnClose once both directions have
// ended this way, and notifyOnError at once when either connection fails.
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "platform/ByteChannel.h"
#include "relay/TcpSockStreamParent.h"

namespace streamkind {
inline constexpr char ASide[] = "A-SIDE";
inline constexpr char BSide[] = "B-SIDE";
inline constexpr char ListenPort[] = "ListenPort";
}  // namespace streamkind

// How an owner ends a stream's connection.
enum class StreamEnd {
    Now,       // shut down both ways and closed at once (refusals, shutdown, exit)
    Orderly,   // both directions ended: closed without ever resetting the peer
    Reset,     // the other connection failed: the peer sees a reset, never a clean end
};

class CTcpSockStream : public CAsyncSocket {
public:
    // streamState values: 0 not transferring, 1 relay connection in progress (set by the
    // consumer pair, nothing depends on it), 2 transferring.
    static constexpr int Transferring = 2;

    CTcpSockStream();
    ~CTcpSockStream() override;

    // Kind, index and parent, for a listening stream (no buffers).
    void setIdentity(const std::string& kind, int index, CTcpSockStreamParent* parent);
    // Prepares a data stream: identity plus the size of its send buffer, bufferKiB KiB
    // (the buffer itself is made at the join).
    void prepare(const std::string& kind, int index, CTcpSockStreamParent* parent, int bufferKiB);

    // Joins two streams: each one's partner is the other, both get their send buffers
    // (kept if they have them already) and transfer, and both are woken so that bytes
    // that waited in their sockets are read now.
    static void join(CTcpSockStream& a, CTcpSockStream& b);

    // Sends as much of the send buffer as the socket takes now. Returns false when it
    // reported an error to the parent (the stream may then no longer exist).
    bool writeSendBuffer();
    // Ends the connection as asked; the stream has no socket afterwards.
    void endConnection(StreamEnd how);

    int streamState() const { return streamState_; }
    void setStreamState(int state) { streamState_ = state; }
    const std::string& kind() const { return kind_; }
    int index() const { return index_; }
    CTcpSockStreamParent* parent() const { return parent_; }
    CTcpSockStream* pairSocket() const { return pairSocket_; }
    int sendBufferSize() const { return static_cast<int>(sendBufferBytes_); }
    int sendLength() const { return sendBuffer_ ? static_cast<int>(sendBuffer_->size()) : 0; }
    // Whether the send buffer is a pipe the bytes are spliced through.
    bool splicing() const { return sendBuffer_ && sendBuffer_->splicing(); }
    int closePending() const { return closePending_; }
    // This stream's peer has finished sending and every byte of it has been read.
    bool peerEnded() const { return peerEnded_; }
    // This stream's connection is shut down for sending (its peer has read the end).
    bool sendShut() const { return sendShut_; }

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnOutOfBandData(int nErrorCode) override;
    void OnAccept(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    // Reads nothing now; the read notification comes back when woken (or after the
    // platform's hold period).
    void holdReading(const char* line);
    // The peer has finished sending: the end is passed on once the partner has sent
    // everything read from this stream.
    void peerFinished();
    // Shuts the partner's connection down for sending, and reports the close to the
    // parent when the other direction has ended too. May destroy the stream.
    void passEndOn();
    // Makes the send buffer for the bytes coming from the partner, unless there is one.
    void openSendBuffer(const CTcpSockStream& partner);
    bool sendBufferEmpty() const { return !sendBuffer_ || sendBuffer_->empty(); }
    bool sendBufferFull() const { return sendBuffer_ && sendBuffer_->full(); }

    int streamState_ = 0;
    std::string kind_;
    int index_ = 0;
    CTcpSockStreamParent* parent_ = nullptr;
    CTcpSockStream* pairSocket_ = nullptr;
    std::size_t sendBufferBytes_ = 0;
    std::unique_ptr<ByteChannel> sendBuffer_;
    int closePending_ = 0;
    bool peerEnded_ = false;
    bool sendShut_ = false;
};

// Takes the oldest connection waiting on a listening stream off its queue and closes it
// at once. Returns false when none could be accepted.
bool acceptAndDiscard(CTcpSockStream& listener);

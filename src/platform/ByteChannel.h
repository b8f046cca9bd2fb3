#pragma once
// The bytes of one relay direction on their way from one connection to another, at most
// capacity() of them. Two kinds: a kernel pipe the bytes are spliced through (they never
// enter this process), and a ring in user memory they are copied through. The agents'
// relay streams and the Center's relay both move their bytes through these.
//
// Which kind a direction gets is decided in one place, openByteChannel() below.
#include <cstddef>
#include <memory>

#include "platform/AsyncSocket.h"

class ByteChannel {
public:
    explicit ByteChannel(std::size_t capacity) : capacity_(capacity) {}
    virtual ~ByteChannel() = default;
    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    // Takes bytes `from` has received, never more than fit: their count, 0 at the end of
    // its stream, -1 with the socket error (10035: nothing waiting, or the channel is full;
    // full() tells). `more` says whether the take was as large as it could be (more may be
    // waiting). Re-arms reading of `from` as Receive does.
    virtual int fill(CAsyncSocket& from, bool& more) = 0;
    int fill(CAsyncSocket& from) {
        bool more = false;
        return fill(from, more);
    }
    // Sends held bytes to `to`, as many as it takes now: their count, or -1 with the
    // socket error (10035: OnSend follows).
    virtual int drain(CAsyncSocket& to) = 0;
    // Drops what is held.
    virtual void clear() = 0;

    virtual std::size_t size() const = 0;
    bool empty() const { return size() == 0; }
    // No more bytes fit until some are drained (a pipe may be full below its capacity).
    virtual bool full() const = 0;
    std::size_t capacity() const { return capacity_; }
    // Whether the bytes are spliced through a kernel pipe.
    virtual bool splicing() const = 0;

private:
    std::size_t capacity_;
};

enum class ChannelKind { Splice, Copy };

struct OpenedChannel {
    std::unique_ptr<ByteChannel> channel;
    // Why the bytes are copied although splicing was asked for; null when they are not.
    const char* fallback = nullptr;
};

// The channel for bytes between connections a and b. Bytes to or from a TLS connection
// are decrypted in this process and are always copied. A splicing channel is given when
// asked for and a pipe of the full capacity can be had; otherwise the bytes are copied,
// and `fallback` names the reason: the process does not ignore SIGPIPE (a splice towards
// a reset connection raises it, where a copying send does not), the system grants no
// pipe of that size, or the pipe's descriptors would crowd the open-file limit.
OpenedChannel openByteChannel(ChannelKind wanted, std::size_t capacity, const CAsyncSocket& a,
                              const CAsyncSocket& b);

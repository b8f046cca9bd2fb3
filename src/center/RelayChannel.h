#pragma once
// The bytes of one relay direction on their way from one connection to the other, at most
// kCapacity of them. Two kinds: a kernel pipe the bytes are spliced through (they never
// enter this process), and, when no pipe can be had, a ring in user memory they are
// copied through.
#include <cstddef>
#include <memory>

#include "platform/AsyncSocket.h"

class RelayChannel {
public:
    static constexpr std::size_t kCapacity = 128 * 1024;

    virtual ~RelayChannel() = default;

    // Takes bytes `from` has received: their count, 0 at the end of its stream, -1 with
    // the socket error (10035: nothing waiting, or the channel is full; full() tells).
    // `more` says whether the take was as large as it could be (more may be waiting).
    // Re-arms reading of `from` as Receive does.
    virtual int fill(CAsyncSocket& from, bool& more) = 0;
    // Sends held bytes to `to`: their count, or -1 with the socket error (10035: OnSend follows).
    virtual int drain(CAsyncSocket& to) = 0;
    virtual bool empty() const = 0;
    // No more bytes fit until some are drained.
    virtual bool full() const = 0;
    // Drops what is held; the channel carries nothing afterwards.
    virtual void clear() = 0;
};

enum class RelayChannelKind { Splice, Copy };

// A channel of the kind asked for; a splice channel falls back to a copy channel when no
// pipe of full capacity can be had, or when its descriptors would crowd the open-file limit.
std::unique_ptr<RelayChannel> makeRelayChannel(RelayChannelKind kind);

#pragma once
// A kernel pipe that relays bytes from one socket to another with splice(2), so they
// never enter this process: what is received from one connection is spliced into the
// pipe and later spliced out to the other. It counts the bytes it holds itself, at most
// its capacity; the pipe may also be full below that when small segments took all of
// its slots. Used by the agents' relay streams and by the Center's relay.
#include <cstddef>
#include <memory>

#include "platform/AsyncSocket.h"

class SplicePipe {
public:
    // A pipe for up to capacity bytes, or nullptr when the bytes are to be copied instead:
    // no pipe of that size can be had, its descriptors would crowd the open-file limit,
    // or SIGPIPE is not ignored (a splice towards a reset connection raises it, where a
    // copying send does not).
    static std::unique_ptr<SplicePipe> open(std::size_t capacity);

    SplicePipe(int readFd, int writeFd, std::size_t capacity);
    ~SplicePipe();
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    std::size_t size() const { return held_; }
    bool empty() const { return held_ == 0; }
    // Nothing more fits until some bytes are sent.
    bool full() const { return held_ == capacity_ || slotsFull_; }

    // Moves at most the free space from `from` into the pipe; results as Receive.
    int receive(CAsyncSocket& from);
    // Moves held bytes out to `to`; results as Send.
    int send(CAsyncSocket& to);

private:
    int read_;
    int write_;
    std::size_t capacity_;
    std::size_t held_ = 0;
    bool slotsFull_ = false;
};

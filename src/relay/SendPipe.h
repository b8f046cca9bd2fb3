#pragma once
// The send buffer of a joined stream as a kernel pipe: the partner splices what it
// receives into the pipe and the stream splices it out to its own socket, so relayed
// bytes never enter this process. Counts the bytes it holds itself, at most the stream's
// buffer size; the pipe may also be full below that when small segments took all of its
// slots.
#include <cstddef>
#include <memory>

#include "platform/AsyncSocket.h"

class CSendPipe {
public:
    // A pipe for up to capacity bytes, or nullptr when the bytes are to be copied instead:
    // no pipe of that size can be had, its descriptors would crowd the open-file limit,
    // or SIGPIPE is not ignored (a splice towards a reset connection raises it, where a
    // copying send does not).
    static std::unique_ptr<CSendPipe> open(std::size_t capacity);

    CSendPipe(int readFd, int writeFd, std::size_t capacity);
    ~CSendPipe();
    CSendPipe(const CSendPipe&) = delete;
    CSendPipe& operator=(const CSendPipe&) = delete;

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

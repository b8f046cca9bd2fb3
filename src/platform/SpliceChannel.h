#pragma once
// A channel whose bytes go through a kernel pipe with splice(2) and never enter this
// process: what is received from one connection is spliced into the pipe and later
// spliced out to the other. It counts the bytes it holds itself, at most its capacity;
// the pipe may also be full below that when small segments took all of its slots.
#include <memory>

#include "platform/ByteChannel.h"

class SpliceChannel final : public ByteChannel {
public:
    // A channel over a new pipe of the given capacity, or nullptr with the reason in
    // `whyNot` (see openByteChannel).
    static std::unique_ptr<SpliceChannel> open(std::size_t capacity, const char*& whyNot);

    SpliceChannel(int readFd, int writeFd, std::size_t capacity);
    ~SpliceChannel() override;

    int fill(CAsyncSocket& from, bool& more) override;
    int drain(CAsyncSocket& to) override;
    // Closes the pipe, which releases the pages it holds at once; fill and drain fail
    // with 10038 afterwards.
    void clear() override;
    std::size_t size() const override { return held_; }
    bool full() const override { return held_ == capacity() || slotsFull_; }
    bool splicing() const override { return true; }

private:
    void closePipe();

    int read_;
    int write_;
    std::size_t held_ = 0;
    bool slotsFull_ = false;
};

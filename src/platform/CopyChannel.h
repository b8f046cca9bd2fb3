#pragma once
// A channel whose bytes are copied through a ring in user memory.
#include "platform/ByteChannel.h"
#include "platform/ByteRing.h"

class CopyChannel final : public ByteChannel {
public:
    explicit CopyChannel(std::size_t capacity) : ByteChannel(capacity), ring_(capacity) {}

    int fill(CAsyncSocket& from, bool& more) override;
    int drain(CAsyncSocket& to) override;
    void clear() override { ring_.clear(); }
    std::size_t size() const override { return ring_.size(); }
    bool full() const override { return ring_.full(); }
    bool splicing() const override { return false; }

private:
    ByteRing ring_;
};

/*
 * Implements both relay channel kinds behind one interface. The copy channel moves bytes through a
 * user-memory ring with Receive and Send. The splice channel hands the work to a kernel pipe. The
 * factory tries a pipe first and falls back to copying when none opens. Both kinds report failure
 * as -1 with the socket's last error, so callers treat them alike.
 */
#include "center/RelayChannel.h"

#include <utility>

#include "center/RelayBuffer.h"
#include "platform/SplicePipe.h"

namespace {

// A copy channel's full() is the ring's full(), so the two capacities must be equal.
static_assert(RelayBuffer::kCapacity == RelayChannel::kCapacity);

class CopyChannel final : public RelayChannel {
public:
    int fill(CAsyncSocket& from, bool& more) override {
        more = false;
        if (buffer_.full()) {
            // A zero-length Receive would hold reading back; the caller decides that.
            CAsyncSocket::SetLastError(sockerr::WouldBlock);
            return -1;
        }
        std::span<std::uint8_t> space = buffer_.writable();
        int n = from.Receive(space.data(), static_cast<int>(space.size()));
        if (n > 0) buffer_.commit(static_cast<std::size_t>(n));
        // A take that filled all the space offered may have left bytes waiting. With a wrapped
        // ring, this also happens when the read reaches the end of storage.
        more = n > 0 && static_cast<std::size_t>(n) == space.size();
        return n;
    }
    int drain(CAsyncSocket& to) override {
        std::span<const std::uint8_t> data = buffer_.readable();
        int n = to.Send(data.data(), static_cast<int>(data.size()));
        if (n > 0) buffer_.consume(static_cast<std::size_t>(n));
        return n;
    }
    bool empty() const override { return buffer_.empty(); }
    bool full() const override { return buffer_.full(); }
    void clear() override { buffer_.clear(); }

private:
    RelayBuffer buffer_;
};

// The bytes wait in a kernel pipe and never enter this process.
class SpliceChannel final : public RelayChannel {
public:
    explicit SpliceChannel(std::unique_ptr<SplicePipe> pipe) : pipe_(std::move(pipe)) {}

    int fill(CAsyncSocket& from, bool& more) override {
        more = false;
        // After clear() no pipe remains, and reads and writes fail with a not-socket error.
        if (!pipe_) return cleared();
        // Room is measured before receiving, so more means the pipe was filled to capacity.
        std::size_t room = kCapacity - pipe_->size();
        int n = pipe_->receive(from);
        more = n > 0 && static_cast<std::size_t>(n) == room;
        return n;
    }
    int drain(CAsyncSocket& to) override { return pipe_ ? pipe_->send(to) : cleared(); }
    bool empty() const override { return !pipe_ || pipe_->empty(); }
    bool full() const override { return pipe_ && pipe_->full(); }
    // Closing the pipe releases the pages it holds at once.
    void clear() override { pipe_.reset(); }

private:
    static int cleared() {
        CAsyncSocket::SetLastError(sockerr::NotSocket);
        return -1;
    }
    std::unique_ptr<SplicePipe> pipe_;
};

}  // namespace

std::unique_ptr<RelayChannel> makeRelayChannel(RelayChannelKind kind) {
    if (kind == RelayChannelKind::Splice) {
        if (auto pipe = SplicePipe::open(RelayChannel::kCapacity)) return std::make_unique<SpliceChannel>(std::move(pipe));
    }
    return std::make_unique<CopyChannel>();
}

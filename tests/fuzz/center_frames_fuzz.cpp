// The Center's frame socket cutting an agent's bytes into frames, fed in arbitrary
// chunks over a real loopback connection. Every frame of 20 to 33024 bytes must come out
// whole and in order, and the first header outside that range must be reported with its
// length, nothing after it; the owner then closes the socket, as the agent link does.
#include <memory>
#include <vector>

#include "FrameModel.h"
#include "FuzzSupport.h"
#include "center/FrameSocket.h"
#include "center/ListenSocket.h"
#include "control/ControlMessages.h"

namespace {

class Harness : public FrameSocketOwner {
public:
    Harness() : listener_([this] { onAccept(); }) { FUZZ_CHECK(listener_.open("127.0.0.1", 0, 64)); }

    void run(const fuzz::ChunkedInput& input) {
        frames_.clear();
        badLength_.reset();
        closes_ = 0;
        socket_ = std::make_unique<FrameSocket>(*this);
        int peer = fuzz::connectLoopback(listener_.port());
        FUZZ_CHECK(peer >= 0);
        for (int i = 0; i < 1000 && !socket_->hasSocket(); ++i) fuzz::pumpUntilQuiet();
        FUZZ_CHECK(socket_->hasSocket());

        for (std::span<const std::uint8_t> chunk : input.chunks) {
            if (badLength_ || !fuzz::sendAll(peer, chunk)) break;
            fuzz::pumpUntilQuiet();
        }
        fuzz::pumpUntilQuiet();

        fuzz::FrameCut model = fuzz::cutFrames(
            input.stream, [](std::uint32_t n) { return !control::isValidFrameLength(n); },
            [](std::uint32_t) { return true; });
        FUZZ_CHECK(frames_ == model.frames);
        FUZZ_CHECK(badLength_.has_value() == model.stopped);
        if (badLength_) FUZZ_CHECK(*badLength_ == model.stopLength);
        FUZZ_CHECK(closes_ == 0);

        socket_.reset();
        fuzz::closeWithReset(peer);
        fuzz::pumpUntilQuiet();
    }

private:
    void onAccept() {
        if (socket_ && !socket_->hasSocket()) listener_.Accept(*socket_);
    }
    void onFrame(const std::uint8_t* frame, std::size_t length) override { frames_.emplace_back(frame, frame + length); }
    void onBadFrameLength(std::uint32_t length) override {
        badLength_ = length;
        socket_->Close();
    }
    void onSocketClosed(int) override {
        ++closes_;
        socket_->Close();
    }
    void onSendDrained() override {}

    ListenSocket listener_;
    std::unique_ptr<FrameSocket> socket_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::optional<std::uint32_t> badLength_;
    int closes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::runChunked<Harness>(data, size);
}

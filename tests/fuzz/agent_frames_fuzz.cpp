// The agent's control stream cutting a Center's bytes into frames, fed in arbitrary
// chunks over a real loopback connection. A dispatcher drains the receive queue on each
// arrival message and then lets reading resume, as the control connection manager does,
// so a burst of more than 200 frames goes through the full queue's hold-back.
//
// The frames that come out, the arrival messages, the error for a header shorter than
// 20 bytes and the bytes left uncut must match the plain model in FrameModel.h.
#include <unistd.h>

#include <memory>
#include <vector>

#include "FrameModel.h"
#include "FuzzSupport.h"
#include "control/TcpControlStream.h"
#include "platform/Window.h"

namespace {

class Harness : public CTcpControlStreamParent {
public:
    Harness()
        : window_([this](unsigned msg, std::uintptr_t, std::intptr_t) { onArrival(msg); }),
          listenFd_(fuzz::listenLoopback(port_)) {}

    void run(const fuzz::ChunkedInput& input) {
        reset();
        stream_ = std::make_unique<CTcpControlStream>();
        stream_->setParent(this);
        stream_->setArrivalWindow(window_.handle());
        stream_->setId(0);
        FUZZ_CHECK(stream_->Create());
        stream_->Connect("127.0.0.1", static_cast<int>(port_));
        int peer = -1;
        for (int i = 0; i < 1000 && (peer < 0 || !connected_); ++i) {
            fuzz::pumpUntilQuiet();
            if (peer < 0) peer = fuzz::acceptOne(listenFd_);
        }
        FUZZ_CHECK(peer >= 0 && connected_);
        stream_->setStreamState(ControlState::Connected);

        for (std::span<const std::uint8_t> chunk : input.chunks) {
            if (ended_ || !fuzz::sendAll(peer, chunk)) break;
            fuzz::pumpUntilQuiet();
        }
        fuzz::pumpUntilQuiet();
        drain();
        check(input.stream);
        stream_.reset();
        fuzz::closeWithReset(peer);
        fuzz::pumpUntilQuiet();
    }

private:
    void reset() {
        frames_.clear();
        errors_.clear();
        arrivals_ = 0;
        connected_ = ended_ = false;
    }

    void onArrival(unsigned msg) {
        if (msg != CTcpControlStream::kArrivalMessage) return;
        ++arrivals_;
        if (ended_ || !stream_) return;   // the manager would have destroyed the stream
        drain();
        stream_->resumeReceive();
    }

    void drain() {
        std::uint8_t* buf = slot_.data();
        std::uint32_t length = 0;
        while (stream_->receiveQueue().dequeueFrame(buf, length)) frames_.emplace_back(buf, buf + length);
    }

    void check(std::span<const std::uint8_t> stream) {
        fuzz::FrameCut model = fuzz::cutFrames(
            stream, [](std::uint32_t n) { return n < 20; }, [](std::uint32_t n) { return n <= frame::kMaxFrame; });
        FUZZ_CHECK(frames_ == model.frames);
        FUZZ_CHECK(arrivals_ == model.taken);
        // A stream holding the most it may of one unfinished frame ends the connection.
        if (model.leftover >= frame::kReceiveLimit) return;
        if (model.stopped) {
            FUZZ_CHECK(errors_.size() == 1 && errors_[0] == CTcpControlStream::kBadFrameError);
        } else {
            FUZZ_CHECK(errors_.empty());
            FUZZ_CHECK(stream_->receivedLength() == model.leftover);
        }
    }

    void notifyOnAccept(int) override {}
    void notifyOnConnect(int) override { connected_ = true; }
    void notifyOnClose(int) override { ended_ = true; }
    void notifyOnError(int, int code) override {
        errors_.push_back(code);
        ended_ = true;
        stream_->Close();   // what the manager's close does first
    }

    Window window_;
    unsigned port_ = 0;
    int listenFd_;
    std::unique_ptr<CTcpControlStream> stream_;
    std::vector<std::uint8_t> slot_ = std::vector<std::uint8_t>(CControlQueue::kSlotSize);
    std::vector<std::vector<std::uint8_t>> frames_;
    std::vector<int> errors_;
    std::size_t arrivals_ = 0;
    bool connected_ = false;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::runChunked<Harness>(data, size);
}

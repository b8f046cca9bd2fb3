#pragma once
// The byte copy of one established session between the consumer's and the provider's
// relay connections, both ways, each direction through a bounded channel (a kernel pipe
// the bytes are spliced through, or a ring they are copied through; see ByteChannel). A
// session that copies although it could splice says why in a log line.
//
// Flow control: a side is not read while the channel towards the other side is full; its
// read is held back until the other side has taken bytes. When a side ends in order, the
// bytes it sent are delivered first and then the other side is shut down for sending
// (half-close) while the other direction flows on; the pipe ends once both directions are
// done, so nothing either side sent is lost, and both connections close in order. When a
// side fails (reset or error), the other side is reset at once: its peer sees the
// connection fail, never an orderly end after a cut stream.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "center/RelayEnd.h"
#include "platform/ByteChannel.h"

class RelayPipe;

class RelayPipeOwner {
public:
    virtual ~RelayPipeOwner() = default;
    // Both connections are closed; the owner removes the pipe (deferred destruction).
    virtual void onPipeEnded(RelayPipe& pipe) = 0;
};

class RelayPipe : private RelayEndOwner {
public:
    // Bytes held per direction.
    static constexpr std::size_t kChannelBytes = 128 * 1024;

    // label names the session in log lines, e.g. "session 7".
    RelayPipe(std::int32_t sessionId, std::string label, std::unique_ptr<RelayEnd> consumer,
              std::unique_ptr<RelayEnd> provider, RelayPipeOwner& owner,
              ChannelKind channelKind = ChannelKind::Splice);
    ~RelayPipe() override;
    RelayPipe(const RelayPipe&) = delete;
    RelayPipe& operator=(const RelayPipe&) = delete;

    // Creates the channels, takes over both connections' notifications and resumes any
    // read held back.
    void start();
    // Closes both connections at once, without calling the owner (shutdown).
    void close();
    std::int32_t sessionId() const { return sessionId_; }
    // Bytes delivered so far: consumer -> provider, provider -> consumer.
    std::uint64_t bytesUp() const { return up_.delivered; }
    std::uint64_t bytesDown() const { return down_.delivered; }

private:
    enum class Flow {
        Open,        // copying
        Draining,    // the source has ended: deliver what is held, then shut the target down
        Done,
    };
    struct Direction {
        RelayEnd* from = nullptr;
        RelayEnd* to = nullptr;
        std::unique_ptr<ByteChannel> channel;
        Flow flow = Flow::Open;
        bool held = false;           // reading of `from` is held back (channel full)
        std::uint64_t delivered = 0;
    };

    void onEndReadable(RelayEnd& end) override;
    void onEndWritable(RelayEnd& end) override;
    void onEndClosed(RelayEnd& end, int code) override;

    // Each returns false once the pipe has ended; the caller then touches nothing more.
    bool read(Direction& d);
    bool hold(Direction& d);
    bool flush(Direction& d);
    bool sourceEnded(Direction& d);
    bool endFailed(RelayEnd& end, int code);
    bool checkDone();
    // Closes both connections (in order, or with a reset after a failure), writes the
    // end line and tells the owner. Returns false.
    bool finish(bool reset);

    Direction& from(RelayEnd& end) { return &end == consumer_.get() ? up_ : down_; }
    const char* sideName(RelayEnd& end) const { return &end == consumer_.get() ? "consumer" : "provider"; }

    std::int32_t sessionId_;
    std::string label_;
    std::unique_ptr<RelayEnd> consumer_;
    std::unique_ptr<RelayEnd> provider_;
    RelayPipeOwner& owner_;
    ChannelKind channelKind_;
    Direction up_;     // consumer -> provider
    Direction down_;   // provider -> consumer
    std::chrono::steady_clock::time_point started_;
    std::string failure_;   // the first failure, for the end line
    bool ended_ = false;
};

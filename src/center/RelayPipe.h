#pragma once
// The byte copy of one established session between the consumer's and the provider's
// relay connections, both ways, each direction through a bounded channel (a kernel pipe
// the bytes are spliced through, or a buffer they are copied through; see RelayChannel).
//
// Flow control: a side is not read while the channel towards the other side is full; its
// read is held back until the other side has taken bytes. When a side ends in order, the
// bytes it sent are delivered first and then the other side is shut down for sending
// (half-close); the pipe ends once both directions are done, so nothing either side sent
// is lost. When a side fails (reset or error), bytes headed to it are dropped, bytes
// already taken from it still reach the other side, which is then shut down; what the
// other side still sends is read and dropped until it closes, so closing never resets it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "center/RelayChannel.h"
#include "center/RelayEnd.h"

class RelayPipe;

class RelayPipeOwner {
public:
    virtual ~RelayPipeOwner() = default;
    // Both connections are closed; the owner removes the pipe (deferred destruction).
    virtual void onPipeEnded(RelayPipe& pipe) = 0;
};

class RelayPipe : private RelayEndOwner {
public:
    // label names the session in log lines, e.g. "session 7".
    RelayPipe(std::int32_t sessionId, std::string label, std::unique_ptr<RelayEnd> consumer,
              std::unique_ptr<RelayEnd> provider, RelayPipeOwner& owner,
              RelayChannelKind channelKind = RelayChannelKind::Splice);
    ~RelayPipe() override;
    RelayPipe(const RelayPipe&) = delete;
    RelayPipe& operator=(const RelayPipe&) = delete;

    // Creates the channels, takes over both connections' notifications and resumes any
    // read held back.
    void start();
    // Closes both connections at once, without calling the owner (shutdown).
    void close();
    std::int32_t sessionId() const { return sessionId_; }

private:
    enum class Flow {
        Open,        // copying
        Draining,    // the source has ended: deliver what is held, then shut the target down
        Discarding,  // the target has failed: read the source and drop until it closes
        Done,
    };
    struct Direction {
        RelayEnd* from = nullptr;
        RelayEnd* to = nullptr;
        std::unique_ptr<RelayChannel> channel;
        Flow flow = Flow::Open;
        bool held = false;           // reading of `from` is held back (channel full)
        bool targetFailed = false;   // `to` has failed; reported once
        std::uint64_t delivered = 0;
    };

    void onEndReadable(RelayEnd& end) override;
    void onEndWritable(RelayEnd& end) override;
    void onEndClosed(RelayEnd& end, int code) override;

    // Each returns false once the pipe has ended; the caller then touches nothing more.
    bool read(Direction& d);
    bool hold(Direction& d);
    bool discard(Direction& d);
    bool flush(Direction& d);
    bool sourceEnded(Direction& d);
    bool endFailed(RelayEnd& end, int code);
    bool checkDone();

    Direction& from(RelayEnd& end) { return &end == consumer_.get() ? up_ : down_; }
    Direction& to(RelayEnd& end) { return &end == consumer_.get() ? down_ : up_; }
    const char* sideName(RelayEnd& end) const { return &end == consumer_.get() ? "consumer" : "provider"; }

    std::int32_t sessionId_;
    std::string label_;
    std::unique_ptr<RelayEnd> consumer_;
    std::unique_ptr<RelayEnd> provider_;
    RelayPipeOwner& owner_;
    RelayChannelKind channelKind_;
    Direction up_;     // consumer -> provider
    Direction down_;   // provider -> consumer
    std::chrono::steady_clock::time_point started_;
    std::string failure_;   // the first failure, for the end line
    bool ended_ = false;
};

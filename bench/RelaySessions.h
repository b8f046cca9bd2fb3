#pragma once
// Relayed sessions for the Center capacity benchmark, between fake consumer and provider
// agents: the consumer asks for a session (ConnectRequest), connects its relay connection
// and reports it; the provider connects its A-side and reports it, reports its B-side as
// connected when asked, and from then on writes without pause into its relay connection,
// which the consumer's end reads. Bytes read by consumers measure the relay's throughput.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "FakeAgent.h"

namespace bench {

// One relay connection of a session: reads and counts, or writes without pause.
class RelayEnd : public Polled {
public:
    enum class Role { Reader, Writer };
    RelayEnd(Poller& poller, Role role, std::uint64_t& bytesRead) : poller_(poller), role_(role), bytesRead_(bytesRead) {}
    // onConnected runs once the connection stands (the agent then reports it).
    bool connect(std::uint16_t port, std::function<void()> onConnected);
    bool connected() const { return connected_; }
    bool open() const { return fd_.valid(); }
    void startWriting();
    void onEvents(std::uint32_t events) override;

private:
    void close();
    Poller& poller_;
    Role role_;
    std::uint64_t& bytesRead_;
    std::function<void()> onConnected_;
    Fd fd_;
    bool connected_ = false;
};

class RelaySessions : public FakeAgentOwner {
public:
    RelaySessions(Poller& poller, std::size_t inFlightPerConsumer)
        : poller_(poller), inFlightPerConsumer_(inFlightPerConsumer) {}

    // `count` sessions from consumer to the provider's service `service`, opened as the
    // pacing allows.
    void add(FakeAgent& consumer, FakeAgent& provider, const std::u16string& service, std::size_t count);

    std::size_t established() const { return established_; }
    std::size_t refused() const { return refused_; }
    // Sessions established whose relay connection has closed since.
    std::size_t broken() const;
    std::size_t requested() const { return requests_.size(); }
    std::uint64_t bytesRead() const { return bytesRead_; }

    void onSessionFrame(FakeAgent& agent, std::int32_t type, const std::uint8_t* frame, std::size_t length) override;

private:
    struct Request {
        FakeAgent* consumer = nullptr;
        std::int32_t sessionID = 0;
        std::unique_ptr<RelayEnd> end;   // the consumer's relay connection
        bool established = false;
    };
    struct Queue {
        FakeAgent* provider = nullptr;
        std::u16string service;
        std::size_t toOpen = 0;
        std::size_t inFlight = 0;
    };
    void refill(FakeAgent& consumer);
    void settled(FakeAgent& consumer);

    Poller& poller_;
    std::size_t inFlightPerConsumer_;
    std::map<FakeAgent*, Queue> queues_;
    std::map<std::int32_t, Request> requests_;                     // by reqID
    std::map<std::int32_t, std::unique_ptr<RelayEnd>> providerEnds_;   // by sessionID
    std::int32_t nextReqID_ = 1;
    std::size_t established_ = 0;
    std::size_t refused_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t unused_ = 0;   // what providers' ends read (nothing is expected)
};

}  // namespace bench

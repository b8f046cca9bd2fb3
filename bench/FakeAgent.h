#pragma once
// One fake agent for the Center capacity benchmark: a control connection that registers
// a node name with its services and then behaves like a real agent on the frames the
// Center sends (answers EchoRequest, asks for a list on ServiceListChanged, keeps the
// newest ServiceList). Session messages go to its owner. Lists are judged without
// decoding names: entry count, a hash of the entries, and whether the agent's own name
// is among them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Clock.h"
#include "Net.h"
#include "Poller.h"

namespace bench {

class FakeAgent;

// Polled objects: the run hands each event to the object registered with the fd.
class Polled {
public:
    virtual ~Polled() = default;
    virtual void onEvents(std::uint32_t events) = 0;
};

// What the Center sent, over every agent; the run resets it per phase.
struct Traffic {
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t lists = 0;
};

class FakeAgentOwner {
public:
    virtual ~FakeAgentOwner() = default;
    // A frame of type 12, 13, 15 or 17 (sessions).
    virtual void onSessionFrame(FakeAgent& agent, std::int32_t type, const std::uint8_t* frame, std::size_t length) = 0;
};

class FakeAgent : public Polled {
public:
    enum class State { Idle, Connecting, Registering, Registered, Refused, Dropped };

    FakeAgent(Poller& poller, Traffic& traffic, std::u16string name, std::vector<std::u16string> services,
              FakeAgentOwner* owner = nullptr);

    // Connects and registers (the node entry goes out as soon as the connection stands).
    bool start(std::uint16_t port);
    // Ends the connection at once, with a reset, as a crashed agent or a dead network does.
    void drop();
    void send(const std::uint8_t* frame, std::size_t length);

    // The newest list holds `expected` entries and not the agent's own name.
    bool listComplete(std::size_t expected) const { return listEntries_ == expected && !listHasSelf_; }
    // When the content of the list the agent holds last changed.
    Clock::time_point listChanged() const { return listChanged_; }
    State state() const { return state_; }
    const std::u16string& name() const { return name_; }
    const std::vector<std::u16string>& services() const { return services_; }

    void onEvents(std::uint32_t events) override;

private:
    void onFrame(const std::uint8_t* frame, std::size_t length);
    void onList(const std::uint8_t* frame, std::size_t length);
    void flush();
    void closeAs(State state);

    Poller& poller_;
    Traffic& traffic_;
    std::u16string name_;
    std::vector<std::u16string> services_;
    std::uint8_t nameField_[64] = {};
    FakeAgentOwner* owner_;
    Fd fd_;
    State state_ = State::Idle;
    std::vector<std::uint8_t> in_;    // an incomplete frame
    std::vector<std::uint8_t> out_;   // bytes the socket did not take yet
    bool wantWrite_ = false;
    std::size_t listEntries_ = 0;
    std::uint64_t listHash_ = 0;
    bool listHasSelf_ = false;
    Clock::time_point listChanged_{};
};

}  // namespace bench

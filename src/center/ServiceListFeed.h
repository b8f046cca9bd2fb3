#pragma once
// Keeps every registered agent's service list current at a cost of about one list per
// agent for a whole burst of changes.
//
// A change of the offered services only marks the lists stale. Once changes have paused
// for the coalescing window (and at the latest after kMaxDelayWindows windows of steady
// change) every agent whose list is stale is served: it gets the newest list if that list's
// content differs from the last one it was sent; an agent that asked (ServiceListRequest,
// or its registration) gets one in any case. An agent whose frames are still queued is
// passed over and served with the then newest list when its queue drains, so at most one
// list ever waits for an agent and it is built when it goes out.
//
// While agents keep coming and going, rounds that serve changes are kept apart: by
// kMaxDelayWindows windows (kLongestFirstGap at most) after a quiet spell, twice as far
// after every round whose first change came within that gap, up to kLongestRoundGap. A
// change that is undone in the meantime costs no list at all.
//
// A list holds every other node's services in the order the nodes connected, each node's
// in the order it offered them, cut to the 257 entries a frame holds. Lists are cut while
// more are offered; the log says when that starts and when it ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "center/AccessPolicy.h"
#include "center/AgentLink.h"
#include "control/ControlFrame.h"
#include "platform/ScopedTimer.h"

class ServiceListFeed {
public:
    using Agents = std::map<AgentId, std::unique_ptr<AgentLink>>;
    static constexpr int kMaxDelayWindows = 20;
    static constexpr std::chrono::milliseconds kLongestFirstGap{1000};
    static constexpr std::chrono::milliseconds kLongestRoundGap{4000};

    // agents: the registered agents, in order of connection. Every list sent is counted
    // in listsSent.
    ServiceListFeed(const Agents& agents, int windowMs, std::uint64_t& listsSent);
    ServiceListFeed(const ServiceListFeed&) = delete;
    ServiceListFeed& operator=(const ServiceListFeed&) = delete;

    // The services offered by the registered agents changed.
    void changed();
    // The agent is to get a list at the next round even if its content is unchanged.
    void requested(const AgentLink& agent);
    // The agent's queued frames have all gone out.
    void drained(AgentLink& agent);
    void forget(AgentId id);
    // With a policy each agent's list holds only the services it may use (the policy
    // outlives the feed or is reset first); null: every service.
    void setPolicy(const AccessPolicy* policy) { policy_ = policy; }

private:
    struct Slot {
        std::uint64_t generation = 0;   // of the changes its last list reflects
        std::size_t sentHash = 0;
        bool sentAny = false;
        bool requested = false;
        bool passedOver = false;        // backed up at the last round; served when it drains
    };
    struct List {
        const std::uint8_t* frame;
        std::size_t length;
        std::size_t hash;
    };

    void schedule(bool extendsBurst);
    std::chrono::milliseconds shortestRoundGap() const;
    void noteChangeRound();
    void onTimer();
    void serveAll();
    void serve(AgentLink& agent, Slot& slot);
    List listFor(const AgentLink& agent);
    // The list of every registered node's services; rebuilt once per generation.
    void buildShared();
    void noteCut(bool cut, std::size_t offered);

    const Agents& agents_;
    int windowMs_;
    std::uint64_t& listsSent_;
    ScopedTimer timer_;
    std::chrono::steady_clock::time_point firstPending_{};
    std::chrono::steady_clock::time_point lastChange_{};
    std::chrono::steady_clock::time_point firstChange_{};       // since the last round
    std::chrono::steady_clock::time_point lastChangeRound_{};
    std::chrono::milliseconds roundGap_{0};
    bool changePending_ = false;
    std::uint64_t generation_ = 1;
    std::unordered_map<AgentId, Slot> slots_;

    // The shared list and the agents with entries inside it (whose own lists differ).
    std::uint64_t sharedGeneration_ = 0;
    std::vector<std::uint8_t> shared_;
    std::size_t sharedHash_ = 0;
    std::size_t offered_ = 0;
    std::vector<AgentId> ownersInShared_;   // ascending
    std::vector<std::uint8_t> own_;          // a list built for one agent
    bool cutLogged_ = false;
    const AccessPolicy* policy_ = nullptr;
};

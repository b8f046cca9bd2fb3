#pragma once
// How many agents, unregistered connections and sessions one Center can hold with the
// descriptors it may open. An agent's control connection takes one descriptor, an
// unregistered connection one (and refused agents waiting to close, an eighth as many,
// one each), a session six: its two relay connections, and two relay listeners while it is
// set up or two kernel pipes of two descriptors each while it relays.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

struct CenterCapacity {
    // Listener, event loop, signals, output, and a reserve of 16 for when they run out.
    static constexpr std::size_t kOwnDescriptors = 32;
    static constexpr std::size_t kPerSession = 6;
    static constexpr std::size_t kMaxAgents = 20000;
    static constexpr std::size_t kMaxSessions = 4096;

    std::size_t agents = 0;
    std::size_t unregistered = 0;
    std::size_t sessions = 0;

    // Refused agents left open to read their refusal.
    std::size_t refused() const { return std::max<std::size_t>(1, unregistered / 8); }
    // Descriptors these limits need at the most.
    std::size_t descriptors() const {
        return kOwnDescriptors + agents + unregistered + refused() + kPerSession * sessions;
    }
};

// Fills in the limits given as 0 from the open-file limit: sessions take at most a third of
// the descriptors; the rest goes to agents and to as many unregistered connections, so that
// a whole network can reconnect at once (unregistered ones never more than agents).
CenterCapacity planCapacity(std::size_t openFileLimit, CenterCapacity given);
// What the limits allow, for the Center's first log lines (with a warning when they need
// more descriptors than the open-file limit).
std::vector<std::string> capacityLines(const CenterCapacity& limits, std::size_t openFileLimit);

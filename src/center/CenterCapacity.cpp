/*
 * Fills in the agent, unregistered and session limits left at 0 from the open-file limit, and
 * writes the result, with any shortfall of descriptors, as log lines.
 */
#include "center/CenterCapacity.h"

#include <algorithm>

namespace {
std::size_t within(std::size_t value, std::size_t maximum) { return std::clamp<std::size_t>(value, 1, maximum); }
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
}  // namespace

std::vector<std::string> capacityLines(const CenterCapacity& c, std::size_t openFileLimit) {
    std::vector<std::string> lines{"open-file limit " + std::to_string(openFileLimit) + ": room for " +
                                   std::to_string(c.agents) + " agents, " + std::to_string(c.unregistered) +
                                   " unregistered connections and " + std::to_string(c.sessions) + " sessions"};
    if (c.descriptors() > openFileLimit)
        lines.push_back("warning: these limits need up to " + std::to_string(c.descriptors()) +
                        " descriptors; when they run out, new connections wait and sessions are refused");
    return lines;
}

CenterCapacity planCapacity(std::size_t openFileLimit, CenterCapacity given) {
    CenterCapacity c = given;
    std::size_t available = minus(openFileLimit, CenterCapacity::kOwnDescriptors);
    if (c.sessions == 0)
        c.sessions = within(available / 3 / CenterCapacity::kPerSession, CenterCapacity::kMaxSessions);
    // Agents, as many unregistered connections and an eighth as many refused ones.
    std::size_t share = minus(available, CenterCapacity::kPerSession * c.sessions) * 8 / 17;
    if (c.agents == 0) c.agents = within(share, CenterCapacity::kMaxAgents);
    // A --max-agents below the share caps the unregistered connections as well.
    if (c.unregistered == 0) c.unregistered = within(std::min(share, c.agents), CenterCapacity::kMaxAgents);
    return c;
}

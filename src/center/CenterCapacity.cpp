#include "center/CenterCapacity.h"

#include <algorithm>

namespace {
std::size_t within(std::size_t value, std::size_t maximum) { return std::clamp<std::size_t>(value, 1, maximum); }
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
}  // namespace

CenterCapacity planCapacity(std::size_t openFileLimit, CenterCapacity given) {
    CenterCapacity c = given;
    std::size_t available = minus(openFileLimit, CenterCapacity::kOwnDescriptors);
    if (c.sessions == 0)
        c.sessions = within(available / 2 / CenterCapacity::kPerSession, CenterCapacity::kMaxSessions);
    std::size_t rest = minus(available, CenterCapacity::kPerSession * c.sessions);
    if (c.unregistered == 0) c.unregistered = within(rest / 6, CenterCapacity::kMaxUnregistered);
    if (c.agents == 0) c.agents = within(minus(rest, 2 * c.unregistered), CenterCapacity::kMaxAgents);
    return c;
}

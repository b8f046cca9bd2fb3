#pragma once
// The Center's counters, read by the metrics endpoint. Updating one is an addition; the
// text is rendered only when someone asks for it. Gauges (agents, live sessions, live
// byte counts, descriptors) are not kept here: the Center counts them when rendering.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Why a session ended before its start.
enum class SessionFailure {
    TimedOut,          // the set-up time-out passed
    ProviderRelay,     // the provider could not make its relay connection (A-side report 0)
    ProviderService,   // the provider could not connect to its service (B-side report 0)
    ConsumerRelay,     // the consumer could not make its relay connection (relay report 0)
    AgentGone,         // the consumer or the provider left
    RelayClosed,       // a relay connection closed or failed before the start
    ListenerFailed,    // a relay listener failed
    Count
};

// Why the Center turned an agent or a session request away.
enum class Refusal {
    AddressNotAllowed,      // the agent's address is outside --allow
    AgentLimit,             // as many agents as allowed
    BadNodeName,            // empty, or filling its field with no terminator
    NodeNameInUse,
    NodeNotInCertificate,   // TLS: the certificate names another node
    UnknownService,         // no such node or service
    AccessPolicy,           // the access policy does not allow the request
    SessionLimit,           // as many sessions as allowed
    SetupQueueFull,         // too many requests of the agent waiting
    NoRelayPort,            // no relay listener could be opened
    Count
};

const char* metricLabel(SessionFailure failure);
const char* metricLabel(Refusal refusal);

// Set-up times (request to start), in the buckets of a Prometheus histogram.
class SetupHistogram {
public:
    static constexpr std::array<double, 12> kBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                       0.25,  0.5,   1,    2.5,   5,    10};
    void observe(std::chrono::steady_clock::duration time);
    // Appends the histogram's lines under name.
    void render(std::string& out, const std::string& name) const;

private:
    std::array<std::uint64_t, kBounds.size()> buckets_{};   // each one counts only its own range
    std::uint64_t count_ = 0;
    double sum_ = 0;
};

struct CenterMetrics {
    std::uint64_t sessionsStarted = 0;
    std::uint64_t sessionsEstablished = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(SessionFailure::Count)> failed{};
    std::array<std::uint64_t, static_cast<std::size_t>(Refusal::Count)> refused{};
    // Bytes of ended sessions; the live ones are added when rendering.
    std::uint64_t endedBytesUp = 0;     // consumer -> provider
    std::uint64_t endedBytesDown = 0;   // provider -> consumer
    std::uint64_t serviceListsSent = 0;
    SetupHistogram setupTime;

    void fail(SessionFailure why) { ++failed[static_cast<std::size_t>(why)]; }
    void refuse(Refusal why) { ++refused[static_cast<std::size_t>(why)]; }
};

// What the Center counts at the moment of rendering.
struct CenterGauges {
    std::size_t agents = 0;         // registered
    std::size_t unregistered = 0;   // waiting for their node entry, or refused and not yet closed
    std::size_t sessionsInSetup = 0;
    std::size_t sessionsRelaying = 0;
    std::uint64_t liveBytesUp = 0;
    std::uint64_t liveBytesDown = 0;
    std::size_t openDescriptors = 0;
    std::size_t descriptorLimit = 0;
};

// The Prometheus text format (version 0.0.4) of the counters and gauges.
std::string renderMetrics(const CenterMetrics& metrics, const CenterGauges& gauges);

/*
 * Renders the Center's counters, with the gauges counted at that moment, as Prometheus text, and
 * keeps set-up times in a histogram. head() writes a metric's HELP and TYPE lines and sample()
 * writes one value line. single() and byReason() combine the two. Every name gets the
 * tarnwick_center_ prefix, and metricLabel() turns each enum value into a label.
 */
#include "center/CenterMetrics.h"

#include <cstdio>

namespace {
constexpr const char* kPrefix = "tarnwick_center_";

// A number as Prometheus reads it, in its shortest form that is exact to a microsecond
// for the times here ("0.005", not "0.0050000000000000001").
std::string number(double value) {
    char text[32];
    // %.12g keeps twelve significant digits and drops trailing zeros, so 0.005 prints as 0.005 and
    // 1.5 as 1.5.
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

void head(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + kPrefix + name + ' ' + help + '\n';
    out += std::string("# TYPE ") + kPrefix + name + ' ' + type + '\n';
}

void sample(std::string& out, const char* name, const std::string& labels, std::uint64_t value) {
    out += kPrefix;
    out += name;
    // A sample without labels is written bare, e.g. tarnwick_center_agents 3.
    if (!labels.empty()) out += '{' + labels + '}';
    out += ' ' + std::to_string(value) + '\n';
}

void single(std::string& out, const char* name, const char* type, const char* help, std::uint64_t value) {
    head(out, name, type, help);
    sample(out, name, "", value);
}

// Reason must be an enum whose values 0..N-1 each have a metricLabel. One line goes out per
// reason, including reasons still at zero.
template <class Reason, std::size_t N>
void byReason(std::string& out, const char* name, const char* help, const std::array<std::uint64_t, N>& counts) {
    head(out, name, "counter", help);
    for (std::size_t i = 0; i < N; ++i)
        sample(out, name, std::string("reason=\"") + metricLabel(static_cast<Reason>(i)) + '"', counts[i]);
}
}  // namespace

const char* metricLabel(SessionFailure failure) {
    switch (failure) {
    case SessionFailure::TimedOut: return "timed_out";
    case SessionFailure::ProviderRelay: return "provider_relay";
    case SessionFailure::ProviderService: return "provider_service";
    case SessionFailure::ConsumerRelay: return "consumer_relay";
    case SessionFailure::AgentGone: return "agent_gone";
    case SessionFailure::RelayClosed: return "relay_closed";
    case SessionFailure::ListenerFailed: return "listener_failed";
    // Count is not a reason; it falls through to "other", and so does any value outside the enum.
    case SessionFailure::Count: break;
    }
    return "other";
}

const char* metricLabel(Refusal refusal) {
    switch (refusal) {
    case Refusal::AddressNotAllowed: return "address_not_allowed";
    case Refusal::AgentLimit: return "agent_limit";
    case Refusal::BadNodeName: return "bad_node_name";
    case Refusal::NodeNameInUse: return "node_name_in_use";
    case Refusal::NodeNotInCertificate: return "node_not_in_certificate";
    case Refusal::UnknownService: return "unknown_service";
    case Refusal::AccessPolicy: return "access_policy";
    case Refusal::SessionLimit: return "session_limit";
    case Refusal::SetupQueueFull: return "setup_queue_full";
    case Refusal::NoRelayPort: return "no_relay_port";
    case Refusal::Count: break;
    }
    return "other";
}

// An observation counts only in the first bucket whose bound holds it. A time above 10 s adds to
// count and sum but to no bucket, so it shows only under +Inf.
void SetupHistogram::observe(std::chrono::steady_clock::duration time) {
    double seconds = std::chrono::duration<double>(time).count();
    ++count_;
    sum_ += seconds;
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i]) {
            ++buckets_[i];
            return;
        }
    }
}

void SetupHistogram::render(std::string& out, const std::string& name) const {
    std::uint64_t cumulative = 0;
    // Prometheus buckets are cumulative, so the running total is printed: buckets holding 2, 3 and
    // 1 print 2, 5 and 6.
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        cumulative += buckets_[i];
        out += kPrefix + name + "_bucket{le=\"" + number(kBounds[i]) + "\"} " + std::to_string(cumulative) + '\n';
    }
    // +Inf takes the full count, which includes times above the last bound.
    out += kPrefix + name + "_bucket{le=\"+Inf\"} " + std::to_string(count_) + '\n';
    out += kPrefix + name + "_sum " + number(sum_) + '\n';
    out += kPrefix + name + "_count " + std::to_string(count_) + '\n';
}

std::string renderMetrics(const CenterMetrics& m, const CenterGauges& g) {
    std::string out;
    out.reserve(4096);
    single(out, "agents", "gauge", "Agents registered.", g.agents);
    single(out, "unregistered_connections", "gauge", "Connections not registered (yet), refused ones included.",
           g.unregistered);
    // One HELP/TYPE head serves both samples, which the state label tells apart.
    head(out, "sessions", "gauge", "Sessions by state: in set-up, or relaying bytes.");
    sample(out, "sessions", "state=\"setup\"", g.sessionsInSetup);
    sample(out, "sessions", "state=\"relaying\"", g.sessionsRelaying);
    single(out, "sessions_started_total", "counter", "Sessions whose set-up began.", m.sessionsStarted);
    single(out, "sessions_established_total", "counter", "Sessions that started relaying.", m.sessionsEstablished);
    byReason<SessionFailure>(out, "sessions_failed_total", "Sessions that ended before their start, by reason.",
                             m.failed);
    byReason<Refusal>(out, "refusals_total", "Agents and session requests turned away, by reason.", m.refused);
    head(out, "relayed_bytes_total", "counter", "Bytes relayed, by direction.");
    // Ended sessions' bytes sit in the counters and live sessions' bytes are added here, so the
    // totals include traffic still flowing.
    sample(out, "relayed_bytes_total", "direction=\"consumer_to_provider\"", m.endedBytesUp + g.liveBytesUp);
    sample(out, "relayed_bytes_total", "direction=\"provider_to_consumer\"", m.endedBytesDown + g.liveBytesDown);
    head(out, "session_setup_seconds", "histogram", "Time from a session request to the start of relaying.");
    m.setupTime.render(out, "session_setup_seconds");
    single(out, "service_lists_sent_total", "counter", "Service list frames sent to agents.", m.serviceListsSent);
    single(out, "open_descriptors", "gauge", "File descriptors open in the Center.", g.openDescriptors);
    single(out, "descriptor_limit", "gauge", "The Center's open-file limit.", g.descriptorLimit);
    return out;
}

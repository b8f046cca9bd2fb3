/*
 * Parses the Center's command line into CenterOptions. Each word must name an option from the
 * table in expectedValue(), with its value after '=' or as the next word. apply() checks that
 * value and stores it. The first unknown option, missing value or bad value ends parsing with an
 * error saying what was expected. The file also writes the usage text and the start-up lines that
 * describe the allowed ranges and relay ports.
 */
#include "center/CenterOptions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "center/Ipv4.h"

namespace {

// One year, the longest time any seconds option accepts.
constexpr double kMaxSeconds = 86400.0 * 365;

std::optional<unsigned long long> parseUnsigned(std::string_view text) {
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12x". from_chars takes no sign and reports
    // values beyond unsigned long long as an error, so "-1" fails as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> parsePort(std::string_view text, bool allowZero) {
    auto value = parseUnsigned(text);
    // Port 0 passes only where allowZero is set: for ADDRESS:PORT options, not for relay ports.
    if (!value || *value > 65535 || (!allowZero && *value == 0)) return std::nullopt;
    return static_cast<unsigned>(*value);
}

// Positive seconds, fractions allowed ("0.25"), as milliseconds (at least 1).
std::optional<int> parseSeconds(std::string_view text) {
    double value = 0;
    // The fixed format takes no exponent, so "1e3" stops at "1" and then fails the end check.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The test is written as !(value > 0) so that it also refuses a NaN, which fails every
    // comparison.
    if (!(value > 0) || value > kMaxSeconds) return std::nullopt;
    // 2.5 gives 2500 ms; 0.0004 rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(value * 1000)));
}

std::optional<std::size_t> parseCount(std::string_view text, std::size_t minimum) {
    auto value = parseUnsigned(text);
    // Counts are capped at the 32-bit maximum even where size_t is wider.
    if (!value || *value < minimum || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// ADDRESS:PORT, an IPv4 address and a port 0..65535.
bool parseAddressPort(std::string_view text, std::string& address, unsigned& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    auto a = ipv4::parse(text.substr(0, colon));
    auto p = parsePort(text.substr(colon + 1), true);
    if (!a || !p) return false;
    // The address is stored as ipv4::format writes it, not as it was typed.
    address = ipv4::format(*a);
    port = *p;
    return true;
}

bool parseRelayPorts(std::string_view text, CenterOptions& o) {
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return false;
    auto low = parsePort(text.substr(0, dash), false);
    auto high = parsePort(text.substr(dash + 1), false);
    // Every session listens on two relay ports at once.
    if (!low || !high || *low >= *high) return false;
    o.relayPortLow = *low;
    o.relayPortHigh = *high;
    return true;
}

// Applies one option with its value; false when the value is not acceptable.
bool apply(std::string_view name, std::string_view value, CenterOptions& o) {
    // setMs and setCount store a value only when it parses, leave the field as it was otherwise,
    // and report which happened.
    auto setMs = [&](int& field) {
        auto ms = parseSeconds(value);
        if (ms) field = *ms;
        return ms.has_value();
    };
    auto setCount = [&](std::size_t& field, std::size_t minimum) {
        auto n = parseCount(value, minimum);
        if (n) field = *n;
        return n.has_value();
    };
    if (name == "--listen") return parseAddressPort(value, o.listenAddress, o.listenPort);
    if (name == "--metrics") return parseAddressPort(value, o.metricsAddress, o.metricsPort);
    if (name == "--allow") {
        // The text is kept, as typed, for the start-up line only after the range has parsed.
        if (!o.allow.add(value)) return false;
        o.allowRanges.emplace_back(value);
        return true;
    }
    if (name == "--relay-ports") return parseRelayPorts(value, o);
    if (name == "--echo-interval") return setMs(o.echoIntervalMs);
    if (name == "--setup-timeout") return setMs(o.setupTimeoutMs);
    if (name == "--register-timeout") return setMs(o.registerTimeoutMs);
    if (name == "--list-delay") return setMs(o.listDelayMs);
    if (name == "--log-summary") return setMs(o.logSummaryMs);
    if (name == "--max-agents") return setCount(o.maxAgents, 1);
    if (name == "--max-unregistered") return setCount(o.maxUnregistered, 1);
    if (name == "--max-setup-per-agent") return setCount(o.maxSetupPerAgent, 1);
    // --setup-queue is the only count that accepts 0; every other count needs at least 1.
    if (name == "--setup-queue") return setCount(o.setupQueue, 0);
    if (name == "--max-sessions") return setCount(o.maxSessions, 1);
    auto setFile = [&](std::string& field) {
        field = std::string(value);
        // An empty path, as in --tls-cert=, is refused; parsing then stops with an error, so the
        // cleared field is never used.
        return !field.empty();
    };
    if (name == "--tls-cert") return setFile(o.tlsCert);
    if (name == "--tls-key") return setFile(o.tlsKey);
    if (name == "--tls-ca") return setFile(o.tlsCa);
    if (name == "--policy") return setFile(o.policyFile);
    // Each of the 18 names in expectedValue()'s table has a branch above, so
    // parseCenterCommandLine never gets here.
    return false;
}

// Every option with what its value must be; null when name is not an option.
const char* expectedValue(std::string_view name) {
    static constexpr const char* kSeconds = "SECONDS, a number of seconds above 0 (fractions allowed, e.g. 2.5)";
    static constexpr const char* kOneOrMore = "N, a whole number of at least 1";
    static constexpr const char* kFile = "FILE, the path of a PEM file";
    static constexpr struct {
        std::string_view name;
        const char* expected;
    } kOptions[] = {
        {"--listen", "ADDRESS:PORT, an IPv4 address and a port 0..65535 (e.g. 0.0.0.0:55000; port 0: any free port)"},
        {"--allow", "CIDR, an IPv4 address with an optional prefix length /0../32 (e.g. 10.20.0.0/16)"},
        {"--relay-ports", "LOW-HIGH, ports 1..65535 with LOW below HIGH, since a session needs two relay ports "
                          "(e.g. 56000-56999)"},
        {"--echo-interval", kSeconds},
        {"--setup-timeout", kSeconds},
        {"--register-timeout", kSeconds},
        {"--list-delay", kSeconds},
        {"--log-summary", kSeconds},
        {"--max-agents", kOneOrMore},
        {"--max-unregistered", kOneOrMore},
        {"--max-setup-per-agent", kOneOrMore},
        {"--setup-queue", "N, a whole number of at least 0"},
        {"--max-sessions", kOneOrMore},
        {"--tls-cert", kFile},
        {"--tls-key", kFile},
        {"--tls-ca", kFile},
        {"--policy", "FILE, the access policy file"},
        {"--metrics", "ADDRESS:PORT, an IPv4 address and a port 0..65535 (e.g. 127.0.0.1:9465)"},
    };
    // A linear search over 18 entries, once per word.
    for (const auto& o : kOptions)
        if (o.name == name) return o.expected;
    return nullptr;
}

CenterCommandLine failure(std::string message) {
    CenterCommandLine cl;
    cl.action = CenterCommandLine::Action::Error;
    cl.error = std::move(message);
    return cl;
}

}  // namespace

CenterCommandLine parseCenterCommandLine(const std::vector<std::string>& words) {
    CenterCommandLine cl;
    bool help = false, version = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        // --help and --version only set flags, so the rest of the line is still checked: an
        // unknown option after --help is still an error.
        if (word == "--help") {
            help = true;
            continue;
        }
        if (word == "--version") {
            version = true;
            continue;
        }
        std::string_view name = word, value;
        bool inlineValue = false;
        if (std::size_t eq = word.find('='); eq != std::string_view::npos && word.starts_with("--")) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
            inlineValue = true;
        }
        const char* expected = expectedValue(name);
        if (!expected) return failure("unknown option '" + std::string(word) + "'");
        if (!inlineValue) {
            if (i + 1 >= words.size())
                return failure("option '" + std::string(name) + "' needs a value: expected " + expected);
            // The next word becomes the value even when it looks like an option: "--policy --help"
            // sets the policy path to --help.
            value = words[++i];
        }
        if (!apply(name, value, cl.options))
            return failure("bad value '" + std::string(value) + "' for option '" + std::string(name) +
                           "': expected " + expected);
    }
    const CenterOptions& o = cl.options;
    // The three TLS files must all be given or none of them. The check is skipped with --help or
    // --version, so those print even when only some TLS files are set.
    if ((o.tlsCert.empty() != o.tlsKey.empty() || o.tlsCert.empty() != o.tlsCa.empty()) && !help && !version)
        return failure("TLS needs --tls-cert, --tls-key and --tls-ca together");
    // Help wins over version when both are given; with neither, the action keeps its default.
    if (help) cl.action = CenterCommandLine::Action::Help;
    else if (version) cl.action = CenterCommandLine::Action::Version;
    return cl;
}

std::vector<std::string> centerStartLines(const CenterOptions& o) {
    std::string allowed = "agents allowed from ";
    for (const std::string& range : o.allowRanges) {
        // Comparing addresses rather than strings picks out only the first element, so equal
        // ranges each still get their separator.
        if (&range != &o.allowRanges.front()) allowed += ", ";
        allowed += range;
    }
    if (o.allowRanges.empty()) allowed += "every address (no --allow)";
    std::string relay = "relay ports: ";
    // relayPortLow is 0 only when --relay-ports was not given, since parseRelayPorts never accepts
    // port 0.
    if (o.relayPortLow == 0) {
        relay += "any free port (no --relay-ports)";
    } else {
        // Appended piece by piece: GCC 12 falsely flags a literal prepended to a temporary (-Wrestrict).
        relay += std::to_string(o.relayPortLow);
        relay += '-';
        relay += std::to_string(o.relayPortHigh);
        relay += " (";
        // Both ends count: 56000-56999 is 1000 ports.
        relay += std::to_string(o.relayPortHigh - o.relayPortLow + 1);
        relay += " ports, two per session in set-up)";
    }
    return {allowed, relay};
}

// Lists every option in expectedValue()'s table plus --help and --version. A new option needs an
// entry in that table, a branch in apply() and a line here.
std::string centerUsage() {
    return "usage: tarnwick-center [options]\n"
           "  --listen HOST:PORT          control connections (default 127.0.0.1:55000; port 0: any free port)\n"
           "  --allow CIDR                accept agents only from this range (repeatable; default: everyone)\n"
           "  --relay-ports LOW-HIGH      ports for relay listeners, at least two (default: any free port)\n"
           "  --echo-interval SECONDS     keep-alive echo interval (default 30)\n"
           "  --setup-timeout SECONDS     time a session may take to set up (default 30)\n"
           "  --register-timeout SECONDS  time for an agent's node entry (default 10)\n"
           "  --list-delay SECONDS        service lists go out once changes pause this long, at the latest\n"
           "                              after 20 times as long; while agents keep coming and going,\n"
           "                              further apart, up to 4 s (default 0.05)\n"
           "  --log-summary SECONDS       repeated log lines of one kind from one address beyond the first\n"
           "                              few are counted and summarised over this interval (default 10)\n"
           "  --max-agents N              registered agents at once (default: what the open-file limit\n"
           "                              allows, at most 20000; the first log lines say how many)\n"
           "  --max-unregistered N        connections waiting to register; the oldest makes room for a\n"
           "                              new one (default: as many as agents, as the open-file limit\n"
           "                              allows; an eighth as many refused agents may wait to close)\n"
           "  --max-setup-per-agent N     sessions in set-up per requesting agent (default 32)\n"
           "  --setup-queue N             further requests waiting per agent (default 256)\n"
           "  --max-sessions N            sessions in set-up and relaying (default: what a third of the\n"
           "                              open-file limit allows, at most 4096)\n"
           "  --tls-cert FILE             TLS on every connection: the Center's certificate (PEM) ...\n"
           "  --tls-key FILE              ... its private key (readable by its owner only) ...\n"
           "  --tls-ca FILE               ... and the CA that signs agents' certificates; agents then need\n"
           "                              a certificate whose common name is their node name\n"
           "  --policy FILE               which consumer nodes may use which services (one rule a line:\n"
           "                              CONSUMER -> PROVIDER/SERVICE, * matches any run); all else is\n"
           "                              denied. SIGHUP reads it (and the TLS files) again\n"
           "  --metrics HOST:PORT         serve metrics in the Prometheus text format over HTTP at\n"
           "                              http://HOST:PORT/metrics (default: off; keep it on loopback\n"
           "                              or behind a firewall). SIGUSR1 logs every agent and session\n"
           "  --help                      show this text\n"
           "  --version                   show the version\n";
}

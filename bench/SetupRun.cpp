// Session set-up as a local program sees it: from the start of its connect to the first
// byte echoed through the whole path, one session after another.
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Clock.h"
#include "Json.h"
#include "Net.h"
#include "Runs.h"
#include "Wire.h"

namespace bench {
namespace {

constexpr int kTimeoutSeconds = 30;

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Milliseconds to the echo, or a negative value when the session failed.
double oneSession(std::uint16_t port) {
    unsigned char message[Header::kSize + 1];
    Header header;
    header.mode = Mode::Echo;
    header.encode(message);
    message[Header::kSize] = 0x5a;

    auto start = Clock::now();
    Fd fd = net::connectLoopback(port, false);
    if (!fd.valid()) return -1;
    net::setNoDelay(fd.get());
    net::setReceiveTimeout(fd.get(), kTimeoutSeconds);
    unsigned char echo = 0;
    if (!net::writeAll(fd.get(), message, sizeof message) || !net::readAll(fd.get(), &echo, 1) || echo != 0x5a)
        return -1;
    return secondsSince(start) * 1000.0;
}

}  // namespace

int runSetup(const Options& options) {
    std::uint64_t port = options.number("port", 0);
    std::uint64_t count = options.number("count", 200);
    if (!options.conversionError().empty() || port == 0 || port > 65535 || count == 0) {
        std::fprintf(stderr, "setup: needs --port P --count N\n");
        return 2;
    }
    std::vector<double> samples;
    std::uint64_t failures = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        double ms = oneSession(static_cast<std::uint16_t>(port));
        if (ms < 0) ++failures;
        else samples.push_back(ms);
    }
    JsonLine out;
    out.add("workload", "setup").add("count", count).add("failures", failures).add("ok", failures == 0);
    out.add("median_ms", percentile(samples, 0.5)).add("p99_ms", percentile(samples, 0.99));
    out.add("max_ms", samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()));
    out.print();
    return failures == 0 ? 0 : 1;
}

}  // namespace bench

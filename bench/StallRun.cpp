// Whether one stuck session slows the others: N sessions stream from the server while
// the client reads them all. With --stalled one more session is opened first, its first
// byte read (so it flows through the whole path) and then never read again, so every
// buffer on its way fills up. The throughput of the N readers is measured over
// `seconds` after `warmup`; a relay that lets the stall spread shows it as a lower
// figure (zero when it blocks everything).
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "Clock.h"
#include "Json.h"
#include "Net.h"
#include "Pattern.h"
#include "Poller.h"
#include "Runs.h"
#include "Wire.h"

namespace bench {
namespace {

constexpr int kFirstByteTimeoutSeconds = 30;
constexpr unsigned char kGo = 'G';

struct Reader {
    Fd fd;
    std::uint32_t seed = 0;
    std::uint64_t received = 0;
    std::uint64_t mark = 0;   // `received` when the measurement began
    bool broken = false;
    bool corrupt = false;
};

// A connection with the streaming header sent; the stream starts on the go byte.
Fd openStream(std::uint16_t port, std::uint32_t seed) {
    Fd fd = net::connectLoopback(port, false);
    if (!fd.valid()) return fd;
    unsigned char header[Header::kSize];
    Header h;
    h.mode = Mode::Stream;
    h.seed = seed;
    h.encode(header);
    if (!net::writeAll(fd.get(), header, sizeof header)) return Fd();
    return fd;
}

}  // namespace

int runStall(const Options& options) {
    std::vector<std::uint16_t> ports = options.ports("ports");
    std::uint64_t count = options.number("sessions", 4);
    double seconds = options.seconds("seconds", 3);
    double warmup = options.seconds("warmup", 0.5);
    bool stalled = options.has("stalled");
    if (!options.conversionError().empty() || ports.empty() || count == 0 || seconds <= 0) {
        std::fprintf(stderr, "stall: needs --ports P,.. --sessions N --seconds S [--stalled]\n");
        return 2;
    }
    JsonLine out;
    out.add("workload", "stall").add("sessions", count).add("stalled", stalled);
    const Pattern& pattern = Pattern::instance();

    Fd stuck;
    if (stalled) {
        stuck = openStream(ports[0], 0xffff);
        unsigned char first = 0;
        net::setReceiveTimeout(stuck.get(), kFirstByteTimeoutSeconds);
        if (!stuck.valid() || !net::writeAll(stuck.get(), &kGo, 1) || !net::readAll(stuck.get(), &first, 1)) {
            out.add("ok", false).add("error", "the stalled session did not start").print();
            return 1;
        }
    }
    Poller poller;
    std::vector<std::unique_ptr<Reader>> readers;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto r = std::make_unique<Reader>();
        r->seed = static_cast<std::uint32_t>(i);
        r->fd = openStream(ports[(i + (stalled ? 1 : 0)) % ports.size()], r->seed);
        if (!r->fd.valid()) {
            out.add("ok", false).add("error", "connect failed").print();
            return 1;
        }
        readers.push_back(std::move(r));
    }
    for (auto& r : readers) {
        if (!net::writeAll(r->fd.get(), &kGo, 1)) r->broken = true;
        net::setNonBlocking(r->fd.get());
        poller.add(r->fd.get(), true, false, r.get());
    }

    std::vector<unsigned char> buffer(256u << 10);
    std::vector<epoll_event> events(64);
    auto start = Clock::now();
    bool measuring = false;
    Clock::time_point measureStart;
    while (!measuring || secondsSince(measureStart) < seconds) {
        if (!measuring && secondsSince(start) >= warmup) {
            measuring = true;
            measureStart = Clock::now();
            for (auto& r : readers) r->mark = r->received;
        }
        int n = poller.wait(events, 50);
        for (int i = 0; i < n; ++i) {
            auto& r = *static_cast<Reader*>(events[i].data.ptr);
            ssize_t got = ::recv(r.fd.get(), buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) {
                r.broken = true;
                poller.remove(r.fd.get());
                continue;
            }
            auto length = static_cast<std::size_t>(got);
            if (!pattern.matches(Pattern::origin(r.seed, false), r.received, buffer.data(), length)) r.corrupt = true;
            r.received += length;
        }
    }
    double elapsed = secondsSince(measureStart);
    double total = 0, slowest = -1;
    bool ok = true;
    for (auto& r : readers) {
        double rate = static_cast<double>(r->received - r->mark) / elapsed / (1u << 20);
        total += rate;
        slowest = slowest < 0 ? rate : std::min(slowest, rate);
        ok = ok && !r->broken && !r->corrupt;
    }
    out.add("ok", ok).add("mib_per_s", total).add("slowest_mib_per_s", slowest).add("seconds", elapsed).print();
    return ok ? 0 : 1;
}

}  // namespace bench

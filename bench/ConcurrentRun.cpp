// Many sessions at once: open them over several ports, at most `pace` in set-up per
// port (a relay that serves one set-up per port at a time must not see its listening
// queue overflow), then move `bytes` both ways on every session together and verify
// every byte at both ends. With --hold the run waits for a line on standard input after
// opening and after the transfer, so the driver can read the relays' memory at those
// points while every session is still open.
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

// 256 KiB per send or receive; scratch_ gets 16 extra bytes so the trailing status byte fits after
// a full chunk.
constexpr std::size_t kChunk = 256u << 10;

// Moves from Connecting to AwaitHello, Established, Transferring and Done, and can go to Failed
// from any of them. seed picks the pattern expected in both directions.
struct Session {
    enum class State { Connecting, AwaitHello, Established, Transferring, Done, Failed };
    Fd fd;
    std::size_t portIndex = 0;
    std::uint32_t seed = 0;
    State state = State::Connecting;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // Set when the single byte that follows the payload has arrived.
    bool statusSeen = false;
    bool corrupt = false;
};

// toOpen counts sessions not yet started on this port and inFlight counts those in set-up; refill
// keeps inFlight at most pace.
struct PortQueue {
    std::uint16_t port = 0;
    std::uint64_t toOpen = 0;
    std::uint64_t inFlight = 0;
};

class ConcurrentRun {
public:
    ConcurrentRun(std::vector<std::uint16_t> ports, std::uint64_t sessions, std::uint64_t bytes, std::uint64_t pace)
        : bytes_(bytes), pace_(pace), scratch_(kChunk + 16), events_(512) {
        for (std::size_t i = 0; i < ports.size(); ++i)
            ports_.push_back(PortQueue{ports[i], sessions / ports.size() + (i < sessions % ports.size() ? 1 : 0), 0});
        // Sessions live behind unique_ptr, so the addresses handed to the poller stay fixed as the
        // vector grows.
        sessions_.reserve(sessions);
    }

    // Starts up to pace sessions per port. Each session that settles or fails starts the next one
    // on the same port, until none are left or the timeout passes.
    void open(double timeoutSeconds) {
        auto start = Clock::now();
        for (std::size_t p = 0; p < ports_.size(); ++p) refill(p);
        while (unresolved() > 0 && secondsSince(start) < timeoutSeconds) {
            int n = poller_.wait(events_, 100);
            for (int i = 0; i < n; ++i) onOpenEvent(*static_cast<Session*>(events_[i].data.ptr), events_[i].events);
        }
        // Sessions still in set-up after the timeout fail; fail also releases their inFlight slot.
        for (auto& s : sessions_)
            if (s->state == Session::State::Connecting || s->state == Session::State::AwaitHello) fail(*s);
        openSeconds_ = secondsSince(start);
    }

    // Only Established sessions move to Transferring and watch both directions. active counts
    // those not yet Done or Failed.
    void transfer(double timeoutSeconds) {
        auto start = Clock::now();
        std::size_t active = 0;
        for (auto& s : sessions_) {
            if (s->state != Session::State::Established) continue;
            s->state = Session::State::Transferring;
            poller_.modify(s->fd.get(), true, true, s.get());
            ++active;
        }
        while (active > 0 && secondsSince(start) < timeoutSeconds) {
            int n = poller_.wait(events_, 100);
            for (int i = 0; i < n; ++i) {
                auto& s = *static_cast<Session*>(events_[i].data.ptr);
                // Skips events for sessions that already finished earlier in this batch, so active
                // is not decremented twice.
                if (s.state != Session::State::Transferring) continue;
                onTransferEvent(s, events_[i].events);
                if (s.state != Session::State::Transferring) --active;
            }
        }
        transferSeconds_ = secondsSince(start);
        // Sessions still transferring at the timeout count as failed.
        for (auto& s : sessions_)
            if (s->state == Session::State::Transferring) fail(*s);
    }

    std::uint64_t count(Session::State state) const {
        return static_cast<std::uint64_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                        [&](const auto& s) { return s->state == state; }));
    }
    std::uint64_t verified() const {
        return static_cast<std::uint64_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
            return s->state == Session::State::Done && !s->corrupt;
        }));
    }
    std::uint64_t corrupt() const {
        return static_cast<std::uint64_t>(
            std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->corrupt; }));
    }
    double openSeconds() const { return openSeconds_; }
    double transferSeconds() const { return transferSeconds_; }

private:
    std::uint64_t unresolved() const {
        std::uint64_t n = 0;
        for (const auto& p : ports_) n += p.toOpen + p.inFlight;
        return n;
    }

    // Seeds follow creation order, including sessions that fail at once. Those never take an
    // inFlight slot, so the loop moves on to the next one.
    void refill(std::size_t p) {
        PortQueue& q = ports_[p];
        while (q.toOpen > 0 && q.inFlight < pace_) {
            --q.toOpen;
            auto s = std::make_unique<Session>();
            s->portIndex = p;
            s->seed = static_cast<std::uint32_t>(sessions_.size());
            s->fd = net::connectLoopback(q.port, true);
            Session& session = *s;
            sessions_.push_back(std::move(s));
            // Registered for writability only, which reports when the non-blocking connect
            // finishes.
            if (!session.fd.valid() || !poller_.add(session.fd.get(), false, true, &session)) {
                session.state = Session::State::Failed;
                continue;
            }
            ++q.inFlight;
        }
    }

    // Leaves set-up (either way): the port may open its next session.
    void settled(Session& s) {
        --ports_[s.portIndex].inFlight;
        refill(s.portIndex);
    }

    void fail(Session& s) {
        // Only sessions still in set-up hold an inFlight slot. fail starts no replacement;
        // failAndRefill does that.
        bool inSetUp = s.state == Session::State::Connecting || s.state == Session::State::AwaitHello;
        s.state = Session::State::Failed;
        if (s.fd.valid()) poller_.remove(s.fd.get());
        s.fd.reset();
        if (inSetUp) --ports_[s.portIndex].inFlight;
    }

    void onOpenEvent(Session& s, std::uint32_t events) {
        switch (s.state) {
        case Session::State::Connecting: {
            unsigned char header[Header::kSize];
            Header h;
            h.mode = Mode::Duplex;
            h.bytes = bytes_;
            h.seed = s.seed;
            h.encode(header);
            // The header must go out whole in one send; a short send fails the session.
            if (net::connectResult(s.fd.get()) != 0 ||
                ::send(s.fd.get(), header, sizeof header, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof header)) {
                failAndRefill(s);
                return;
            }
            s.state = Session::State::AwaitHello;
            // Now waits for the one-byte hello.
            poller_.modify(s.fd.get(), true, false, &s);
            return;
        }
        case Session::State::AwaitHello: {
            unsigned char hello = 0;
            ssize_t n = ::recv(s.fd.get(), &hello, 1, 0);
            // A spurious wake-up with nothing to read leaves the session waiting.
            if (n < 0 && errno == EAGAIN) return;
            if (n != 1 || hello != kHello) {
                failAndRefill(s);
                return;
            }
            s.state = Session::State::Established;
            // No interest is set, but epoll still reports hang-ups and errors, which the default
            // branch below turns into failure.
            poller_.modify(s.fd.get(), false, false, &s);
            settled(s);
            return;
        }
        default:
            // An established session that hangs up before the transfer has failed.
            if (events & (EPOLLHUP | EPOLLERR)) fail(s);
            return;
        }
    }

    void failAndRefill(Session& s) {
        std::size_t p = s.portIndex;
        fail(s);
        refill(p);
    }

    void onTransferEvent(Session& s, std::uint32_t events) {
        const Pattern& pattern = Pattern::instance();
        // Sends as much as the socket takes; a partial send just advances sent, and the next send
        // starts from that offset.
        if ((events & EPOLLOUT) && s.sent < bytes_) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_ - s.sent, kChunk));
            ssize_t done = ::send(s.fd.get(), pattern.at(Pattern::origin(s.seed, true), s.sent), n, MSG_NOSIGNAL);
            if (done < 0 && errno != EAGAIN) return fail(s);
            if (done > 0) s.sent += static_cast<std::uint64_t>(done);
            // Once the whole payload is out, only reading is still watched.
            if (s.sent == bytes_) poller_.modify(s.fd.get(), true, false, &s);
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            ssize_t n = ::recv(s.fd.get(), scratch_.data(), scratch_.size(), 0);
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) return fail(s);
            auto length = static_cast<std::uint64_t>(n);
            // Bytes past the payload are status: with 100 payload bytes left and 101 received, 100
            // are checked against the pattern and 1 is the status byte.
            std::uint64_t payload = std::min(length, bytes_ - s.received);
            if (!pattern.matches(Pattern::origin(s.seed, false), s.received, scratch_.data(), payload)) s.corrupt = true;
            s.received += payload;
            std::uint64_t extra = length - payload;
            // More than one byte past the payload, or a second status byte, marks the session
            // corrupt.
            if (extra > 1 || (extra == 1 && s.statusSeen)) s.corrupt = true;
            if (extra >= 1) {
                s.statusSeen = true;
                if (scratch_[payload] != kVerified) s.corrupt = true;
            }
        }
        // Done needs both directions complete and the status byte seen; a corrupt session can
        // still reach Done.
        if (s.sent == bytes_ && s.received == bytes_ && s.statusSeen) {
            s.state = Session::State::Done;
            poller_.modify(s.fd.get(), false, false, &s);
        }
    }

    std::vector<PortQueue> ports_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::uint64_t bytes_;
    std::uint64_t pace_;
    Poller poller_;
    std::vector<unsigned char> scratch_;
    std::vector<epoll_event> events_;
    double openSeconds_ = 0;
    double transferSeconds_ = 0;
};

// Blocks until the driver writes a line; end of input lets the run continue.
void waitForDriver() {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return;   // the driver is gone: go on
}

}  // namespace

// Prints an "established" line after opening and a result line after the transfer. With --hold, it
// pauses after each line.
int runConcurrent(const Options& options) {
    std::vector<std::uint16_t> ports = options.ports("ports");
    std::uint64_t sessions = options.number("sessions", 1000);
    std::uint64_t bytes = options.number("bytes", 1u << 20);
    std::uint64_t pace = options.number("pace", 4);
    double openTimeout = options.seconds("open-timeout", 180);
    double transferTimeout = options.seconds("transfer-timeout", 300);
    bool hold = options.has("hold");
    if (!options.conversionError().empty() || ports.empty() || sessions == 0 || bytes == 0 || pace == 0) {
        std::fprintf(stderr, "concurrent: needs --ports P,.. --sessions N --bytes N --pace K\n");
        return 2;
    }
    ConcurrentRun run(ports, sessions, bytes, pace);
    run.open(openTimeout);
    std::uint64_t established = run.count(Session::State::Established);
    JsonLine opened;
    opened.add("event", "established").add("sessions", sessions).add("established", established);
    opened.add("open_seconds", run.openSeconds()).print();
    if (hold) waitForDriver();

    run.transfer(transferTimeout);
    std::uint64_t done = run.count(Session::State::Done);
    std::uint64_t verified = run.verified();
    JsonLine out;
    out.add("workload", "concurrent").add("sessions", sessions).add("bytes", bytes);
    out.add("established", established).add("open_failures", sessions - established);
    out.add("open_seconds", run.openSeconds()).add("transfer_seconds", run.transferSeconds());
    // transfer_failures counts established sessions that did not reach Done; corrupt sessions that
    // reached Done are not in it.
    out.add("verified", verified).add("corrupt", run.corrupt()).add("transfer_failures", established - done);
    out.add("ok", verified == sessions).print();
    if (hold) waitForDriver();
    return verified == sessions ? 0 : 1;
}

}  // namespace bench

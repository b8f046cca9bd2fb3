/*
 * Plays each scenario's client and service on loopback sockets, using polled, non-waiting sends
 * and reads. A Party holds one socket's queued output, how much of it has gone out, and an outcome
 * (bytes read, how input ended, bytes sent). step() polls once and moves data, and runUntil
 * repeats it until a condition holds, a reset occurs or the deadline passes. playClient and
 * playService queue bytes and half-close in the order each scenario needs. PartyListener accepts
 * connections on its own thread and hands each to the next role queued by expect(), with the
 * outcome delivered through a future. runDirect pairs the two sides in one process, and sameEnds
 * compares direct and relayed outcomes.
 */
#include "support/EndScenarios.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>

#include "support/BytePattern.h"

namespace ends {
namespace {

using Clock = std::chrono::steady_clock;
// A 64 KiB request is sent as 655 pieces of 100 bytes plus one of 36.
constexpr std::size_t kPiece = 100;   // what a client that keeps sending sends per chunk read

// One party's connection: polls, reads what arrives, sends what is queued, and notes how
// its input ended.
class Party {
public:
    explicit Party(int fd) : fd_(fd) {}
    ~Party() {
        if (fd_ >= 0) ::close(fd_);
    }
    Party(const Party&) = delete;
    Party& operator=(const Party&) = delete;

    // Queuing only appends; the bytes leave on send() or in step().
    void queue(const std::string& bytes) { out_ += bytes; }
    // Shuts the sending side down once everything queued has gone out.
    void halfCloseWhenSent() {
        // With nothing left unsent, the shutdown happens at once.
        halfClose_ = true;
        if (!failed()) send();
    }
    bool inputEnded() const { return outcome.end != EndKind::Open; }
    // An empty queue with no half-close requested counts as done.
    bool outputDone() const { return sent_ == out_.size() && (!halfClose_ || shut_); }
    // Reset is set both by a failing send and by a failing recv.
    bool failed() const { return outcome.end == EndKind::Reset; }

    // Waits for the socket until `until` and moves what it can; false at the deadline.
    bool step(Clock::time_point until) {
        pollfd p{fd_, 0, 0};
        // POLLIN is asked only while input is open, and POLLOUT only while bytes are unsent and
        // the connection has not failed.
        if (!inputEnded()) p.events |= POLLIN;
        if (!failed() && sent_ < out_.size()) p.events |= POLLOUT;
        // Nothing is left to wait for, so the caller's condition decides what happens next.
        if (p.events == 0) return true;
        // The remaining time is clamped at zero, so a passed deadline polls once without waiting.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (rc < 0 && errno == EINTR) return true;
        // A timeout or a poll error ends runUntil.
        if (rc <= 0) return false;
        // HUP and ERR go to receive() so that recv reports the orderly end or the reset.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) receive();
        // POLLERR goes to send() as well, where the failing send records a reset.
        if ((p.revents & (POLLOUT | POLLERR)) && !failed()) send();
        return true;
    }

    // Sends whatever is possible now and applies a pending half-close.
    void send() {
        while (sent_ < out_.size()) {
            // With MSG_NOSIGNAL, sending to a closed peer fails with EPIPE instead of raising
            // SIGPIPE, and that failure is recorded as a reset.
            ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            outcome.end = EndKind::Reset;   // the peer is gone: nothing more can pass
            return;
        }
        // The shutdown waits until every queued byte has been accepted by the socket.
        if (halfClose_ && !shut_) {
            ::shutdown(fd_, SHUT_WR);
            shut_ = true;
        }
    }

    // SO_LINGER on with a zero timeout makes close discard unsent data and send a reset, so the
    // peer sees Reset rather than Orderly.
    void reset() {
        ::linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }

    PartyOutcome result() {
        // sent counts the bytes the socket accepted; sameEnds compares it with what the service
        // read.
        outcome.sent = sent_;
        return outcome;
    }

    PartyOutcome outcome;

private:
    void receive() {
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            outcome.received.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            outcome.end = EndKind::Orderly;
        } else if (errno != EAGAIN && errno != EINTR) {
            outcome.end = EndKind::Reset;
        }
    }

    int fd_;
    std::string out_;
    std::size_t sent_ = 0;
    bool halfClose_ = false;
    bool shut_ = false;
};

// Steps until done() holds, the party failed or the deadline passed.
template <class Done>
void runUntil(Party& party, Clock::time_point until, Done done) {
    while (!done() && !party.failed() && party.step(until)) {
    }
}

// Both sides and sameEnds derive the answer (pattern argument 2) and the request (argument 1) the
// same way, so they can be compared byte for byte.
std::string answerOf(const EndScenario& s) { return pattern(s.serviceBytes, 2); }
std::string requestOf(const EndScenario& s) { return pattern(s.clientBytes, 1); }

bool isPrefix(const std::string& part, const std::string& whole) {
    // An empty part is a prefix of anything.
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::string describe(const PartyOutcome& o) {
    // For example: "1000 bytes, an orderly end".
    return std::to_string(o.received.size()) + " bytes, " + toString(o.end) + " end";
}

}  // namespace

const char* toString(EndKind end) {
    switch (end) {
    case EndKind::Open: return "no";
    case EndKind::Orderly: return "an orderly";
    case EndKind::Reset: return "a reset";
    }
    // This is reached only with a value outside the enumeration.
    return "?";
}

const std::vector<EndScenario>& endScenarios() {
    constexpr std::size_t MiB = 1024 * 1024;
    // The table is built once, on first use, and shared by every path that runs it.
    static const std::vector<EndScenario> table = {
        {"client half-closes after 5 bytes, service answers after the end", ClientAct::SendThenHalfClose, 5,
         ServiceAct::AnswerAfterEnd, 1000},
        {"client half-closes after 8 MiB, service answers after the end", ClientAct::SendThenHalfClose, 8 * MiB,
         ServiceAct::AnswerAfterEnd, 1000},
        {"echo of 50 bytes after the client half-closed", ClientAct::SendThenHalfClose, 50, ServiceAct::Echo, 0},
        {"echo of 2 MiB after the client half-closed", ClientAct::SendThenHalfClose, 2 * MiB, ServiceAct::Echo, 0},
        {"service half-closes after a 4 MiB answer while the client keeps sending", ClientAct::SendWhileReading,
         64 * 1024, ServiceAct::AnswerThenHalfClose, 4 * MiB},
        {"service resets after 1 MiB", ClientAct::SendThenWait, 5, ServiceAct::ResetAfterAnswer, 1 * MiB},
        {"client half-closes, service closes without answering", ClientAct::SendThenHalfClose, 5,
         ServiceAct::CloseWithoutAnswer, 0},
    };
    return table;
}

PartyOutcome playClient(const EndScenario& s, int fd, std::chrono::milliseconds deadline) {
    // A failed connect (-1) gives an empty outcome: nothing read, no end and nothing sent.
    if (fd < 0) return {};
    const auto until = Clock::now() + deadline;
    Party party(fd);
    switch (s.client) {
    case ClientAct::SendThenHalfClose:
        party.queue(requestOf(s));
        party.halfCloseWhenSent();
        runUntil(party, until, [&] { return party.inputEnded() && party.outputDone(); });
        break;
    case ClientAct::SendThenWait:
        party.queue(requestOf(s));
        // This act does not half-close yet; that happens after the loop, once its input has ended.
        party.send();
        runUntil(party, until, [&] { return party.inputEnded(); });
        break;
    case ClientAct::SendWhileReading: {
        const std::string request = requestOf(s);
        std::size_t queued = 0, seen = 0;
        // Each check that finds more bytes received than last time queues one more piece, however
        // many reads happened in between. How much is sent in total therefore depends on how the
        // answer arrives in chunks.
        runUntil(party, until, [&] {
            // One piece per chunk read, until the request is used up.
            if (party.outcome.received.size() > seen && queued < request.size()) {
                seen = party.outcome.received.size();
                std::size_t n = std::min(kPiece, request.size() - queued);
                party.queue(request.substr(queued, n));
                queued += n;
                party.send();
            }
            // After the service's half-close, the client shuts its own side once its queued pieces
            // are out.
            if (party.inputEnded()) party.halfCloseWhenSent();
            return party.inputEnded() && party.outputDone();
        });
        break;
    }
    }
    // This is where SendThenWait half-closes. For the other acts, whose half-close is already
    // requested, it only retries the send. The Party destructor then closes the socket.
    if (!party.failed() && party.inputEnded()) party.halfCloseWhenSent();
    return party.result();
}

PartyOutcome playService(const EndScenario& s, int fd, std::chrono::milliseconds deadline) {
    if (fd < 0) return {};
    const auto until = Clock::now() + deadline;
    Party party(fd);
    // The helper half-closes after everything queued, then waits until that has gone out.
    auto finish = [&] {
        party.halfCloseWhenSent();
        runUntil(party, until, [&] { return party.outputDone(); });
    };
    switch (s.service) {
    case ServiceAct::AnswerAfterEnd:
        runUntil(party, until, [&] { return party.inputEnded(); });
        if (party.failed()) break;
        party.queue(answerOf(s));
        finish();
        break;
    case ServiceAct::Echo: {
        std::size_t echoed = 0;
        runUntil(party, until, [&] {
            // Only bytes received since the last check are queued. With received at 150 and echoed
            // at 100, bytes 100 to 149 go out.
            party.queue(party.outcome.received.substr(echoed));
            echoed = party.outcome.received.size();
            party.send();
            return party.inputEnded();
        });
        // After a reset there is nothing left to half-close.
        if (!party.failed()) finish();
        break;
    }
    case ServiceAct::AnswerThenHalfClose:
        party.queue(answerOf(s));
        party.halfCloseWhenSent();
        runUntil(party, until, [&] { return party.inputEnded() && party.outputDone(); });
        break;
    case ServiceAct::ResetAfterAnswer:
        // It answers the client's request: a service that resets before the relay has even
        // finished connecting to it fails the session's set-up instead, which is another case.
        runUntil(party, until, [&] { return party.outcome.received.size() >= s.clientBytes || party.inputEnded(); });
        // The answer is sent only once the whole request is in or the input has ended. The reset
        // follows as soon as the socket has accepted every byte, so the client may read only a
        // prefix before seeing the reset.
        party.queue(answerOf(s));
        party.send();
        runUntil(party, until, [&] { return party.outputDone(); });
        party.reset();
        break;
    case ServiceAct::CloseWithoutAnswer:
        // The service sends nothing; the Party destructor closes the socket on return.
        runUntil(party, until, [&] { return party.inputEnded(); });
        break;
    }
    // After reset() fd_ is -1, so the destructor does not close the socket again.
    return party.result();
}

int connectLoopback(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Roles wait in a queue in the order expect() was called, and accepted connections take them in
// that order. The mutex guards the queue between expect() and the serve thread, and the eventfd
// wakes serve() to stop it.
struct PartyListener::Shared {
    std::mutex mutex;
    std::deque<std::pair<std::function<PartyOutcome(int)>, std::promise<PartyOutcome>>> roles;
    int wakeFd = -1;
};

PartyListener::PartyListener() : shared_(std::make_shared<Shared>()) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Binding port 0 lets the system choose; getsockname reads the port back. If any step fails,
    // port_ stays 0.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listenFd_, 64) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port_ = ntohs(sa.sin_port);
    shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

PartyListener::~PartyListener() {
    std::uint64_t one = 1;
    // Writing to the eventfd makes it readable, so serve() returns and the join completes before
    // the descriptors close.
    if (::write(shared_->wakeFd, &one, sizeof one) < 0) {
    }
    thread_.join();
    ::close(shared_->wakeFd);
    ::close(listenFd_);
}

std::future<PartyOutcome> PartyListener::expect(std::function<PartyOutcome(int fd)> role) {
    std::promise<PartyOutcome> promise;
    std::future<PartyOutcome> future = promise.get_future();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->roles.emplace_back(std::move(role), std::move(promise));
    return future;
}

void PartyListener::serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {shared_->wakeFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request takes precedence over a waiting connection.
        if (p[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::function<PartyOutcome(int)> role;
        std::promise<PartyOutcome> promise;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->roles.empty()) {
                ::close(fd);   // nobody expected it
                continue;
            }
            role = std::move(shared_->roles.front().first);
            promise = std::move(shared_->roles.front().second);
            shared_->roles.pop_front();
        }
        // The role runs on the listener thread, so connections are served one at a time and a
        // later one waits in the backlog until this role returns.
        promise.set_value(role(fd));
    }
}

::testing::AssertionResult sameEnds(const EndScenario& s, const Outcomes& direct, const Outcomes& relayed) {
    auto fail = [&](const char* party, const PartyOutcome& d, const PartyOutcome& r) {
        return ::testing::AssertionFailure() << s.name << ": the " << party << " got " << describe(r)
                                             << " through the relay, " << describe(d) << " directly";
    };
    // In the reset case, on both paths, the client must end with a reset after reading a prefix of
    // the answer; for example, 300 KiB of a 1 MiB answer passes. The service side is not compared.
    if (s.service == ServiceAct::ResetAfterAnswer) {
        const std::string answer = answerOf(s);
        for (const Outcomes* o : {&direct, &relayed})
            if (o->client.end != EndKind::Reset || !isPrefix(o->client.received, answer))
                return fail("client", direct.client, relayed.client);
        return ::testing::AssertionSuccess();
    }
    // Otherwise the client must read the same bytes and see the same kind of end.
    if (relayed.client.end != direct.client.end || relayed.client.received != direct.client.received)
        return fail("client", direct.client, relayed.client);
    // How much a client that keeps sending sends depends on how its input arrives in
    // chunks; the service must read exactly what its own client sent.
    const std::string request = requestOf(s);
    // The service must read exactly what its own client's socket accepted, and that must be a
    // prefix of the request, because a client that keeps sending may not send all of it.
    for (const Outcomes* o : {&direct, &relayed})
        if (o->service.received.size() != o->client.sent || !isPrefix(o->service.received, request))
            return fail("service", direct.service, relayed.service);
    if (relayed.service.end != direct.service.end) return fail("service", direct.service, relayed.service);
    return ::testing::AssertionSuccess();
}

PartyOutcome outcomeOf(std::future<PartyOutcome>& party, std::chrono::milliseconds deadline) {
    // An empty outcome comes back while the party may still be running.
    if (party.wait_for(deadline) != std::future_status::ready) return {};
    return party.get();
}

Outcomes runDirect(const EndScenario& s, std::chrono::milliseconds deadline) {
    PartyListener service;
    // The role is queued before connecting, so it is waiting when the connection is accepted. The
    // listener's destructor joins the thread, which finishes the role first, so the references the
    // role holds stay valid.
    auto served = service.expect([&](int fd) { return playService(s, fd, deadline); });
    Outcomes o;
    o.client = playClient(s, connectLoopback(service.port()), deadline);
    o.service = outcomeOf(served, deadline);
    return o;
}

}  // namespace ends

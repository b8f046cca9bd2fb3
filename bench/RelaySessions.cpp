/*
 * Drives relayed sessions on behalf of fake agents. add queues session requests per consumer, and
 * refill sends ConnectRequests while fewer than the in-flight limit are pending; each
 * TransferStart settles one request and refills. SessionAssign creates the consumer's reading
 * RelayEnd, ASideRequest creates the provider's writing one, and BSideRequest starts that writer.
 * Each RelayEnd connects without blocking, and its callback sends the matching report through the
 * agent once connected.
 */
#include "RelaySessions.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "control/ControlMessages.h"

namespace bench {
namespace {

std::array<std::uint8_t, 64 * 1024> g_payload{};
// All readers share this buffer, because received bytes are only counted, never kept.
std::array<std::uint8_t, 256 * 1024> g_sink;

void sendReport(FakeAgent& agent, std::size_t (*build)(std::uint8_t*, const control::ReportMsg&),
                std::int32_t sessionID) {
    std::array<std::uint8_t, 64> buf;
    // build writes the report into the stack buffer and returns its length.
    agent.send(buf.data(), build(buf.data(), {sessionID, 1}));
}

}  // namespace

// ---- RelayEnd ---------------------------------------------------------------------------

bool RelayEnd::connect(std::uint16_t port, std::function<void()> onConnected) {
    onConnected_ = std::move(onConnected);
    fd_ = net::connectLoopback(port, true);
    // At first only write interest is set, since a non-blocking connect signals completion as
    // writability.
    return fd_.valid() && poller_.add(fd_.get(), false, true, static_cast<Polled*>(this));
}

void RelayEnd::startWriting() {
    if (fd_.valid()) poller_.modify(fd_.get(), true, true, static_cast<Polled*>(this));
}

void RelayEnd::close() {
    poller_.remove(fd_.get());
    fd_.reset();
}

void RelayEnd::onEvents(std::uint32_t events) {
    if (!connected_) {
        // A failed connect closes the end, and onConnected never runs, so no report is sent.
        if (net::connectResult(fd_.get()) != 0) return close();
        connected_ = true;
        // Both ends read (the writer only to notice the end); only a started writer writes.
        poller_.modify(fd_.get(), true, false, static_cast<Polled*>(this));
        return onConnected_();
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // Hang-up and error events land here as well, so recv returns 0 or an error and the end
        // closes; EAGAIN leaves it open.
        ssize_t n = ::recv(fd_.get(), g_sink.data(), g_sink.size(), 0);
        if (n > 0 && role_ == Role::Reader) bytesRead_ += static_cast<std::uint64_t>(n);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return close();
    }
    if ((events & EPOLLOUT) && role_ == Role::Writer) {
        // Each writable event offers the whole 64 KiB buffer, and a partial send is accepted.
        ssize_t n = ::send(fd_.get(), g_payload.data(), g_payload.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) return close();
    }
}

// ---- RelaySessions ----------------------------------------------------------------------

void RelaySessions::add(FakeAgent& consumer, FakeAgent& provider, const std::u16string& service, std::size_t count) {
    // operator[] creates the queue on first use; a later add for the same consumer adds to toOpen
    // and replaces the provider and the service.
    Queue& q = queues_[&consumer];
    q.provider = &provider;
    q.service = service;
    q.toOpen += count;
    refill(consumer);
}

void RelaySessions::refill(FakeAgent& consumer) {
    Queue& q = queues_[&consumer];
    // Example: with a limit of 4 and 10 to open, four requests go out now, and each TransferStart
    // frees a slot for one more.
    while (q.toOpen > 0 && q.inFlight < inFlightPerConsumer_) {
        --q.toOpen;
        ++q.inFlight;
        // Request IDs come from one counter, so a reply is found by reqID alone, whatever the
        // consumer.
        std::int32_t reqID = nextReqID_++;
        requests_[reqID].consumer = &consumer;
        std::array<std::uint8_t, 256> buf;
        consumer.send(buf.data(),
                      control::buildConnectRequest(buf.data(), {consumer.name(), reqID, q.provider->name(), q.service}));
    }
}

void RelaySessions::settled(FakeAgent& consumer) {
    --queues_[&consumer].inFlight;
    refill(consumer);
}

std::size_t RelaySessions::broken() const {
    std::size_t n = 0;
    for (const auto& [id, r] : requests_)
        if (r.established && !r.end->open()) ++n;
    return n;
}

void RelaySessions::onSessionFrame(FakeAgent& agent, std::int32_t type, const std::uint8_t* frame, std::size_t length) {
    switch (type) {
    case control::SessionAssign: {   // to the consumer: connect the relay connection, report it
        control::SessionAssignMsg m = control::readSessionAssign(frame, length);
        auto it = requests_.find(m.reqID);
        // An unknown reqID or a repeated assignment is ignored, so a request never gets a second
        // end.
        if (it == requests_.end() || it->second.end) return;
        it->second.sessionID = m.sessionID;
        it->second.end = std::make_unique<RelayEnd>(poller_, RelayEnd::Role::Reader, bytesRead_);
        std::int32_t sessionID = m.sessionID;
        // The callback holds a reference to the agent, so the agent must outlive this connect.
        it->second.end->connect(static_cast<std::uint16_t>(m.relayPort),
                                [&agent, sessionID] { sendReport(agent, control::buildRelayConnectReport, sessionID); });
        return;
    }
    case control::TransferStart: {
        control::TransferStartMsg m = control::readTransferStart(frame, length);
        auto it = requests_.find(m.reqID);
        // Once a request is established, further TransferStarts for it change no counts and free
        // no slot.
        if (it == requests_.end() || it->second.established) return;
        if (m.result == 1) {
            it->second.established = true;
            ++established_;
        } else {
            ++refused_;
        }
        return settled(agent);
    }
    case control::ASideRequest: {   // to the provider: connect the A-side, report it
        control::ASideRequestMsg m = control::readASideRequest(frame, length);
        // Writer ends never add to their counter, so unused_ only serves the reference the
        // constructor needs.
        auto end = std::make_unique<RelayEnd>(poller_, RelayEnd::Role::Writer, unused_);
        std::int32_t sessionID = m.sessionID;
        end->connect(static_cast<std::uint16_t>(m.relayPort),
                     [&agent, sessionID] { sendReport(agent, control::buildASideConnectReport, sessionID); });
        providerEnds_[sessionID] = std::move(end);
        return;
    }
    case control::BSideRequest: {   // the "local service" is the provider itself: it writes
        control::BSideRequestMsg m = control::readBSideRequest(frame, length);
        auto it = providerEnds_.find(m.sessionID);
        // An unknown session ID gets no report and starts no writer.
        if (it == providerEnds_.end()) return;
        sendReport(agent, control::buildBSideConnectReport, m.sessionID);
        it->second->startWriting();
        return;
    }
    default:
        // Other frame types pass through unhandled.
        return;
    }
}

}  // namespace bench

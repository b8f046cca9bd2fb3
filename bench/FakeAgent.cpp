/*
 * A FakeAgent is a non-blocking control client driven by a shared Poller. start connects, and the
 * first writable event queues the registration request ahead of anything already queued. Received
 * bytes are cut into frames, and onFrame handles each by type, answering through out_, which flush
 * drains as far as the socket allows. A ServiceList is reduced to its entry count, a hash, and
 * whether the agent's own name appears in it. Every byte, frame and list is added to the shared
 * Traffic, and session frames go to the owner when one was given.
 */
#include "FakeAgent.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "control/ControlMessages.h"

namespace bench {
namespace {

// Used only to tell whether a received list differs from the previous one.
std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

FakeAgent::FakeAgent(Poller& poller, Traffic& traffic, std::u16string name, std::vector<std::u16string> services,
                     FakeAgentOwner* owner)
    : poller_(poller), traffic_(traffic), name_(std::move(name)), services_(std::move(services)), owner_(owner) {
    // Name as UTF-16 little-endian, at most 31 code units; a longer name is cut.
    for (std::size_t i = 0; i < name_.size() && i < 31; ++i) {
        nameField_[2 * i] = static_cast<std::uint8_t>(name_[i]);
        nameField_[2 * i + 1] = static_cast<std::uint8_t>(name_[i] >> 8);
    }
}

bool FakeAgent::start(std::uint16_t port) {
    // A reconnect starts with no list, so listComplete must be earned again.
    in_.clear();
    out_.clear();
    listEntries_ = 0;
    listHash_ = 0;
    listHasSelf_ = false;
    fd_ = net::connectLoopback(port, true);
    if (!fd_.valid()) {
        state_ = State::Dropped;
        return false;
    }
    net::setNoDelay(fd_.get());
    state_ = State::Connecting;
    wantWrite_ = true;
    return poller_.add(fd_.get(), true, true, static_cast<Polled*>(this));
}

void FakeAgent::drop() {
    if (!fd_.valid()) return;
    // Linger on with a zero timeout makes close send a reset instead of a normal shutdown.
    linger l{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // A deliberate drop ends in Idle, which keeps it apart from Dropped, the state for failed
    // links.
    closeAs(State::Idle);
}

void FakeAgent::closeAs(State state) {
    poller_.remove(fd_.get());
    fd_.reset();
    state_ = state;
}

void FakeAgent::send(const std::uint8_t* frame, std::size_t length) {
    if (!fd_.valid()) return;
    out_.insert(out_.end(), frame, frame + length);
    // While connecting, frames only queue; the first writable event sends them after the
    // registration.
    if (state_ != State::Connecting) flush();
}

void FakeAgent::flush() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        ssize_t n = ::send(fd_.get(), out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN keeps the unsent rest for the next writable event; any other failure, or a
        // zero-byte send, drops the link.
        if (n < 0 && errno == EAGAIN) break;
        return closeAs(State::Dropped);
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    bool want = !out_.empty();
    // Write interest is turned on or off only when it changes.
    if (want != wantWrite_) {
        wantWrite_ = want;
        poller_.modify(fd_.get(), true, want, static_cast<Polled*>(this));
    }
}

void FakeAgent::onEvents(std::uint32_t events) {
    if (state_ == State::Connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        if (net::connectResult(fd_.get()) != 0) return closeAs(State::Dropped);
        state_ = State::Registering;
        std::array<std::uint8_t, 1024> buf;
        std::size_t n = control::buildNodeEntryRequest(buf.data(), {name_, services_});
        // Placed at the front, so the registration precedes anything queued while connecting.
        out_.insert(out_.begin(), buf.data(), buf.data() + n);
    }
    if (events & EPOLLOUT) flush();
    if (!fd_.valid() || !(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    // One buffer is shared by every FakeAgent; its contents are used only within this call.
    static std::array<std::uint8_t, 256 * 1024> scratch;
    ssize_t n = ::recv(fd_.get(), scratch.data(), scratch.size(), 0);
    if (n < 0 && errno == EAGAIN) return;
    // A close after refusal keeps Refused, so the run can tell refused agents from dropped ones.
    if (n <= 0) return closeAs(state_ == State::Refused ? State::Refused : State::Dropped);
    traffic_.bytes += static_cast<std::uint64_t>(n);
    // Frames whole in the scratch buffer are handled there; only a tail is kept.
    const std::uint8_t* p = scratch.data();
    std::size_t have = static_cast<std::size_t>(n);
    // With a partial frame left over, the new bytes are appended and parsing runs over in_.
    if (!in_.empty()) {
        in_.insert(in_.end(), p, p + have);
        p = in_.data();
        have = in_.size();
    }
    std::size_t at = 0;
    // At least 20 bytes are needed before frameLength is read.
    while (have - at >= 20) {
        std::uint32_t length = frame::frameLength(p + at);
        if (!control::isValidFrameLength(length)) return closeAs(State::Dropped);
        if (have - at < length) break;
        onFrame(p + at, length);
        // Handling a frame may close the link (a failed reply), so parsing stops.
        if (!fd_.valid()) return;
        at += length;
    }
    // Only the unparsed tail is copied out of the shared scratch buffer.
    if (p == scratch.data()) {
        in_.assign(p + at, p + have);
    } else {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void FakeAgent::onFrame(const std::uint8_t* frame, std::size_t length) {
    ++traffic_.frames;
    std::int32_t type = frame::messageType(frame);
    switch (type) {
    case control::NodeEntryResult:
        // A result of 1 registers; any other value is a refusal.
        state_ = control::readNodeEntryResult(frame, length).result == 1 ? State::Registered : State::Refused;
        return;
    case control::ServiceList:
        return onList(frame, length);
    case control::ServiceListChanged: {
        std::array<std::uint8_t, 20> buf;
        // A change notice is answered by requesting the full list.
        return send(buf.data(), control::buildServiceListRequest(buf.data()));
    }
    case control::EchoRequest: {
        std::vector<std::uint8_t> reply(frame, frame + length);
        control::turnIntoEchoReply(reply.data());
        return send(reply.data(), reply.size());
    }
    case control::TransferStart:
    case control::SessionAssign:
    case control::ASideRequest:
    case control::BSideRequest:
        if (owner_) owner_->onSessionFrame(*this, type, frame, length);
        return;
    default:
        return;
    }
}

void FakeAgent::onList(const std::uint8_t* frame, std::size_t length) {
    ++traffic_.lists;
    std::int32_t count = frame::readI32(frame + 20);
    // Entries are bounded by both the count field and the room in the frame: a count of 10 with
    // room for 4 gives 4, and a negative count gives 0.
    std::size_t entries = std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count),
                                                length > 24 ? (length - 24) / control::kServiceEntryBytes : 0);
    std::size_t bytes = entries * control::kServiceEntryBytes;
    std::uint64_t hash = fnv1a(frame + 24, bytes);
    // An identical list leaves listChanged_ untouched.
    if (entries == listEntries_ && hash == listHash_) return;
    listEntries_ = entries;
    listHash_ = hash;
    listChanged_ = Clock::now();
    listHasSelf_ = false;
    // Compares the first sizeof nameField_ bytes of each entry with the agent's own name field.
    for (std::size_t i = 0; i < entries && !listHasSelf_; ++i)
        listHasSelf_ = std::memcmp(frame + 24 + control::kServiceEntryBytes * i, nameField_, sizeof nameField_) == 0;
}

}  // namespace bench

#include "center/AgentLink.h"

#include <array>

#include "center/CenterLog.h"
#include "center/LogLimiter.h"

AgentLink::AgentLink(AgentId id, AgentLinkOwner& owner, AgentTimings timings)
    : id_(id), owner_(owner), timings_(timings), socket_(*this) {}

AgentLink::~AgentLink() = default;

void AgentLink::start() {
    socket_.GetPeerName(address_, port_);
    connectedSince_ = std::chrono::system_clock::now();
    // Control frames are small and answered one by one; they go out without delay.
    socket_.SetNoDelay();
    // What an agent has not read stays within its budget in the kernel too: an autotuned
    // send buffer would hold up to 4 MB per connection.
    int sendBuffer = kSendBufferBytes;
    socket_.SetSockOpt(sockopt::SendBuffer, &sendBuffer, sizeof sendBuffer);
    deadline_.start(timings_.registerTimeoutMs, false, [this] { end("no node entry in time"); });
}

std::string AgentLink::describe() const {
    if (!nodeName_.empty()) return "agent " + centerlog::quote(nodeName_) + " (" + address_ + ")";
    return "agent " + address_ + ":" + std::to_string(port_);
}

void AgentLink::accept(std::u16string nodeName, std::vector<std::u16string> services) {
    nodeName_ = std::move(nodeName);
    services_ = std::move(services);
    state_ = State::Registered;
    deadline_.cancel();
    std::array<std::uint8_t, frame::kMaxFrame> buf;
    send(buf.data(), control::buildNodeEntryResult(buf.data(), {1}));
    echo_.start(timings_.echoIntervalMs, true, [this] { onEchoTick(); });
}

void AgentLink::refuse() {
    state_ = State::Refused;
    std::array<std::uint8_t, frame::kMaxFrame> buf;
    send(buf.data(), control::buildNodeEntryResult(buf.data(), {0}));
    // The agent reads the refusal and closes; one that stays is closed after a grace period.
    deadline_.start(timings_.registerTimeoutMs, false, [this] { end("refused agent did not close in time"); });
}

void AgentLink::send(const std::uint8_t* frame, std::size_t length) {
    if (state_ == State::Closed) return;
    if (!socket_.sendFrame(frame, length)) endLater("cannot take more frames (not reading or failed)");
}

void AgentLink::close() {
    state_ = State::Closed;
    deadline_.cancel();
    echo_.cancel();
    socket_.Close();
}

void AgentLink::onFrame(const std::uint8_t* frame, std::size_t length) {
    auto header = control::readHeader(frame, length);
    switch (state_) {
    case State::AwaitingEntry:
        if (header->type != control::NodeEntryRequest)
            return end("first frame is of type " + std::to_string(header->type) + ", not a node entry");
        deadline_.cancel();
        return owner_.onNodeEntry(*this, control::readNodeEntryRequest(frame, length));
    case State::Registered:
        if (header->type == control::EchoReply) {
            echoesUnanswered_ = 0;
            return;
        }
        return owner_.onAgentFrame(*this, *header, frame, length);
    case State::Refused:   // waits for the agent to close; reads and ignores what it sends
    case State::Closed:
        return;
    }
}

void AgentLink::onBadFrameLength(std::uint32_t length) {
    end("frame length " + std::to_string(length) + " outside 20.." + std::to_string(frame::kMaxFrame));
}

void AgentLink::onSocketClosed(int code) {
    if (code == sockerr::TlsNotTls)
        return endWithLine("plain connection refused",
                           "plain connection from " + address_ + " refused: this Center requires TLS");
    if (code > sockerr::TlsNotTls && code <= sockerr::TlsClosed)
        return endWithLine("TLS connection refused: " + socket_.TlsFailure(),
                           "TLS connection from " + address_ + ":" + std::to_string(port_) +
                               " refused: " + socket_.TlsFailure());
    end(code == 0 ? "closed the connection" : "connection failed: " + sockerr::describe(code));
}

void AgentLink::onEchoTick() {
    if (echoesUnanswered_ >= kEchoMissesAllowed)
        return end("answered no echo request for " + std::to_string(kEchoMissesAllowed) + " intervals");
    ++echoesUnanswered_;
    std::array<std::uint8_t, 8> body{};
    std::uint32_t n = ++echoCounter_;
    for (std::size_t i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::array<std::uint8_t, frame::kMaxFrame> buf;
    send(buf.data(), control::buildEchoRequest(buf.data(), body));
}

void AgentLink::end(const std::string& why) {
    endWithLine("disconnected: " + why, describe() + " disconnected: " + why);
}

void AgentLink::endWithLine(std::string_view kind, const std::string& line) {
    if (state_ == State::Closed) return;
    // A registered agent's departure is an event worth every line; what is left of a
    // connection that never registered is mostly what a stranger causes at will.
    centerlog::repeated(kind, address_, line, nodeName_.empty() ? LogLimiter::kFirstLines : LogLimiter::kAgentLines);
    close();
    owner_.onAgentGone(*this);
}

void AgentLink::endLater(const std::string& why) {
    if (!endLater_.active()) endLater_.start(0, false, [this, why] { end(why); });
}

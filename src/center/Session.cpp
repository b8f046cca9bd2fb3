/*
 * Drives one session's set-up, from the consumer's request to an established pair of relay
 * connections or a failure. begin opens one relay listener per side, sends the provider an A-side
 * request and the consumer a session assignment, each naming its own listener's port, and arms a
 * set-up timeout. Agents' reports and connections arriving at the listeners set flags. advance
 * sends the B-side request once the provider's relay connection and A-side report are in. It
 * declares the session established once the B-side report, the consumer's relay connection and its
 * relay report are all in. over_ turns fail into a no-op once the session has ended either way.
 */
#include "center/Session.h"

#include <array>

#include "center/CenterLog.h"
#include "center/LogLimiter.h"
#include "control/ControlMessages.h"
#include "platform/Text.h"

Session::Session(std::int32_t id, SessionRequest request, AgentLink& consumer, AgentLink& provider,
                 SessionHost& host)
    : id_(id),
      request_(std::move(request)),
      provider_(provider.id()),
      consumerName_(consumer.nodeName()),
      providerName_(provider.nodeName()),
      host_(host),
      label_("session " + std::to_string(id)),
      consumerListener_(*this, consumer.address(), text::toUtf8(consumer.nodeName()), label_ + " consumer"),
      providerListener_(*this, provider.address(), text::toUtf8(provider.nodeName()), label_ + " provider") {}

Session::~Session() { close(); }

bool Session::begin(RelayPorts& ports, const std::string& bindAddress, int timeoutMs) {
    if (!consumerListener_.open(ports, bindAddress)) return false;
    if (!providerListener_.open(ports, bindAddress)) {
        // The error is saved and restored so that the caller reads the provider listener's reason,
        // not what closing the consumer listener leaves behind.
        int err = CAsyncSocket::GetLastError();
        consumerListener_.close();
        CAsyncSocket::SetLastError(err);
        return false;
    }
    centerlog::line(label_ + " started: " + centerlog::quote(consumerName_) + " requests " +
                    centerlog::quote(request_.serviceName) + " of " + centerlog::quote(providerName_) +
                    " (request " + std::to_string(request_.reqID) + ", relay ports " +
                    std::to_string(consumerListener_.port()) + "/" + std::to_string(providerListener_.port()) + ")");
    std::array<std::uint8_t, frame::kMaxFrame> buf;
    // The provider is given the provider listener's port and the consumer, below, the consumer
    // listener's port, so each agent connects to the listener that accepts only it.
    control::ASideRequestMsg aside{id_, request_.serviceName, static_cast<std::int32_t>(providerListener_.port()),
                                   consumerName_};
    sendTo(provider_, buf.data(), control::buildASideRequest(buf.data(), aside));
    control::SessionAssignMsg assign{request_.reqID, id_, request_.offerNode, request_.serviceName,
                                     static_cast<std::int32_t>(consumerListener_.port())};
    sendTo(request_.consumer, buf.data(), control::buildSessionAssign(buf.data(), assign));
    startedAt_ = std::chrono::steady_clock::now();
    // The timeout covers the whole set-up. advance cancels it on success, and fail ignores it once
    // over_ is set.
    timeout_.start(timeoutMs, false, [this] { fail(SessionFailure::TimedOut, "set-up timed out"); });
    return true;
}

void Session::onReport(const AgentLink& from, std::int32_t type, std::int32_t result) {
    // The relay-connection report must come from the consumer, and A-side and B-side reports from
    // the provider. Reports from any other agent are logged, limited per address, and ignored.
    const char* what = type == control::ASideConnectReport   ? "A-side"
                       : type == control::BSideConnectReport ? "B-side"
                                                              : "relay connection";
    AgentId expected = type == control::RelayConnectReport ? request_.consumer : provider_;
    if (from.id() != expected) {
        centerlog::repeated(std::string("report from outside the session: ") + what, from.address(),
                            label_ + ": " + what + " report from an agent not in the session ignored");
        return;
    }
    // Any result other than 1 fails the session. The report type picks the failure kind and which
    // party is named.
    if (result != 1) {
        // The report says only that it failed; the agent's own log names the address and
        // the system's reason.
        if (type == control::ASideConnectReport)
            return fail(SessionFailure::ProviderRelay, party(true) + " could not make its relay connection");
        if (type == control::BSideConnectReport)
            return fail(SessionFailure::ProviderService, party(true) + " could not connect to its service " +
                                                             centerlog::quote(request_.serviceName));
        return fail(SessionFailure::ConsumerRelay, party(false) + " could not make its relay connection");
    }
    if (type == control::ASideConnectReport) {
        aSideReported_ = true;
    } else if (type == control::RelayConnectReport) {
        relayReported_ = true;
    } else if (bSideRequested_) {
        bSideReported_ = true;
    } else {
        centerlog::repeated("B-side report before the request", from.address(),
                            label_ + ": B-side report before the B-side request ignored");
        return;
    }
    advance();
}

void Session::onAgentGone(AgentId id) {
    // Only the session's two agents matter; any other agent leaving is ignored.
    if (id == request_.consumer) fail(SessionFailure::AgentGone, party(false) + " gone");
    else if (id == provider_) fail(SessionFailure::AgentGone, party(true) + " gone");
}

void Session::close() {
    // over_ makes later fail calls do nothing. Resetting the ends destroys them, which closes the
    // relay connections.
    over_ = true;
    timeout_.cancel();
    consumerListener_.close();
    providerListener_.close();
    consumerEnd_.reset();
    providerEnd_.reset();
}

void Session::onRelayConnected(RelayListener& listener, std::unique_ptr<RelayEnd> end) {
    // The session takes the end's notifications until the pipe takes them over in start().
    end->setOwner(this);
    (&listener == &consumerListener_ ? consumerEnd_ : providerEnd_) = std::move(end);
    advance();
}

void Session::onRelayListenerFailed(RelayListener& listener, int code) {
    fail(SessionFailure::ListenerFailed, std::string(&listener == &consumerListener_ ? "consumer" : "provider") +
                                             " relay listener failed: " + sockerr::describe(code));
}

void Session::onEndReadable(RelayEnd& end) {
    // Bytes before the start wait in the socket; reading resumes when the pipe takes over.
    end.Receive(nullptr, 0);
}

void Session::onEndClosed(RelayEnd& end, int code) {
    // Any end other than the consumer's is named as the provider's.
    fail(SessionFailure::RelayClosed, party(&end != consumerEnd_.get()) +
                                          " relay connection " +
                                          (code == 0 ? "closed" : "failed: " + sockerr::describe(code)) +
                                          " before the start");
}

void Session::advance() {
    // The B-side request goes out once, and only after the provider's relay connection is in and
    // its A-side connection has been reported.
    if (!bSideRequested_ && providerEnd_ && aSideReported_) {
        bSideRequested_ = true;
        std::array<std::uint8_t, frame::kMaxFrame> buf;
        sendTo(provider_, buf.data(), control::buildBSideRequest(buf.data(), {id_}));
    }
    if (!(bSideReported_ && consumerEnd_ && relayReported_)) return;
    // over_ is set and the timeout cancelled before the host is told, so a later timeout or agent
    // loss no longer fails the session.
    over_ = true;
    timeout_.cancel();
    // Result 1 tells the consumer that the transfer starts; fail sends 0.
    sendTransferStart(1);
    centerlog::line(label_ + " established");
    host_.onSessionEstablished(*this);
}

void sendTransferStart(AgentLink& consumer, const SessionRequest& request, std::int32_t result) {
    std::array<std::uint8_t, frame::kMaxFrame> buf;
    control::TransferStartMsg msg{request.reqID, request.offerNode, request.serviceName, result};
    consumer.send(buf.data(), control::buildTransferStart(buf.data(), msg));
}

void Session::sendTransferStart(std::int32_t result) {
    // If the consumer agent is no longer known, nothing is sent.
    if (AgentLink* consumer = host_.findAgent(request_.consumer)) ::sendTransferStart(*consumer, request_, result);
}

void Session::sendTo(AgentId id, const std::uint8_t* frame, std::size_t length) {
    if (AgentLink* agent = host_.findAgent(id)) agent->send(frame, length);
}

std::string Session::party(bool provider) const {
    return provider ? "provider " + centerlog::quote(providerName_) : "consumer " + centerlog::quote(consumerName_);
}

void Session::fail(SessionFailure failure, const std::string& why) {
    if (over_) return;
    // The listeners and ends are closed and the consumer is told before the host, which is called
    // last.
    failure_ = failure;
    centerlog::line(label_ + " failed: " + why);
    close();
    sendTransferStart(0);
    host_.onSessionFailed(*this);
}

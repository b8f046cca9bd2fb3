#include "control/ControlConManager.h"

#include <algorithm>
#include <vector>

#include <cstdio>

#include "control/ControlMessages.h"
#include "control/MsgLogManager.h"
#include "platform/Diag.h"
#include "platform/OperatorLog.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Settings.h"
#include "platform/SingleInstance.h"
#include "platform/Text.h"

namespace {
constexpr char16_t kStatusConnectFailed[] = u"接続できません接続先を確認してください";
constexpr char16_t kStatusConnected[] = u"Centerに接続しました";
constexpr char16_t kStatusDisconnected[] = u"Centerと切断しました";
constexpr char16_t kStatusDuplicateName[] = u"ノード名称が重複していますノード名称を確認してください.";

// Without a hub there is no listener either, so the text would be dropped anyway; not
// creating one keeps a late post from bringing the hub back after the agent's teardown.
void postStatus(const char16_t* text) {
    if (CMsgLogManager* hub = CMsgLogManager::instanceIfAlive()) hub->postMessage(text);
}
}  // namespace

// ---- instance -------------------------------------------------------------------------

CControlConManager* CControlConManager::getInstance() { return SingleInstance<CControlConManager>::get(); }

CControlConManager* CControlConManager::instanceIfAlive() { return SingleInstance<CControlConManager>::ifAlive(); }

void CControlConManager::destroyInstance() { SingleInstance<CControlConManager>::destroy(); }

CControlConManager::CControlConManager()
    : iniPath_(settings::pathOf(kIniFileName)),
      nodeName_(text::fromUtf8(process::computerName())),
      receiveFrame_(std::make_unique<std::uint8_t[]>(CControlQueue::kSlotSize)),
      sendFrame_(std::make_unique<std::uint8_t[]>(CControlQueue::kSlotSize)),
      pumpTimer_(kPumpPeriodMs, [this] {
          if (stream_) stream_->pumpSend();
      }) {
    readSettings();
}

CControlConManager::~CControlConManager() {
    pumpTimer_.stop();
    writeSettings();
    // A live connection or an attempt in progress ends with the manager, silently.
    if (stream_) dropStream();
}

// ---- settings -------------------------------------------------------------------------

void CControlConManager::readSettings() {
    nodeName_ = text::fromUtf8(profile::getString(iniPath_, kSection, "NODENAME", text::toUtf8(nodeName_)));
    hostName_ = profile::getString(iniPath_, kSection, "HOSTNAME", hostName_);
    // A port outside 1..65535 is not cut: the connection attempt fails with it (the
    // connection-failure status), and it is written back as it was read.
    port_ = profile::getInt(iniPath_, kSection, "PORT", port_);
    portAsRead_ = port_;
    portTextAsRead_ = profile::getString(iniPath_, kSection, "PORT", std::to_string(port_));
}

void CControlConManager::writeSettings() const {
    // Write failures are not fatal: the settings simply stay as they were on disk.
    profile::writeString(iniPath_, kSection, "NODENAME", text::toUtf8(nodeName_));
    profile::writeString(iniPath_, kSection, "HOSTNAME", hostName_);
    bool keepAsRead = port_ == portAsRead_ && (port_ < 1 || port_ > 65535);
    profile::writeString(iniPath_, kSection, "PORT", keepAsRead ? portTextAsRead_ : std::to_string(port_));
}

const std::string& CControlConManager::getRelayHost() const { return stream_ ? liveHost_ : hostName_; }

void CControlConManager::setHostAndPort(const std::string& host, int port) {
    hostName_ = host;
    port_ = static_cast<std::uint16_t>(port);
}

void CControlConManager::setNodeName(const std::u16string& name) {
    nodeName_ = name;
    arrivalWindow_ = 0;
}

void CControlConManager::setEntryPoints(CConnectServiceEntryPoints* connectServices,
                                        CPublicServiceEntryPoints* publicServices) {
    connectServices_ = connectServices;
    publicServices_ = publicServices;
}

void CControlConManager::notifyListener() {
    if (uiListener_) uiListener_->notifyOnStateChange();
}

// ---- connection -----------------------------------------------------------------------

void CControlConManager::connectPeer() {
    if (state_ != Idle) {
        // A second stream would replace the live one without ending it properly.
        TW_DIAG("CControlConManager::connectPeer() IGNORED state=%d\n", state_);
        return;
    }
    // TLS settings that cannot be used keep the agent off the network: it never falls
    // back to clear text. They are read at every attempt, so a fix takes effect at the next.
    CenterTls tls = CenterTls::load(iniPath_);
    if (!tls.error.empty()) {
        TW_DIAG("CControlConManager::connectPeer() %s\n", tls.error.c_str());
        std::fprintf(stderr, "tarnwick: %s\n", tls.error.c_str());
        postStatus(kStatusConnectFailed);
        return;
    }
    auto stream = std::make_unique<CTcpControlStream>();
    bool connectedAtOnce = false;
    int err = 0;
    if (stream->Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS) && (!tls.context || stream->UseTls(tls.context, hostName_))) {
        stream->SetKeepAlive(kKeepAliveIdleSec, kKeepAliveIntervalSec, kKeepAliveProbes);
        // Control frames are small and answer each other: never hold one back for Nagle.
        stream->SetNoDelay();
        stream->setParent(this);
        stream->setId(0);
        if (IsWindow(arrivalWindow_)) stream->setArrivalWindow(arrivalWindow_);
        connectedAtOnce = stream->Connect(hostName_, port_);
        if (!connectedAtOnce) err = CAsyncSocket::GetLastError();
    } else {
        err = CAsyncSocket::GetLastError();
    }
    if (!connectedAtOnce && err != sockerr::WouldBlock) {
        TW_DIAG("CControlConManager::connectPeer() CONNECT FAILSE! err=%d\n", err);
        endReason_ = oplog::endpoint(hostName_, port_) + ": " + sockerr::describe(err);
        stream.reset();
        postStatus(kStatusConnectFailed);
        return;
    }
    liveHost_ = hostName_;
    liveTls_ = CenterTlsPeer{tls.context, hostName_};
    liveNodeName_ = nodeName_;
    liveEndpoint_ = oplog::endpoint(hostName_, port_);
    endReason_.clear();
    ++connection_;
    state_ = connectedAtOnce ? Connected : Connecting;
    stream->setStreamState(state_);
    stream_ = std::move(stream);
    notifyListener();
}

void CControlConManager::dropStream() {
    state_ = Idle;
    std::unique_ptr<CTcpControlStream> stream = std::move(stream_);
    if (!stream) return;
    stream->ShutDown(2);
    stream->Close();
}

void CControlConManager::endConnect() {
    TW_DIAG("CControlConManager::endConnect()\n");
    if (state_ != Connected) return;
    dropStream();
    if (connectServices_) connectServices_->onCenterDisconnect();
    notifyListener();
}

void CControlConManager::notifyOnAccept(int id) { TW_DIAG("notifyOnAccept() Error ListenPort id=%d", id); }

void CControlConManager::notifyOnConnect(int) {
    TW_DIAG("CControlConManager::notifyOnConnect()\n");
    if (!stream_) return;
    stream_->setStreamState(Connected);
    state_ = Connected;
    // Relays go where this connection went, not to a fresh answer for the host name.
    std::string peerAddress;
    unsigned peerPort = 0;
    if (stream_->GetPeerName(peerAddress, peerPort)) liveHost_ = peerAddress;
    notifyListener();
    postStatus(kStatusConnected);
    // The registration is the first frame on every connection.
    sendNodeEntryRequest();
}

void CControlConManager::notifyOnClose(int) {
    TW_DIAG("CControlConManager::notifyOnClose()\n");
    if (!stream_) return;
    if (endReason_.empty()) endReason_ = "the Center " + liveEndpoint_ + " closed the connection";
    dropStream();
    if (connectServices_) connectServices_->onCenterDisconnect();
    if (publicServices_) publicServices_->dropUnjoinedPairs();
    notifyListener();
    postStatus(kStatusDisconnected);
}

void CControlConManager::notifyOnError(int id, int errorCode) {
    TW_DIAG("Connect SocketError id=%d, error=%d\n", id, errorCode);
    if (stream_) {
        // A failed TLS handshake has a reason of its own, more telling than its code.
        std::string tlsFailure = stream_->TlsFailure();
        std::string reason = tlsFailure.empty() ? sockerr::describe(errorCode)
                                                : tlsFailure + " (" + std::to_string(errorCode) + ")";
        endReason_ = state_ == Connected ? "connection to the Center " + liveEndpoint_ + " failed: " + reason
                                         : liveEndpoint_ + ": " + reason;
    }
    notifyOnClose(id);
}

// ---- receive dispatch -----------------------------------------------------------------

void CControlConManager::dispatchReceived() {
    if (!stream_ || state_ != Connected) return;
    const std::uint64_t connection = connection_;
    CTcpControlStream* stream = stream_.get();
    std::uint8_t* data = receiveFrame_.get();
    std::uint32_t length = 0;
    while (stream->receiveQueue().dequeueFrame(data, length)) {
        // Readers see only the frame's own bytes, never older bytes of the slot.
        handleFrame(data, length);
        if (!stream_ || connection_ != connection) return;   // a handler ended the connection
    }
    stream->resumeReceive();
}

void CControlConManager::handleFrame(std::uint8_t* data, std::uint32_t length) {
    using namespace control;
    switch (frame::messageType(data)) {
    case NodeEntryResult:
        if (readNodeEntryResult(data, length).result != 1) {
            endReason_ = "the Center " + liveEndpoint_ + " refused node name " + oplog::quote(liveNodeName_) +
                         ": another agent uses it (or, with TLS, the certificate names another node)";
            postStatus(kStatusDuplicateName);
            endConnect();
        }
        break;
    case ServiceList: {
        ServiceListMsg msg = readServiceList(data, length);
        std::vector<ServiceListEntry> entries;
        entries.reserve(msg.entries.size());
        for (auto& e : msg.entries) entries.emplace_back(std::move(e.nodeName), std::move(e.serviceName));
        if (connectServices_) connectServices_->mergeServiceList(entries);
        break;
    }
    case ServiceListChanged:
        sendServiceListRequest();
        break;
    case TransferStart: {
        TransferStartMsg msg = readTransferStart(data, length);
        if (connectServices_) connectServices_->dispatchStartTrans(msg.reqID, msg.result, msg.offerNode, msg.serviceName);
        break;
    }
    case SessionAssign: {
        SessionAssignMsg msg = readSessionAssign(data, length);
        if (connectServices_) {
            connectServices_->dispatchConnectRelay(msg.reqID, msg.sessionID, msg.relayPort, msg.offerNode,
                                                   msg.serviceName);
        }
        break;
    }
    case ASideRequest: {
        ASideRequestMsg msg = readASideRequest(data, length);
        if (publicServices_) publicServices_->openPair(msg.sessionID, msg.serviceName, liveHost_, msg.relayPort);
        break;
    }
    case BSideRequest:
        if (publicServices_) publicServices_->openPairBSide(readBSideRequest(data, length).sessionID);
        break;
    case EchoRequest:
        queueFrame(data, turnIntoEchoReply(data));
        break;
    default:
        break;
    }
}

// ---- send operations ------------------------------------------------------------------

void CControlConManager::queueFrame(const std::uint8_t* bytes, std::size_t length) {
    CTcpControlStream* stream = stream_.get();
    if (!stream || stream->streamState() != CTcpControlStream::Connected) return;
    CControlQueue& queue = stream->sendQueue();
    // A burst larger than the queue goes out now rather than being lost.
    if (queue.isFull()) stream->sendNow();
    if (queue.isFull()) {
        TW_DIAG("CControlConManager::queueFrame() SEND QUEUE FULL type=%d\n", frame::messageType(bytes));
        return;
    }
    queue.enqueue(static_cast<std::uint32_t>(length), bytes);
    // Out at once, in order, rather than on the next pump tick: a session set-up waits
    // for several of these frames in turn. What the socket does not take now goes out on
    // the write notification or the pump as before.
    stream->sendNow();
}

void CControlConManager::sendNodeEntryRequest() {
    if (state_ != Connected) return;
    control::NodeEntryRequestMsg msg;
    msg.nodeName = liveNodeName_;
    if (publicServices_) msg.services = publicServices_->offeredServiceNames();
    queueFrame(sendFrame_.get(), control::buildNodeEntryRequest(sendFrame_.get(), msg));
}

void CControlConManager::sendServiceListRequest() {
    if (state_ != Connected) return;
    queueFrame(sendFrame_.get(), control::buildServiceListRequest(sendFrame_.get()));
}

void CControlConManager::sendConnectRequest(std::int32_t reqID, const std::u16string& offerNode,
                                            const std::u16string& serviceName) {
    if (state_ != Connected) return;
    control::ConnectRequestMsg msg{liveNodeName_, reqID, offerNode, serviceName};
    queueFrame(sendFrame_.get(), control::buildConnectRequest(sendFrame_.get(), msg));
}

void CControlConManager::sendRelayConnectReport(std::int32_t sessionID, std::int32_t result) {
    if (state_ != Connected) return;
    queueFrame(sendFrame_.get(), control::buildRelayConnectReport(sendFrame_.get(), {sessionID, result}));
}

void CControlConManager::sendASideConnectReport(std::int32_t sessionID, std::int32_t result) {
    if (state_ != Connected) return;
    queueFrame(sendFrame_.get(), control::buildASideConnectReport(sendFrame_.get(), {sessionID, result}));
}

void CControlConManager::sendBSideConnectReport(std::int32_t sessionID, std::int32_t result) {
    if (state_ != Connected) return;
    queueFrame(sendFrame_.get(), control::buildBSideConnectReport(sendFrame_.get(), {sessionID, result}));
}

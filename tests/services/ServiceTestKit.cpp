/*
 * Implements the AgentTest fixture on top of the agent's singleton managers. The constructor
 * points the settings directory at the test's temporary directory. startAgent creates the managers
 * aimed at the scripted Center, connectCenter registers with it, and stopAgent detaches and
 * destroys them. The destructor calls stopAgent as well, so instances a test leaves running are
 * destroyed with the fixture. Center frames go out through FramePeer, and reports are read back
 * from the frames it has received.
 */
#include "ServiceTestKit.h"

#include "platform/Settings.h"
#include "support/FileText.h"

namespace servicetest {

// The call's result is ignored and the address is discarded; only the port is returned, and it
// stays 0 unless GetSockName fills it.
int boundPort(const CAsyncSocket& socket) {
    std::string address;
    unsigned port = 0;
    socket.GetSockName(address, port);
    return static_cast<int>(port);
}

AgentTest::AgentTest() {
    // This runs before any instance exists, so every settings file the agent loads or saves is in
    // this test's own directory.
    settings::setProgramDirectory(dir.path());
}

AgentTest::~AgentTest() {
    stopAgent();
}

void AgentTest::writeFile(const std::string& name, const std::string& text) const {
    ::writeFile(dir.file(name), text);
}

std::string AgentTest::readFile(const std::string& name) const { return ::readFile(dir.file(name)); }

void AgentTest::startAgent() {
    // The status recorder becomes the hub's listener before the other managers are created.
    CMsgLogManager::getInstance()->setListener(&status);
    control = CControlConManager::getInstance();
    control->setHostAndPort("127.0.0.1", static_cast<int>(center.port()));
    control->setNodeName(u"consumer");
    publicServices = CPublicServiceManager::getInstance();
    // The registry takes connectServiceOptions at creation, which is why fixtures set the options
    // in their constructors, before startAgent.
    registry = CConnectServiceManager::createInstance(connectServiceOptions);
    control->setEntryPoints(registry, publicServices);
}

FramePeer& AgentTest::connectCenter() {
    // The number of registrations so far is the index of the one this call waits for, so an
    // earlier connection's registration is not taken for it.
    std::size_t index = center.count();
    control->setArrivalWindow(arrival.handle());
    control->connectPeer();
    FramePeer* link = center.acceptRegistration(index);
    EXPECT_TRUE(link) << "no registration";
    return *link;
}

void AgentTest::stopAgent() {
    // The entry points are withdrawn first, and only if the control manager is still alive, so
    // that it holds no pointers to the managers destroyed next.
    if (CControlConManager* m = CControlConManager::instanceIfAlive()) m->setEntryPoints(nullptr, nullptr);
    CConnectServiceManager::destroyInstance();
    CPublicServiceManager::destroyInstance();
    CControlConManager::destroyInstance();
    CMsgLogManager::destroy();
    // The cached pointers are reset so that a later startAgent, as in the registry test's loops,
    // starts from nothing.
    control = nullptr;
    publicServices = nullptr;
    registry = nullptr;
}

void AgentTest::settle(FramePeer& link) {
    std::size_t before = link.count(control::EchoReply);
    // Each echo request carries a fresh 32-bit tag (1, 2, ...) as its four payload bytes, in host
    // byte order.
    std::uint32_t tag = ++echoes_;
    link.sendEchoRequest({reinterpret_cast<const std::uint8_t*>(&tag), sizeof tag});
    // The wait ends only when the reply count rises above its value from before the request.
    EXPECT_TRUE(waitFor([&] { return link.count(control::EchoReply) > before; }));
}

void AgentTest::sendSessionAssign(FramePeer& link, int reqID, int sessionID, const std::u16string& node,
                                  const std::u16string& service, int relayPort) {
    link.send(control::buildSessionAssign, control::SessionAssignMsg{reqID, sessionID, node, service, relayPort});
}

void AgentTest::sendTransferStart(FramePeer& link, int reqID, const std::u16string& node,
                                  const std::u16string& service, int result) {
    link.send(control::buildTransferStart, control::TransferStartMsg{reqID, node, service, result});
}

control::ReportMsg AgentTest::report(FramePeer& link, std::int32_t type, std::size_t nth) {
    const ReceivedFrame* f = link.find(type, nth);
    // A missing frame yields sessionID and result -1 instead of reading past the received frames.
    return f ? control::readReport(f->data(), f->length) : control::ReportMsg{-1, -1};
}

}  // namespace servicetest

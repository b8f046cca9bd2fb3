/*
 * Fixture for the agent's UI tests. Constructing AgentInstances makes a fresh event loop bridged
 * into Qt and points settings at a temporary directory. start writes the settings files and then
 * creates the singletons, and the destructor detaches and destroys them in reverse order. freePort
 * asks the system for a loopback port.
 */
#include "UiTestKit.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace uitest {

unsigned freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned port = 0;
    // Binding to port 0 lets the system choose a port, which getsockname reads back in network
    // byte order; if either call fails the result stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

AgentInstances::AgentInstances() : loop(EventLoop::create()), bridge(std::make_unique<QtLoopBridge>(*loop)) {
    // The program directory is redirected before any file is written, so settings land only in the
    // temporary directory.
    settings::setProgramDirectory(dir.path());
}

void AgentInstances::writeSettings(unsigned centerPort, int online, const std::vector<Item>& items) {
    profile::writeString(ini(), "SYSTEM", "NODENAME", "Operator");
    profile::writeString(ini(), "SYSTEM", "HOSTNAME", "127.0.0.1");
    profile::writeString(ini(), "SYSTEM", "PORT", std::to_string(centerPort));
    profile::writeString(ini(), "SYSTEM", "ONLINE", std::to_string(online));
    std::string services = settings::pathOf("ConnectService.ini");
    // Items are written as sections ITEM0, ITEM1 and so on, with COUNT holding how many there are.
    profile::writeString(services, "SYSTEM", "COUNT", std::to_string(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string section = "ITEM" + std::to_string(i);
        profile::writeString(services, section, "NODENAME", items[i].node);
        profile::writeString(services, section, "SERVICENAME", items[i].service);
        profile::writeString(services, section, "LOCALPORT", std::to_string(items[i].localPort));
    }
}

void AgentInstances::start(unsigned centerPort, int online, const std::vector<Item>& items) {
    writeSettings(centerPort, online, items);
    // The log manager is created first, then the control manager and the registry; the destructor
    // removes them in the reverse order.
    CMsgLogManager::getInstance();
    CControlConManager* manager = CControlConManager::getInstance();
    CConnectServiceManager* services = CConnectServiceManager::createInstance(connectServiceOptions);
    manager->setEntryPoints(services, nullptr);
}

AgentInstances::~AgentInstances() {
    // Entry points are cleared first so the control manager holds no pointer to the registry that
    // is destroyed next.
    if (CControlConManager* manager = control()) manager->setEntryPoints(nullptr, nullptr);
    CConnectServiceManager::destroyInstance();
    CControlConManager::destroyInstance();
    CMsgLogManager::destroy();
    // The bridge is reset explicitly after the instances; the loop, declared before it, is
    // destroyed afterwards with the members.
    bridge.reset();
}

}  // namespace uitest

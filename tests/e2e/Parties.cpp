#include "Parties.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {

std::string binary(const std::string& name) {
    const char* dir = std::getenv("TARNWICK_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

namespace {
sockaddr_in loopback(unsigned port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// The port number at the end of the first line containing needle, 0 if none came.
unsigned portFromLine(ChildProcess& process, ChildProcess::Stream stream, const std::string& needle) {
    std::string line = process.waitForLine(stream, needle, kWait);
    std::size_t at = line.find(needle);
    return at == std::string::npos ? 0u : static_cast<unsigned>(std::atoi(line.c_str() + at + needle.size()));
}
}  // namespace

unsigned freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback(0);
    socklen_t len = sizeof sa;
    unsigned port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool portListens(unsigned port) {
    // Read from the kernel's socket table rather than probed with a connection: a probe
    // would start a relay session at an agent's local port.
    std::istringstream table(readFile("/proc/net/tcp"));
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);   // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;   // 0A: listening
    }
    return false;
}

bool waitUntil(const std::function<bool()>& cond, milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string iniValue(const std::string& path, const std::string& section, const std::string& key) {
    std::istringstream in(readFile(path));
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') current = line.substr(1, line.size() - 2);
        else if (current == section && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

Center::Center(unsigned port, std::vector<std::string> options) {
    std::vector<std::string> args{binary("tarnwick-center"), "--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(args);
    port_ = portFromLine(*process_, ChildProcess::Err, "listening on 127.0.0.1:");
    EXPECT_NE(port_, 0u) << "the Center did not start:\n" << process_->text(ChildProcess::Err);
}

Agent::Agent(const std::string& node, unsigned centerPort) {
    writeFile(file("DuzizizEzezad.ore"), "[SYSTEM]\nNODENAME=" + node + "\nHOSTNAME=127.0.0.1\nPORT=" +
                                             std::to_string(centerPort) + "\n");
}

void Agent::offer(const std::vector<Offer>& offers) {
    std::string text = "[SYSTEM]\nCOUNT=" + std::to_string(offers.size()) + "\n";
    for (std::size_t i = 0; i < offers.size(); ++i)
        text += "[ITEM" + std::to_string(i) + "]\nSERVICENAME=" + offers[i].service +
                "\nSERVICEPORT=" + std::to_string(offers[i].port) + "\n";
    writeFile(file("PublicService.ini"), text);
}

void Agent::assign(const std::vector<Assignment>& assignments) {
    std::string text = "[SYSTEM]\nCOUNT=" + std::to_string(assignments.size()) + "\n";
    for (std::size_t i = 0; i < assignments.size(); ++i)
        text += "[ITEM" + std::to_string(i) + "]\nNODENAME=" + assignments[i].node + "\nSERVICENAME=" +
                assignments[i].service + "\nLOCALPORT=" + std::to_string(assignments[i].localPort) + "\n";
    writeFile(file("ConnectService.ini"), text);
}

void Agent::start(bool online) {
    std::vector<std::string> args{binary("tarnwick"), "--headless", "--config-dir", dir(), "-G750"};
    if (online) args.push_back("--online");
    process_ = std::make_unique<ChildProcess>(args);
    ASSERT_TRUE(process_->started()) << args[0];
}

int Agent::stop(int signo) { return process_->stop(signo, kWait); }

bool Agent::waitConnected(std::size_t nth, milliseconds deadline) {
    return !process_->waitForLine(ChildProcess::Err, kConnected, deadline, nth).empty();
}

HttpServer::HttpServer() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root_.path()});
    port_ = portFromLine(*process_, ChildProcess::Out, "port ");
    EXPECT_NE(port_, 0u) << "no HTTP server:\n" << process_->text(ChildProcess::Err);
}

int fetch(unsigned port, const std::string& path, const std::string& outFile, milliseconds deadline) {
    ChildProcess curl({"curl", "--silent", "--show-error", "--fail", "--max-time",
                       std::to_string(deadline.count() / 1000 + 1), "--output", outFile,
                       "http://127.0.0.1:" + std::to_string(port) + path});
    int status = curl.wait(deadline + seconds(5));
    if (status != 0) ADD_FAILURE() << "curl " << status << ": " << curl.text(ChildProcess::Err);
    return status;
}

bool servesFile(unsigned port, const std::string& path, const std::string& expected, const std::string& scratch) {
    return fetch(port, path, scratch) == 0 && readFile(scratch) == readFile(expected);
}

}  // namespace e2e

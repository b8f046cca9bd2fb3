/*
 * Implements the end-to-end parties by driving real programs: an agent is set up by writing its
 * INI files into its temporary directory before start, the HTTP server's port is read back from
 * its own output, and curl fetches pages through a given port. portListens and iniValue only read
 * files, never touching sockets or a running agent.
 */
#include "Parties.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace e2e {

namespace {
// The port number at the end of the first line containing needle, 0 if none came.
unsigned portFromLine(ChildProcess& process, ChildProcess::Stream stream, const std::string& needle) {
    // waitForLine gives back the matching line; when needle is missing find yields npos and the
    // result is 0. atoi stops at the first non-digit, so a line with "port 8000 ..." gives 8000.
    std::string line = process.waitForLine(stream, needle, kWait);
    std::size_t at = line.find(needle);
    return at == std::string::npos ? 0u : static_cast<unsigned>(std::atoi(line.c_str() + at + needle.size()));
}

std::vector<std::string> listenOn(unsigned port, std::vector<std::string> options) {
    options.insert(options.begin(), {"--listen", "127.0.0.1:" + std::to_string(port)});
    return options;
}
}  // namespace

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
        // The first four whitespace-separated fields are the slot, local address, remote address
        // and state.
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;   // 0A: listening
    }
    return false;
}

std::string iniValue(const std::string& path, const std::string& section, const std::string& key) {
    std::istringstream in(readFile(path));
    std::string line, current;
    while (std::getline(in, line)) {
        // Drops a trailing CR so files with CRLF line ends match too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A bracketed line switches the current section; keys are matched only inside the wanted
        // one, and the first match is returned.
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') current = line.substr(1, line.size() - 2);
        else if (current == section && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

Center::Center(unsigned port, std::vector<std::string> options) : CenterProcess(listenOn(port, std::move(options))) {}

Agent::Agent(const std::string& node, unsigned centerPort) {
    writeFile(file("DuzizizEzezad.ore"), "[SYSTEM]\nNODENAME=" + node + "\nHOSTNAME=127.0.0.1\nPORT=" +
                                             std::to_string(centerPort) + "\n");
}

void Agent::offer(const std::vector<Offer>& offers) {
    std::string text = "[SYSTEM]\nCOUNT=" + std::to_string(offers.size()) + "\n";
    // COUNT comes first, then items numbered from 0: one offer of web at 8000 yields COUNT=1, then
    // [ITEM0] with SERVICENAME=web and SERVICEPORT=8000.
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
    // The settings directory is the agent's own TempDir, so a restart reuses the same files.
    std::vector<std::string> args{programPath("tarnwick"), "--headless", "--config-dir", dir(), "-G750"};
    if (online) args.push_back("--online");
    process_ = std::make_unique<ChildProcess>(args);
    // An ASSERT here returns from start only; the calling test goes on.
    ASSERT_TRUE(process_->started()) << args[0];
}

int Agent::stop(int signo) { return process_->stop(signo, kWait); }

bool Agent::waitConnected(std::size_t nth, milliseconds deadline) {
    // nth counts from 0; a non-empty line means the status message arrived before the deadline.
    return !process_->waitForLine(ChildProcess::Err, kConnected, deadline, nth).empty();
}

HttpServer::HttpServer() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root_.path()});
    port_ = portFromLine(*process_, ChildProcess::Out, "port ");
    // port_ stays 0 when no such line came, and the server's standard error is shown with the
    // failure.
    EXPECT_NE(port_, 0u) << "no HTTP server:\n" << process_->text(ChildProcess::Err);
}

int fetch(unsigned port, const std::string& path, const std::string& outFile, milliseconds deadline) {
    // --max-time takes whole seconds: a 15000 ms deadline gives 16, and the wait below allows 5 s
    // more than the deadline.
    ChildProcess curl({"curl", "--silent", "--show-error", "--fail", "--max-time",
                       std::to_string(deadline.count() / 1000 + 1), "--output", outFile,
                       "http://127.0.0.1:" + std::to_string(port) + path});
    int status = curl.wait(deadline + seconds(5));
    // The failure is recorded, and the status is still returned to the caller.
    if (status != 0) ADD_FAILURE() << "curl " << status << ": " << curl.text(ChildProcess::Err);
    return status;
}

bool servesFile(unsigned port, const std::string& path, const std::string& expected, const std::string& scratch) {
    // A failed fetch skips the comparison; otherwise both files are read whole and compared.
    return fetch(port, path, scratch) == 0 && readFile(scratch) == readFile(expected);
}

}  // namespace e2e

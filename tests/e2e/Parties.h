#pragma once
// The parties of an end-to-end test, each a real process: the Center, headless agents
// with their settings in a temporary directory, and a local HTTP server (python3) behind
// a provider. Programs come from $TARNWICK_BIN_DIR. Every wait has a deadline.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/CenterProcess.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/Ports.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Status messages of the agent's headless output.
inline const std::string kConnected = "Centerに接続しました";
inline const std::string kDisconnected = "Centerと切断しました";
inline const std::string kDuplicateName = "ノード名称が重複していますノード名称を確認してください.";

// How long a test waits for something that should happen soon.
constexpr seconds kWait{15};

// True while a socket listens on 127.0.0.1:port.
bool portListens(unsigned port);
// The value of key in [section] of an INI file ("" when absent).
std::string iniValue(const std::string& path, const std::string& section, const std::string& key);

// tarnwick-center listening on 127.0.0.1 at port (0: the system chooses).
class Center : public CenterProcess {
public:
    explicit Center(unsigned port = 0, std::vector<std::string> options = {});
    int stop(int signo = SIGTERM) { return CenterProcess::stop(signo, kWait); }
};

struct Offer {
    std::string service;
    unsigned port;
};
struct Assignment {
    std::string node, service;
    unsigned localPort;
};

// A headless agent in debug mode (-G750) with its own settings directory, pointed at a
// Center. It can be started and stopped again with the same settings.
class Agent {
public:
    Agent(const std::string& node, unsigned centerPort);
    // PublicService.ini: the services this node offers.
    void offer(const std::vector<Offer>& offers);
    // ConnectService.ini: remote services with a local port.
    void assign(const std::vector<Assignment>& assignments);
    // Starts the agent; --online unless online is false.
    void start(bool online = true);
    // Ends it with the signal; the exit status (-1 for a death by signal or a hang).
    int stop(int signo = SIGTERM);
    // Waits for the nth "Centerに接続しました" on standard error.
    bool waitConnected(std::size_t nth = 0, milliseconds deadline = kWait);

    ChildProcess& process() { return *process_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

// python3's HTTP server on 127.0.0.1 at a port the system chooses, serving a temporary
// directory.
class HttpServer {
public:
    HttpServer();
    unsigned port() const { return port_; }
    std::string file(const std::string& name) const { return root_.file(name); }

private:
    TempDir root_;
    std::unique_ptr<ChildProcess> process_;
    unsigned port_ = 0;
};

// curl fetches http://127.0.0.1:port/path into outFile; curl's exit status (0: done).
int fetch(unsigned port, const std::string& path, const std::string& outFile, milliseconds deadline = kWait);
// Fetches path through port and compares it with the file `expected`.
bool servesFile(unsigned port, const std::string& path, const std::string& expected, const std::string& scratch);

}  // namespace e2e

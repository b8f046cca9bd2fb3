#pragma once
// The Center's command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "center/AllowList.h"

struct CenterOptions {
    std::string listenAddress = "127.0.0.1";   // dotted; relay listeners bind to it as well
    unsigned listenPort = 55000;               // 0: the system chooses
    AllowList allow;
    std::vector<std::string> allowRanges;      // the --allow values as given, for the start lines
    unsigned relayPortLow = 0;                 // 0: ephemeral relay ports
    unsigned relayPortHigh = 0;
    int echoIntervalMs = 30000;
    int setupTimeoutMs = 30000;
    int registerTimeoutMs = 10000;             // first frame; also how long a refused agent may stay
    int listDelayMs = 50;                      // service lists go out once changes pause this long
    int logSummaryMs = 10000;                  // repeated log lines are summarised over this interval
    // 0: from the open-file limit (planCapacity) when the Center is made.
    std::size_t maxAgents = 0;
    std::size_t maxUnregistered = 0;           // connections waiting to register; an eighth as many refused
    std::size_t maxSetupPerAgent = 32;
    std::size_t setupQueue = 256;
    std::size_t maxSessions = 0;
    // TLS on every connection when all three are given: the Center's certificate and key,
    // and the CA that signs agents' certificates.
    std::string tlsCert, tlsKey, tlsCa;
    bool tls() const { return !tlsCert.empty(); }
    std::string policyFile;   // the access policy; empty: every agent may use every service
    // The metrics endpoint (Prometheus text over HTTP); off while metricsAddress is empty.
    std::string metricsAddress;
    unsigned metricsPort = 0;   // 0: the system chooses
};

struct CenterCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    CenterOptions options;
    std::string error;   // set for Action::Error
};

// words[0] is the program name.
CenterCommandLine parseCenterCommandLine(const std::vector<std::string>& words);
std::string centerUsage();
// The lines the Center logs after it started listening: whom it allows and its relay ports.
std::vector<std::string> centerStartLines(const CenterOptions& options);

#pragma once
// The built tarnwick-center run as a child process, with its log (standard error)
// collected line by line in the background.
#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

class CenterProcess {
public:
    // Starts the Center with these options plus "--listen 127.0.0.1:0" (unless a --listen
    // is given) and waits for its first log line to learn the bound port. A launcher runs
    // it (for example {"prlimit", "--nofile=64:64", "--"}).
    explicit CenterProcess(std::vector<std::string> options = {}, std::vector<std::string> launcher = {});

    unsigned port() const { return port_; }
    // Waits until a log line contains `needle`; returns that line, or "" at the deadline.
    std::string waitForLog(const std::string& needle, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return process_.waitForLine(ChildProcess::Err, needle, deadline);
    }
    std::string logText() { return process_.text(ChildProcess::Err); }
    // Sends the signal and waits for the exit; the exit status, or -1 (also for a
    // death by signal or a missed deadline).
    int stop(int signo, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return process_.stop(signo, deadline);
    }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    unsigned port_ = 0;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the Center with these words (for options that end it at once) and collects its output.
CommandResult runCenterCommand(const std::vector<std::string>& words);

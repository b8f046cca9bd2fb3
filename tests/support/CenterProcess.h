#pragma once
// The built tarnwick-center run as a child process (from $TARNWICK_BIN_DIR), with its log
// (standard error) collected line by line in the background.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

std::string centerBinary();

class CenterProcess {
public:
    // Starts the Center with these options plus "--listen 127.0.0.1:0" (unless a --listen
    // is given) and waits for its first log line to learn the bound port.
    explicit CenterProcess(std::vector<std::string> options = {});
    ~CenterProcess();
    CenterProcess(const CenterProcess&) = delete;
    CenterProcess& operator=(const CenterProcess&) = delete;

    unsigned port() const { return port_; }
    // Waits until a log line contains `needle`; returns that line, or "" at the deadline.
    std::string waitForLog(const std::string& needle,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::string logText();
    // Sends the signal and waits for the exit; the exit status, or -1 (also for a
    // death by signal or a missed deadline).
    int stop(int signo, std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    void readLog(int fd);

    pid_t pid_ = -1;
    unsigned port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the Center with these words (for options that end it at once) and collects its output.
CommandResult runCenterCommand(const std::vector<std::string>& words);

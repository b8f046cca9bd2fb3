#pragma once
// A program run as a child process for end-to-end tests. Its standard output and
// standard error are collected line by line in the background, so a child never blocks
// on a full pipe, and a test waits for a line with a deadline.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
    enum Stream { Out = 0, Err = 1 };

    // Starts args[0] (a path, or a name looked up in PATH) with the remaining words; the environment is inherited.
    explicit ChildProcess(std::vector<std::string> args);
    // A child still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The first line containing needle, counting from its nth occurrence (0 = the first);
    // "" when the deadline passes or the output ends first.
    std::string waitForLine(Stream stream, const std::string& needle, std::chrono::milliseconds deadline,
                            std::size_t nth = 0);
    std::size_t count(Stream stream, const std::string& needle);
    std::vector<std::string> lines(Stream stream);
    std::string text(Stream stream);   // for failure messages

    void signal(int signo);
    // Waits until the child has exited; its exit status, or -1 when a signal ended it or
    // the deadline passed (it is then killed).
    int wait(std::chrono::milliseconds deadline);
    int stop(int signo, std::chrono::milliseconds deadline) {
        signal(signo);
        return wait(deadline);
    }

private:
    void collect(int outFd, int errFd);
    std::size_t countLocked(Stream stream, const std::string& needle) const;

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_[2];
    bool ended_ = false;   // both outputs closed: the child has exited
};

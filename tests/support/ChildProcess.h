#pragma once
// A program run as a child process for tests. Its standard output and standard error are
// collected in the background, so a child never blocks on a full pipe, and a test waits
// for a line with a deadline.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A program of this build: $TARNWICK_BIN_DIR/name, or name beside the test program.
std::string programPath(const std::string& name);

class ChildProcess {
public:
    enum Stream { Out = 0, Err = 1 };

    // Starts args[0] (a path, or a name looked up in PATH) with the remaining words;
    // standard input is the null device and the environment is inherited.
    explicit ChildProcess(std::vector<std::string> args);
    // A child still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id (for /proc), -1 once wait() has collected it.
    pid_t pid() const { return pid_; }
    // The first line containing needle, counting from its nth occurrence (0 = the first);
    // "" when the deadline passes or the output ends first.
    std::string waitForLine(Stream stream, const std::string& needle, std::chrono::milliseconds deadline,
                            std::size_t nth = 0);
    std::size_t count(Stream stream, const std::string& needle);
    std::vector<std::string> lines(Stream stream);
    // Everything the stream carried so far, byte for byte.
    std::string text(Stream stream);

    // True once the child has ended (wait() then returns at once).
    bool exited();
    void signal(int signo);
    // Waits until the child has exited and its output is read; its exit status, or -1
    // when a signal ended it or the deadline passed (it is then killed).
    int wait(std::chrono::milliseconds deadline);
    int stop(int signo, std::chrono::milliseconds deadline) {
        signal(signo);
        return wait(deadline);
    }

private:
    void collect(int outFd, int errFd);
    void reaped(int status);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitStatus_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_[2];
    std::string text_[2];
    bool ended_ = false;   // both outputs closed: the child has exited
};

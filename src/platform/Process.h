#pragma once
// Process services: where the program lives, the computer's name, the null device,
// signals delivered into the event loop and the open-file limit.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace process {
// Directory of the running executable (from /proc/self/exe), without trailing '/'.
std::string executableDirectory();
std::string computerName();
constexpr const char* kNullDevice = "/dev/null";
// Reopens standard output (and input) on the null device.
void redirectStdioToNull();
// Makes standard output line-buffered (debug mode on a terminal).
void makeStdoutLineBuffered();
bool setCurrentDirectory(const std::string& dir);
// True when a file can be created in dir.
bool directoryWritable(const std::string& dir);
// Creates dir and its missing parents; true when it exists as a directory afterwards.
bool makeDirectories(const std::string& dir);
// path made absolute against the current directory and normalised, without trailing '/'.
std::string absolutePath(const std::string& path);
// Sets the signal's disposition to ignore (SIGPIPE: a closed peer never kills us).
void ignoreSignal(int signo);
// Raises the soft open-file limit to the hard limit.
void raiseOpenFileLimit();
// The soft open-file limit: how many descriptors the process may have open.
std::size_t openFileLimit();
// How many descriptors the process has open now (0 when /proc cannot be read).
std::size_t openDescriptorCount();
// Gives the memory that the allocator holds free back to the system.
void releaseFreeMemory();
}  // namespace process

// Blocks the given signals for the process and delivers them into the event loop
// (signalfd) of EventLoop::current(); the handler runs in the loop with the signal number,
// one signal per round, as the last thing the watcher does (it may destroy the watcher).
// Destruction discards signals still pending and restores the previous mask. Signals to
// be ignored go through process::ignoreSignal instead.
class SignalWatcher {
public:
    SignalWatcher(std::vector<int> signals, std::function<void(int)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    bool ok() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Descriptors held back for the moment the process runs out: released then, so that work
// in progress (and anything else that needs a descriptor for a moment) finds room, and
// taken again before the process takes on new work.
class DescriptorReserve {
public:
    explicit DescriptorReserve(std::size_t count) : count_(count) {}
    ~DescriptorReserve() { release(); }
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Holds `count` descriptors; false (holding none) when they cannot all be had.
    bool take();
    void release();
    bool held() const { return !fds_.empty(); }

private:
    std::size_t count_;
    std::vector<int> fds_;
};

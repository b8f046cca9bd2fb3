#pragma once
// Process services: where the program lives, the computer's name, the null device,
// signals delivered into the event loop and the open-file limit.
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
// Raises the soft open-file limit to the hard limit.
void raiseOpenFileLimit();
}  // namespace process

// Blocks the given signals for the process and delivers them into the event loop
// (signalfd); the handler runs in the loop with the signal number. Destruction restores
// the previous mask. Signals listed as ignored are simply ignored (SIG_IGN).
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

/*
 * Starts a test program with posix_spawnp, its standard input on the null device and its standard
 * output and error on pipes. A reader thread drains both pipes into per-stream raw text and
 * complete lines under one mutex, and signals a condition variable on every change. waitForLine
 * and wait block on that condition with deadlines, and ended_ marks that both pipes have closed.
 * wait() reaps the child, sets pid_ to -1 and joins the reader, so the destructor kills only a
 * child that was never collected.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

extern char** environ;

// The environment variable wins; otherwise the name sits beside the running test binary, found
// through Linux's /proc/self/exe, e.g. build/tests/t with "tarnwick-center" gives
// build/tests/tarnwick-center.
std::string programPath(const std::string& name) {
    if (const char* dir = std::getenv("TARNWICK_BIN_DIR")) return std::string(dir) + "/" + name;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

ChildProcess::ChildProcess(std::vector<std::string> args) {
    int out[2], err[2];
    // Both pipes are close-on-exec, and dup2 clears that flag only on the child's descriptors 1
    // and 2. If a pipe cannot be made, pid_ stays -1 and started() is false.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    // args is the constructor's own copy, so these pointers into its strings stay valid through
    // the spawn; argv ends with the required null entry.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // pid_ is set to -1 on failure so started() and the destructor treat the launch as failed.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed before any reading, otherwise the pipes would never reach
    // end of file. On a failed launch the read ends go too and no reader starts.
    if (pid_ <= 0) {
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    // The thread owns both read ends, and collect closes them. Because it captures this, wait()
    // and the destructor join it before the object goes.
    reader_ = std::thread([this, o = out[0], e = err[0]] { collect(o, e); });
}

ChildProcess::~ChildProcess() {
    // pid_ is positive only while wait() has not collected the child.
    if (pid_ > 0) stop(SIGKILL, std::chrono::seconds(10));
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string partial[2];
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int s = 0; s < 2; ++s) {
            if (fds[s].fd < 0 || fds[s].revents == 0) continue;
            // This is one read per ready stream per poll round, of up to 64 KiB.
            ssize_t n = ::read(fds[s].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // End of file and a read error both close the stream. Unterminated trailing text is
            // kept as a last line, so "done" with no line break becomes the line "done".
            if (n <= 0) {
                if (!partial[s].empty()) lines_[s].push_back(partial[s]);
                ::close(fds[s].fd);
                fds[s].fd = -1;
                --open;
            } else {
                text_[s].append(buf, static_cast<std::size_t>(n));
                // With partial "ab" and a read of "c\nde\nf", this yields the lines "abc" and "de"
                // and leaves "f" in partial.
                partial[s].append(buf, static_cast<std::size_t>(n));
                std::size_t start = 0, nl;
                while ((nl = partial[s].find('\n', start)) != std::string::npos) {
                    lines_[s].push_back(partial[s].substr(start, nl - start));
                    start = nl + 1;
                }
                partial[s].erase(0, start);
            }
            changed_.notify_all();
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::string ChildProcess::waitForLine(Stream stream, const std::string& needle, std::chrono::milliseconds deadline,
                                      std::size_t nth) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    // Each wakeup rescans every line. With nth 1 and the lines "a x", "b", "c x", the result is "c
    // x". An empty result means the output ended first or the deadline passed.
    changed_.wait_for(lock, deadline, [&] {
        std::size_t seen = 0;
        for (const std::string& line : lines_[stream])
            if (line.find(needle) != std::string::npos && seen++ == nth) {
                found = line;
                return true;
            }
        return ended_;
    });
    return found;
}

std::size_t ChildProcess::count(Stream stream, const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    // This counts lines, not occurrences, so a line holding needle twice counts once.
    for (const std::string& line : lines_[stream]) n += line.find(needle) != std::string::npos;
    return n;
}

std::vector<std::string> ChildProcess::lines(Stream stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_[stream];
}

std::string ChildProcess::text(Stream stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_[stream];
}

void ChildProcess::reaped(int status) {
    reaped_ = true;
    // A death by signal is stored as -1.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::exited() {
    if (pid_ <= 0 || reaped_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped(status);
    return reaped_;
}

void ChildProcess::signal(int signo) {
    // Never a signal to a collected child: its number may belong to another process by now.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signo);
}

int ChildProcess::wait(std::chrono::milliseconds deadline) {
    // A failed start, or a second wait, returns the stored status.
    if (pid_ <= 0) return exitStatus_;
    if (!reaped_) {
        {
            // Both outputs close when the child exits.
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait is on end of output, since waitpid has no timeout. If the deadline passes,
            // SIGKILL ends the child, which also closes its pipes.
            if (!changed_.wait_for(lock, deadline, [&] { return ended_; })) {
                lock.unlock();
                ::kill(pid_, SIGKILL);
            }
        }
        int status = 0;
        pid_t done;
        do done = ::waitpid(pid_, &status, 0);
        while (done < 0 && errno == EINTR);
        if (done == pid_) reaped(status);
        else reaped_ = true;
    }
    // From here the destructor will not kill the child, and the reader ends once both pipes have
    // closed.
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return exitStatus_;
}

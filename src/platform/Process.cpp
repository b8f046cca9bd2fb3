/*
 * Wraps Linux calls and /proc for process helpers, plus two classes. SignalWatcher keeps its state
 * in Impl, the IoHandler the loop calls: the constructor blocks the signals, opens a signalfd on
 * them and registers it, and release undoes these steps in reverse, both from the destructor and
 * when setup stops part way. DescriptorReserve holds descriptors on the null device; release gives
 * them back and take reopens them.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace process {
namespace {
// A lone "/" stays, since the loop stops at one character.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string executableDirectory() {
    std::string path(256, '\0');
    for (;;) {
        // readlink neither terminates nor reports truncation; a count equal to the buffer size may
        // mean a cut path, so the buffer doubles: 256, 512, ...
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);   // possibly cut: try again with more room
    }
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // An executable in the root directory gives "/".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string computerName() {
    char name[256] = {};
    // The zeroed buffer and the size less one keep a terminator even when the name is cut.
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

void redirectStdioToNull() {
    std::fflush(stdout);
    int fd = ::open(kNullDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    ::dup2(fd, STDIN_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    // The opened descriptor may itself be 0, 1 or 2 when those were closed; closing it then would
    // close a redirected stream. Standard error stays as it was.
    if (fd > STDERR_FILENO) ::close(fd);
}

void makeStdoutLineBuffered() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

bool setCurrentDirectory(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

bool directoryWritable(const std::string& dir) {
    std::string probe = (dir.empty() ? std::string(".") : dir) + "/.tarnwick-probe-XXXXXX";
    // mkostemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool makeDirectories(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Also true when the directory already existed; the error from creation is ignored.
    return std::filesystem::is_directory(dir, ec);
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // On failure the path is returned only without trailing slashes, possibly still relative.
    if (ec) return withoutTrailingSlash(path);
    return withoutTrailingSlash(abs.lexically_normal().string());
}

void ignoreSignal(int signo) {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
}

void raiseOpenFileLimit() {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        // The kernel refuses an infinite descriptor limit; its ceiling is nr_open.
        unsigned long nrOpen = 1048576;
        // The default stays when the file cannot be opened.
        std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
        target = static_cast<rlim_t>(nrOpen);
    }
    // Also stops when nr_open is not above the current soft limit.
    if (target <= limit.rlim_cur) return;
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void releaseFreeMemory() { ::malloc_trim(0); }

std::size_t openFileLimit() {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    // An infinite limit is reported as 2^20.
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t openDescriptorCount() {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) return 0;
    std::size_t count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return 0;
        ++count;
    }
    return count > 0 ? count - 1 : 0;   // less the one the listing itself holds open
}
}  // namespace process

struct SignalWatcher::Impl : IoHandler {
    std::function<void(int)> handler;
    sigset_t watched = {};
    sigset_t previous = {};
    bool blocked = false;
    int fd = -1;
    EventLoop* loop = nullptr;
    EventLoop::Token token = 0;

    void onIoReady(std::uint32_t) override {
        // One signal per round: the handler is the last thing run here, so it may end
        // the watcher; further signals stay readable for the next round.
        signalfd_siginfo info = {};
        // A short read, or none pending on the non-blocking descriptor, returns without calling
        // the handler.
        if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
        handler(static_cast<int>(info.ssi_signo));
    }

    void discardPending() {
        signalfd_siginfo info = {};
        // Reads until read fails, which on this non-blocking descriptor happens once the queue is
        // empty.
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

    void release() {
        // The watch is removed only while the loop that registered it is current on this thread.
        if (token != 0 && EventLoop::current() == loop) loop->removeWatch(token);
        token = 0;
        if (fd >= 0) {
            // A signal that arrives while the owner goes away was meant for it; unblocking
            // it now would apply the default action (termination) instead.
            discardPending();
            ::close(fd);
            fd = -1;
        }
        if (blocked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        blocked = false;
    }
};

SignalWatcher::SignalWatcher(std::vector<int> signals, std::function<void(int)> handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    sigemptyset(&impl_->watched);
    for (int signo : signals) sigaddset(&impl_->watched, signo);
    impl_->loop = EventLoop::current();
    if (!impl_->loop) return;
    // pthread_sigmask changes the calling thread's mask, and the previous one is kept for release.
    impl_->blocked = ::pthread_sigmask(SIG_BLOCK, &impl_->watched, &impl_->previous) == 0;
    if (impl_->blocked) impl_->fd = ::signalfd(-1, &impl_->watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (impl_->fd >= 0) impl_->token = impl_->loop->addWatch(impl_->fd, EPOLLIN, impl_.get());
    if (impl_->token == 0) impl_->release();   // not delivered: leave the default actions in place
}

SignalWatcher::~SignalWatcher() { impl_->release(); }

// True only once the descriptor is registered with the loop.
bool SignalWatcher::ok() const { return impl_->token != 0; }

// Opens descriptors until count_ are held, so a second call while holding does nothing; on failure
// the partial set is closed and held() becomes false.
bool DescriptorReserve::take() {
    while (fds_.size() < count_) {
        int fd = ::open(process::kNullDevice, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            release();
            return false;
        }
        fds_.push_back(fd);
    }
    return true;
}

void DescriptorReserve::release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

#include "CenterProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) return text;
    }
}

}  // namespace

std::string centerBinary() {
    const char* dir = std::getenv("TARNWICK_BIN_DIR");
    return std::string(dir ? dir : ".") + "/tarnwick-center";
}

CenterProcess::CenterProcess(std::vector<std::string> options) {
    std::vector<std::string> args{centerBinary()};
    bool hasListen = false;
    for (const std::string& o : options) hasListen |= o.rfind("--listen", 0) == 0;
    if (!hasListen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    args.insert(args.end(), options.begin(), options.end());

    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(args, devNull, err[1]);
    ::close(devNull);
    ::close(err[1]);
    if (pid_ < 0) {
        ::close(err[0]);
        ADD_FAILURE() << "cannot start " << args[0];
        return;
    }
    reader_ = std::thread([this, fd = err[0]] { readLog(fd); });
    std::string line = waitForLog("listening on ");
    std::size_t colon = line.rfind(':');
    if (colon != std::string::npos) port_ = static_cast<unsigned>(std::atoi(line.c_str() + colon + 1));
    EXPECT_NE(port_, 0u) << "no listening line in:\n" << logText();
}

CenterProcess::~CenterProcess() {
    if (pid_ > 0) stop(SIGKILL);
    if (reader_.joinable()) reader_.join();
}

void CenterProcess::readLog(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        std::lock_guard<std::mutex> lock(mutex_);
        while ((nl = partial.find('\n')) != std::string::npos) {
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    eof_ = true;
    changed_.notify_all();
}

std::string CenterProcess::waitForLog(const std::string& needle, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, deadline, [&] {
        for (const std::string& line : lines_)
            if (line.find(needle) != std::string::npos) {
                found = line;
                return true;
            }
        return eof_;
    });
    return found;
}

std::string CenterProcess::logText() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
}

int CenterProcess::stop(int signo, std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signo);
    {
        // The log pipe closes when the process exits.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, deadline, [&] { return eof_; })) {
            lock.unlock();
            ::kill(pid_, SIGKILL);
        }
    }
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 ? exitStatus(status) : -1;
}

CommandResult runCenterCommand(const std::vector<std::string>& words) {
    CommandResult result;
    std::vector<std::string> args{centerBinary()};
    args.insert(args.end(), words.begin(), words.end());
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
    pid_t pid = spawn(args, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid > 0) {
        // The outputs are short: read one, then the other, without risk of blocking.
        result.out = readAll(out[0]);
        result.err = readAll(err[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) result.exitCode = exitStatus(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

#include "platform/FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace filecheck {

std::string typeName(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "not a regular file";
    }
}

std::string systemReason(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

Status examine(const std::string& path) {
    Status status;
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return status;   // Missing
        status.kind = Kind::Failed;
        status.what = systemReason(errno);
        return status;
    }
    status.mode = st.st_mode & 07777;
    status.what = typeName(st.st_mode);
    status.kind = S_ISREG(st.st_mode) ? Kind::Regular : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::NotRegular;
    return status;
}

std::string readProblem(const std::string& path) {
    // O_NONBLOCK: a FIFO put there after examine() must not block the open either.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return systemReason(errno);
    ::close(fd);
    return std::string();
}

}  // namespace filecheck

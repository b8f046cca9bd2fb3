/*
 * Classifies a path with stat and tells who besides the owner and this program's user may use a
 * file. examine and typeName turn a stat mode into a Kind and a name, systemReason formats an
 * errno, and readProblem tries a non-blocking open. sharedWith reads the raw POSIX access ACL from
 * the system.posix_acl_access extended attribute and judges its entries; without one it falls back
 * to the group and other mode bits.
 */
#include "platform/FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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
        // A missing file, or a path through something that is not a directory, counts as Missing
        // with no reason text.
        if (errno == ENOENT || errno == ENOTDIR) return status;   // Missing
        status.kind = Kind::Failed;
        status.what = systemReason(errno);
        return status;
    }
    // Keeps the permission, setuid, setgid and sticky bits only.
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

namespace {
// The kernel's form of an access ACL (extended attribute system.posix_acl_access): a
// version word, then entries of tag, permission bits and id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
enum AclTag : std::uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};

// Builds the value from the last byte down, so the bytes 02 00 00 00 give 2.
std::uint32_t little(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The entries of the file's access ACL; false when it has none (or it cannot be read).
bool accessAcl(const std::string& path, std::vector<AclEntry>& entries) {
    // Room for the version word and 64 entries; a larger ACL makes getxattr fail, and the file is
    // then treated as having no ACL.
    unsigned char raw[4 + 8 * 64];
    ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", raw, sizeof raw);
    // The attribute must hold the version and a whole number of 8-byte entries.
    if (n < 4 || little(raw, 4) != kAclVersion || (n - 4) % 8 != 0) return false;
    for (ssize_t at = 4; at < n; at += 8)
        entries.push_back({static_cast<std::uint16_t>(little(raw + at, 2)), static_cast<std::uint16_t>(little(raw + at + 2, 2)),
                           little(raw + at + 4, 4)});
    return true;
}

std::string aclSharing(const std::vector<AclEntry>& entries) {
    // Without a Mask entry the mask allows everything, so named entries and the owning group count
    // with their full bits.
    std::uint16_t mask = 07;
    for (const AclEntry& e : entries)
        if (e.tag == Mask) mask = e.perm;
    const uid_t self = ::geteuid();
    for (const AclEntry& e : entries) {
        // Named entries and the owning group count only with the mask; others always.
        const std::uint16_t effective = e.tag == Other ? e.perm : e.perm & mask;
        if (effective == 0) continue;
        switch (e.tag) {
        case User:
            // A named entry for this program's own effective user is not sharing; owner and mask
            // entries are never reported.
            if (e.id != self) return "user " + std::to_string(e.id) + " (ACL)";
            break;
        case GroupObj: return "its group (ACL)";
        case Group: return "group " + std::to_string(e.id) + " (ACL)";
        case Other: return "others (ACL)";
        default: break;
        }
    }
    return std::string();
}
}  // namespace

std::string sharedWith(const std::string& path) {
    std::vector<AclEntry> entries;
    if (accessAcl(path, entries)) return aclSharing(entries);
    struct stat st = {};
    // Without an ACL only the group and other bits matter: mode 0640 gives "group or others (mode
    // 0640)", while a failed stat or no such bits gives "".
    if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & (S_IRWXG | S_IRWXO))) return std::string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("group or others (mode ") + mode + ")";
}

}  // namespace filecheck

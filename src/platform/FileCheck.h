#pragma once
// What a path is, found without opening it, so that a FIFO or a device in place of a
// settings file can never block the agent: a regular file, a directory, missing,
// something else (named), or not examinable (the system's reason).
#include <string>

namespace filecheck {
enum class Kind { Regular, Directory, Missing, NotRegular, Failed };

struct Status {
    Kind kind = Kind::Missing;
    std::string what;   // what it is ("a FIFO", "a directory", ...); Failed: the system's reason and errno
    unsigned mode = 0;  // permission bits of what the path names (after symbolic links)
};

Status examine(const std::string& path);
// "" when the file at path opens for reading, otherwise the system's reason. Opens without
// blocking and closes at once; meant for a path that examine() found regular.
std::string readProblem(const std::string& path);
// The system's reason for errno err with its number: "Permission denied (errno 13)".
std::string systemReason(int err);
// "a FIFO", "a directory", ...: what a file of this type is called in a message.
std::string typeName(unsigned mode);
// Who other than the file's owner and this program's user may use the file at path: ""
// when nobody, otherwise who ("group or others (mode 0640)", "user 1001 (ACL)", ...). A
// file with an access ACL is judged by its entries, since its mode then shows the ACL's
// mask in place of the owning group's bits; an entry for this program's own user is how
// systemd hands a credential to a service (owner root, mode 0400, read for the service's
// user through the ACL).
std::string sharedWith(const std::string& path);
}  // namespace filecheck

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
}  // namespace filecheck

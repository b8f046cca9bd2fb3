/*
 * Keeps the settings directory in a function-local static; before it is set, pathOf("a.ini") gives
 * "/a.ini".
 */
#include "platform/Settings.h"

namespace settings {
namespace {
std::string& directory() {
    static std::string dir;
    return dir;
}
}  // namespace

const std::string& programDirectory() { return directory(); }
void setProgramDirectory(const std::string& dir) { directory() = dir; }
std::string pathOf(const std::string& fileName) { return directory() + "/" + fileName; }
}  // namespace settings

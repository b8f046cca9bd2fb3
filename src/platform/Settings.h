#pragma once
// The settings directory every settings file path is built from: the executable's
// directory, or the directory given with --config-dir. Set once at start-up.
#include <string>

namespace settings {
const std::string& programDirectory();
void setProgramDirectory(const std::string& dir);
// programDirectory() + "/" + fileName.
std::string pathOf(const std::string& fileName);
}  // namespace settings

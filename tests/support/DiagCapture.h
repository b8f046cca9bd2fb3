#pragma once
// Collects the diagnostic lines written while it lives (and turns their formatting on).
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Diag.h"

class DiagCapture {
public:
    DiagCapture() {
        diag::setSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~DiagCapture() { diag::setSink({}); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    int count(const std::string& line) const { return static_cast<int>(std::count(lines_.begin(), lines_.end(), line)); }
    bool contains(const std::string& line) const { return count(line) > 0; }
    // The lines that start with prefix (a whole line ends with its line break).
    int countPrefix(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool containsPrefix(const std::string& prefix) const { return countPrefix(prefix) > 0; }

private:
    std::vector<std::string> lines_;
};

// The notification area of a real X display: the built agent runs its window on Xvfb,
// and a tray (trayer) is started after it and stopped again. The window notices each
// change within its one-second check. Skipped where Xvfb or trayer is not installed
// (scripts/install-deps brings both).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;
constexpr char kPresent[] = "notification area present";
constexpr char kGone[] = "no notification area";

bool inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Points the children started meanwhile at another display and platform; the test
// program's own application stays on the offscreen platform.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& display) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~ScopedDisplay() {
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;
};

TEST(TrayOnXvfbTest, TheIconComesAndGoesWithTheNotificationArea) {
    if (!inPath("Xvfb") || !inPath("trayer")) GTEST_SKIP() << "needs Xvfb and trayer (scripts/install-deps)";
    // -displayfd: the server takes a free display number and writes it when it is ready.
    ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    std::string number = xvfb.waitForLine(ChildProcess::Out, "", kWait);
    if (number.empty()) GTEST_SKIP() << "Xvfb did not start: " << xvfb.text(ChildProcess::Err);
    ScopedDisplay display(":" + number);

    TempDir settings;
    ChildProcess agent({programPath("tarnwick"), "-G750", "--config-dir", settings.path()});
    ASSERT_FALSE(agent.waitForLine(ChildProcess::Out, kGone, kWait).empty()) << agent.text(ChildProcess::Err);

    {
        ChildProcess tray({"trayer"});
        EXPECT_FALSE(agent.waitForLine(ChildProcess::Out, kPresent, kWait).empty()) << tray.text(ChildProcess::Err);
        tray.stop(SIGTERM, kWait);
    }
    EXPECT_FALSE(agent.waitForLine(ChildProcess::Out, kGone, kWait, 1).empty());
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0) << agent.text(ChildProcess::Err);
    xvfb.stop(SIGTERM, kWait);
}

}  // namespace

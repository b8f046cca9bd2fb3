#include "support/CenterProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::vector<std::string> centerArgs(const std::vector<std::string>& words) {
    std::vector<std::string> args{programPath("tarnwick-center")};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

std::vector<std::string> withListen(std::vector<std::string> options) {
    bool hasListen = false;
    // rfind(..., 0) == 0 is a prefix test, so both '--listen addr' and '--listen=addr' count.
    for (const std::string& o : options) hasListen |= o.rfind("--listen", 0) == 0;
    if (!hasListen) options.insert(options.begin(), {"--listen", "127.0.0.1:0"});
    return options;
}

}  // namespace

CenterProcess::CenterProcess(std::vector<std::string> options, std::vector<std::string> launcher)
    : process_([&] {
          std::vector<std::string> args = centerArgs(withListen(std::move(options)));
          args.insert(args.begin(), launcher.begin(), launcher.end());
          return args;
      }()) {
    if (!process_.started()) {
        ADD_FAILURE() << "cannot start " << programPath("tarnwick-center");
        return;
    }
    // A loaded machine may take a while to start a sanitized build.
    std::string line = waitForLog("listening on ", std::chrono::seconds(15));
    // The port is the number after the last colon of the log line; if that number is 0 or is never
    // read, the check below prints the whole log.
    std::size_t colon = line.rfind(':');
    if (colon != std::string::npos) port_ = static_cast<unsigned>(std::atoi(line.c_str() + colon + 1));
    EXPECT_NE(port_, 0u) << "no listening line in:\n" << logText();
}

CommandResult runCenterCommand(const std::vector<std::string>& words) {
    ChildProcess center(centerArgs(words));
    CommandResult result;
    result.exitCode = center.wait(std::chrono::seconds(10));
    result.out = center.text(ChildProcess::Out);
    result.err = center.text(ChildProcess::Err);
    return result;
}

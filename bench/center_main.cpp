// tw-bench-center --port P --pid PID --agents N [...]: the Center capacity run against the
// Center listening on port P (process PID); bench/center.py starts the Center and reads
// the JSON lines this prints.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "CenterRun.h"
#include "Net.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    bench::net::raiseFileLimit();
    bench::Options options;
    std::string error;
    if (!options.parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::fprintf(stderr, "tw-bench-center: %s\n", error.c_str());
        return 2;
    }
    return bench::runCenterCapacity(options);
}

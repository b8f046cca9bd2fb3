// tw-bench-client WORKLOAD [options]: drives one workload against tw-bench-server through
// whatever relay listens on the given ports, and prints its result as JSON.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Net.h"
#include "Options.h"
#include "Runs.h"

using namespace bench;

namespace {

// Printed on a malformed command line and on an unknown workload word, and both of those exit with
// 2.
void usage() {
    std::fprintf(stderr,
                 "usage: tw-bench-client bulk --port P --direction up|down --bytes N\n"
                 "       tw-bench-client setup --port P --count N\n"
                 "       tw-bench-client concurrent --ports P,.. --sessions N --bytes N --pace K [--hold]\n"
                 "                                  [--open-timeout S] [--transfer-timeout S]\n"
                 "       tw-bench-client stall --ports P,.. --sessions N --seconds S [--warmup S] [--stalled]\n");
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a connection the other end has closed fails with EPIPE, so
    // the workload can report it instead of the process being killed.
    std::signal(SIGPIPE, SIG_IGN);
    net::raiseFileLimit();
    if (argc < 2) {
        usage();
        return 2;
    }
    std::string workload = argv[1];
    Options options;
    std::string error;
    // argv[1] is the workload word, so the options are parsed from argv[2] on.
    if (!options.parse(std::vector<std::string>(argv + 2, argv + argc), error)) {
        std::fprintf(stderr, "tw-bench-client: %s\n", error.c_str());
        usage();
        return 2;
    }
    // Each run returns the process exit code itself, so main passes it through unchanged.
    if (workload == "bulk") return runBulk(options);
    if (workload == "setup") return runSetup(options);
    if (workload == "concurrent") return runConcurrent(options);
    if (workload == "stall") return runStall(options);
    usage();
    return 2;
}

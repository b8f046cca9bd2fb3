#pragma once
// The client's workloads. Each prints its result as one JSON line on standard output and
// returns the process's exit code (0 when every byte arrived intact).
#include "Options.h"

namespace bench {

// bulk --port P --direction up|down --bytes N
int runBulk(const Options& options);
// setup --port P --count N: connect to first echoed byte, one session after another
int runSetup(const Options& options);
// concurrent --ports P,.. --sessions N --bytes N --pace K [--hold] [--open-timeout S] [--transfer-timeout S]
int runConcurrent(const Options& options);
// stall --ports P,.. --sessions N --seconds S [--stalled] [--warmup S]
int runStall(const Options& options);

}  // namespace bench

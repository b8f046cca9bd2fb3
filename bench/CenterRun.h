#pragma once
// The Center capacity run (CenterRun.cpp); prints one JSON line per phase.
#include "Options.h"

namespace bench {

// --port P --pid PID --agents N [--limit S] [--sessions N] [--churn N] [--churn-seconds S]
int runCenterCapacity(const Options& options);

}  // namespace bench

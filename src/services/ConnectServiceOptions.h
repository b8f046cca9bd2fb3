#pragma once
// What the consumer side of an agent runs with. The program uses the defaults; tests
// shorten the start period or start the request numbers just before their wrap.
#include <cstdint>

struct ConnectServiceOptions {
    // How long a session may wait for its start after its request.
    int startPeriodMs = 60000;
    // The request counter's value before the first request of the run.
    std::uint32_t firstRequestCounter = 0;
};

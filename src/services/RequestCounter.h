#pragma once
// The request numbers of one agent, one counter shared by all its controllers, never
// stored: 1, 2, ... 4294967295, then 1 again; never 0. Numbers from 2^31 on read as
// negative where they are shown or sent as signed values.
#include <cstdint>

class RequestCounter {
public:
    // last: the value before the first request (0: the first request gets 1).
    explicit RequestCounter(std::uint32_t last = 0) : last_(last) {}

    std::int32_t take() {
        if (++last_ == 0) last_ = 1;
        return static_cast<std::int32_t>(last_);
    }

private:
    std::uint32_t last_;
};

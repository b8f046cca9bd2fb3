#pragma once
// Seed inputs for every fuzz target, made with the real message builders so that the
// fuzzers start from frames the programs actually exchange. `make fuzz` writes them into
// each target's corpus; the replay tests of the normal suite run them too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The fuzz targets, by the name of their source file without "_fuzz.cpp".
const std::vector<std::string>& targets();
std::vector<Seed> seedsFor(std::string_view target);

}  // namespace fuzz

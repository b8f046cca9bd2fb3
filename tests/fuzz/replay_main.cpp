// Replays a fuzz target without libFuzzer, for the normal test suite: every seed of the
// target, then every file in the directories named on the command line (the target's
// regression inputs: what fuzzing once found). A broken property aborts the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (const fuzz::Seed& seed : fuzz::seedsFor(FUZZ_TARGET)) {
        LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size());
        ++replayed;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("replaying %s\n", entry.path().filename().c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%s: %d inputs replayed, every property held\n", FUZZ_TARGET, replayed);
    return replayed > 0 ? 0 : 1;
}

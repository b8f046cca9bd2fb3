// tw-fuzz-seeds DIR: writes every target's seeds into DIR/<target>/ for `make fuzz`.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Seeds.h"

// Exits with 2 on a wrong argument count and with 1 at the first seed file that cannot be written;
// files already written stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tw-fuzz-seeds DIR\n");
        return 2;
    }
    for (const std::string& target : fuzz::targets()) {
        std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
        // Without an error_code argument, create_directories throws on failure instead of
        // returning false, so a bad DIR ends the program there.
        std::filesystem::create_directories(dir);
        for (const fuzz::Seed& seed : fuzz::seedsFor(target)) {
            // Truncating makes a rerun overwrite a seed of the same name instead of appending to
            // it.
            std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
            if (!out) {
                std::fprintf(stderr, "tw-fuzz-seeds: cannot write %s\n", (dir / seed.name).c_str());
                return 1;
            }
        }
    }
    return 0;
}

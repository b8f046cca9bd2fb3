// The Center's entry point; the server itself lives in src/center.
#include <cstdio>

int main() {
    std::fprintf(stderr, "tarnwick-center: not built yet\n");
    return 1;
}

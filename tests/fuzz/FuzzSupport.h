#pragma once
// What the fuzz targets share: a check that stops the run with a message, the plan that
// cuts an input into the chunks a peer sends, and loopback sockets on the process's one
// event loop, pumped until nothing is left to do.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class EventLoop;

// A broken property is a finding: libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(cond)                                          \
    do {                                                          \
        if (!(cond)) ::fuzz::checkFailed(#cond, __FILE__, __LINE__); \
    } while (0)

namespace fuzz {

[[noreturn]] void checkFailed(const char* what, const char* file, int line);

// An input of the socket targets: two bytes of chunk plan, then the bytes a peer sends.
// Plan byte 0 is 0: everything in one chunk. Otherwise chunks of 1 to 2^(byte 0 % 16)
// bytes, their sizes drawn from a small generator seeded with byte 1; the 64th chunk
// takes the rest, so that a run costs a bounded number of round trips.
struct ChunkedInput {
    std::span<const std::uint8_t> stream;
    std::vector<std::span<const std::uint8_t>> chunks;
};
constexpr std::size_t kMaxChunks = 64;
ChunkedInput splitInput(const std::uint8_t* data, std::size_t size);
// The plan bytes that send `stream` in one chunk (for seeds).
constexpr std::uint8_t kOneChunk[2] = {0, 0};

// The event loop every target runs on, created at first use.
EventLoop& loop();

// The entry point of a socket target: one Harness for the whole run (its sockets and
// listeners are set up once), fed each input's chunks.
template <class Harness>
int runChunked(const std::uint8_t* data, std::size_t size) {
    loop();
    static Harness harness;
    harness.run(splitInput(data, size));
    return 0;
}
// Runs rounds while a socket is ready or work is posted; stops after maxRounds.
void pumpUntilQuiet(int maxRounds = 100000);

// Plain loopback sockets for the peer's side.
int listenLoopback(unsigned& port);
// A connected, non-blocking socket to 127.0.0.1:port; -1 when the connect fails.
int connectLoopback(unsigned port);
// Non-blocking accept; -1 when nothing waits.
int acceptOne(int listenFd);
// Sends every byte, pumping the loop while the socket is full. False when the other
// side has gone (the rest is not sent).
bool sendAll(int fd, std::span<const std::uint8_t> bytes);
// Reads whatever has arrived and appends it to `into` (or drops it when null).
// False once the other side has closed or reset.
bool readAvailable(int fd, std::vector<std::uint8_t>* into);
// Closes with a reset, so no connection lingers in TIME_WAIT across millions of runs.
void closeWithReset(int fd);
// The number of descriptors this process holds.
int openDescriptors();

}  // namespace fuzz

// One session moves `bytes` in one direction; both ends checksum what they saw and the
// server's checksum comes back after the payload.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Checksum.h"
#include "Clock.h"
#include "Json.h"
#include "Net.h"
#include "Pattern.h"
#include "Runs.h"
#include "Wire.h"

namespace bench {
namespace {

// Largest slice handed to one write or read; the 1 GiB default runs as 1024 slices of 1 MiB.
constexpr std::size_t kChunk = 1u << 20;
// Set as the socket's receive timeout in runBulk, so a stalled read in download or in the final
// checksum read fails the run.
constexpr int kStallSeconds = 60;   // a path that moves nothing for this long has failed

// Streams the pattern for seed 0 and the sending side. Only bytes that writeAll has accepted are
// checksummed, so the local digest covers exactly what was sent. Returns false at the first failed
// write.
bool upload(int fd, std::uint64_t bytes, StreamChecksum& sum) {
    const Pattern& pattern = Pattern::instance();
    std::uint64_t origin = Pattern::origin(0, true);
    for (std::uint64_t sent = 0; sent < bytes;) {
        // The last slice is the remainder: 2.5 MiB goes out as 1 MiB, 1 MiB, then 0.5 MiB.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - sent, kChunk));
        const unsigned char* data = pattern.at(origin, sent);
        if (!net::writeAll(fd, data, n)) return false;
        sum.update(data, n);
        sent += n;
    }
    return true;
}

// Reads into one reused buffer and never asks for more than remains, so none of the 8-byte
// checksum that follows the payload is consumed here.
bool download(int fd, std::uint64_t bytes, StreamChecksum& sum) {
    std::vector<unsigned char> buffer(kChunk);
    for (std::uint64_t got = 0; got < bytes;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - got, kChunk));
        ssize_t n = ::recv(fd, buffer.data(), want, 0);
        // Zero means the peer closed and negative means an error or the receive timeout; either
        // breaks the transfer.
        if (n <= 0) return false;
        sum.update(buffer.data(), static_cast<std::size_t>(n));
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

// Prints one JSON line and returns 2 for bad options, 1 for a connect, transfer or checksum
// failure, and 0 when the server's digest equals the local one.
int runBulk(const Options& options) {
    std::uint64_t port = options.number("port", 0);
    std::uint64_t bytes = options.number("bytes", 1ull << 30);
    std::string direction = options.text("direction", "up");
    JsonLine out;
    out.add("workload", "bulk").add("direction", direction).add("bytes", bytes);
    // The port is range-checked here because it is cast to uint16_t below, where 70000 would
    // silently wrap.
    if (!options.conversionError().empty() || port == 0 || port > 65535 || (direction != "up" && direction != "down")) {
        std::fprintf(stderr, "bulk: needs --port P --direction up|down --bytes N\n");
        return 2;
    }
    Fd fd = net::connectLoopback(static_cast<std::uint16_t>(port), false);
    if (!fd.valid()) {
        out.add("ok", false).add("error", "connect").print();
        return 1;
    }
    net::setReceiveTimeout(fd.get(), kStallSeconds);
    bool up = direction == "up";
    Header header;
    header.mode = up ? Mode::Upload : Mode::Download;
    header.bytes = bytes;
    unsigned char headerBytes[Header::kSize];
    header.encode(headerBytes);

    auto start = Clock::now();
    StreamChecksum mine;
    std::uint64_t theirs = 0;
    // The steps run in order: header, then payload, then the server's 8-byte checksum. A failure
    // skips the later steps and leaves theirs at 0, and the timed span includes the checksum read.
    bool moved = net::writeAll(fd.get(), headerBytes, sizeof headerBytes) &&
                 (up ? upload(fd.get(), bytes, mine) : download(fd.get(), bytes, mine)) &&
                 net::readAll(fd.get(), &theirs, sizeof theirs);
    double seconds = secondsSince(start);
    // A broken transfer is never ok, even if theirs happened to match.
    bool ok = moved && theirs == mine.digest();
    out.add("ok", ok).add("seconds", seconds);
    if (!moved) out.add("error", "transfer broke off");
    else if (!ok) out.add("error", "checksum mismatch");
    out.print();
    return ok ? 0 : 1;
}

}  // namespace bench

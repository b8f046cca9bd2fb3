// The Center handling a connection's bytes from the first one: a real Center on
// loopback, one registered agent that offers services (so that lists and session
// requests name something), and a connection that sends the input in chunks.
//
// Whatever arrives, the Center must keep running, send only well-formed frames of the
// types it sends, leave the registered agent connected, and once the connection has
// ended hold no more descriptors than before it (sessions, relay listeners and the link
// itself are all released).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "center/CenterServer.h"
#include "control/ControlMessages.h"

namespace {

// A port nothing listens on right now: bound once, then released for the Center.
unsigned freePort() {
    unsigned port = 0;
    int fd = fuzz::listenLoopback(port);
    ::close(fd);
    return port;
}

CenterOptions options() {
    CenterOptions o;
    o.listenAddress = "127.0.0.1";
    o.listenPort = freePort();
    // No timer may fire during a run: each input must meet the same Center.
    o.echoIntervalMs = o.setupTimeoutMs = o.registerTimeoutMs = 24 * 3600 * 1000;
    return o;
}

// Every frame the Center sent, cut from its bytes; false when they break the format.
bool wellFormed(const std::vector<std::uint8_t>& bytes) {
    static const std::set<std::int32_t> kSent = {control::NodeEntryResult, control::ServiceList,
                                                 control::ServiceListChanged, control::TransferStart,
                                                 control::SessionAssign, control::ASideRequest,
                                                 control::BSideRequest, control::EchoRequest};
    std::size_t at = 0;
    while (bytes.size() - at >= 20) {
        const std::uint8_t* f = bytes.data() + at;
        std::uint32_t length = frame::frameLength(f);
        if (frame::readI32(f + frame::kOffHeaderSize) != frame::kHeaderSize || !control::isValidFrameLength(length) ||
            !kSent.count(frame::messageType(f)))
            return false;
        if (bytes.size() - at < length) break;
        at += length;
    }
    return true;
}

class Harness {
public:
    Harness() : options_(options()), server_(options_) {
        FUZZ_CHECK(server_.start());
        provider_ = fuzz::connectLoopback(options_.listenPort);
        FUZZ_CHECK(provider_ >= 0);
        std::array<std::uint8_t, frame::kMaxFrame> buf;
        std::size_t n = control::buildNodeEntryRequest(buf.data(), {u"provider", {u"echo", u"web"}});
        FUZZ_CHECK(fuzz::sendAll(provider_, {buf.data(), n}));
        fuzz::pumpUntilQuiet();
        std::vector<std::uint8_t> answer;
        FUZZ_CHECK(fuzz::readAvailable(provider_, &answer));
        FUZZ_CHECK(answer.size() >= control::kNodeEntryResultLength &&
                   frame::messageType(answer.data()) == control::NodeEntryResult &&
                   control::readNodeEntryResult(answer.data(), answer.size()).result == 1);
    }

    void run(const fuzz::ChunkedInput& input) {
        const int descriptors = fuzz::openDescriptors();
        int client = fuzz::connectLoopback(options_.listenPort);
        FUZZ_CHECK(client >= 0);
        std::vector<std::uint8_t> sent;
        bool open = true;
        for (std::span<const std::uint8_t> chunk : input.chunks) {
            if (!fuzz::sendAll(client, chunk)) break;
            fuzz::pumpUntilQuiet();
            open = fuzz::readAvailable(client, &sent);
            FUZZ_CHECK(fuzz::readAvailable(provider_, nullptr));
            if (!open) break;
        }
        fuzz::pumpUntilQuiet();
        fuzz::readAvailable(client, &sent);
        FUZZ_CHECK(wellFormed(sent));

        fuzz::closeWithReset(client);
        fuzz::pumpUntilQuiet();
        FUZZ_CHECK(fuzz::readAvailable(provider_, nullptr));
        FUZZ_CHECK(fuzz::openDescriptors() == descriptors);
    }

private:
    CenterOptions options_;
    CenterServer server_;
    int provider_ = -1;   // the registered agent, which must stay connected
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::runChunked<Harness>(data, size);
}

#pragma once
// One connection of the load generators' server: reads the header, then serves the
// workload it names (Wire.h). Non-blocking; the server's loop calls the handlers on
// readiness and asks wantsWrite() to set its interest.
#include <cstdint>
#include <string>

#include "Checksum.h"
#include "Net.h"
#include "Wire.h"

namespace bench {

class ServerConnection {
public:
    explicit ServerConnection(Fd fd);

    int fd() const { return fd_.get(); }
    // Each returns false once the connection is over and is to be closed.
    bool onReadable(unsigned char* scratch, std::size_t scratchSize);
    bool onWritable();
    bool wantsWrite() const { return !control_.empty() || sending_; }
    // False while the connection holds back reading (echo bytes not yet sent back).
    bool wantsRead() const { return control_.size() < kEchoLimit; }

private:
    static constexpr std::size_t kEchoLimit = 1u << 20;

    bool start(const unsigned char* rest, std::size_t length);
    bool consume(const unsigned char* data, std::size_t length);
    void finishSending();
    void checkDone();

    Fd fd_;
    bool haveHeader_ = false;
    unsigned char headerBytes_[Header::kSize] = {};
    std::size_t headerLength_ = 0;
    Header header_;

    std::string control_;          // bytes to send before (or instead of) the pattern
    bool sending_ = false;         // pattern bytes are going out
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
    bool receiveDone_ = false;
    bool sendDone_ = false;
    bool finished_ = false;        // everything answered; waiting for the client to close
    bool corrupt_ = false;
    StreamChecksum sentSum_;
    StreamChecksum receivedSum_;
};

}  // namespace bench

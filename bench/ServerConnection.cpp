/*
 * Serves one client connection of the benchmark server. It reads a fixed-size header, whose mode
 * decides what follows. Incoming bytes are echoed back, hashed into a digest, checked against the
 * pattern stream, or taken as a start signal. Outgoing bytes come from control_ (echoed data, a
 * hello byte, a digest, a verdict) and then from the pattern stream. onReadable and onWritable
 * return false on end of stream, on socket errors other than EAGAIN and EINTR, on a header that
 * fails to decode, and on data beyond what the mode allows.
 */
#include "ServerConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Pattern.h"

namespace bench {
namespace {

constexpr std::size_t kWriteChunk = 1u << 20;
constexpr std::size_t kWritesPerEvent = 4;   // bounded, so one fast reader cannot starve the others

// The digest's eight bytes go out in host byte order.
std::string digestBytes(std::uint64_t digest) { return std::string(reinterpret_cast<const char*>(&digest), 8); }

}  // namespace

ServerConnection::ServerConnection(Fd fd) : fd_(std::move(fd)) {
    net::setNonBlocking(fd_.get());
    net::setNoDelay(fd_.get());
}

bool ServerConnection::onReadable(unsigned char* scratch, std::size_t scratchSize) {
    ssize_t n = ::recv(fd_.get(), scratch, scratchSize, 0);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;   // the client is gone: whatever it expected has been answered or failed
    auto length = static_cast<std::size_t>(n);
    if (haveHeader_) return consume(scratch, length);
    // The header may arrive split over several reads. Bytes gather in headerBytes_ until kSize are
    // there, and whatever follows in the same read goes to start.
    std::size_t take = std::min(length, Header::kSize - headerLength_);
    std::copy_n(scratch, take, headerBytes_ + headerLength_);
    headerLength_ += take;
    if (headerLength_ < Header::kSize) return true;
    auto header = Header::decode(headerBytes_);
    if (!header) return false;
    header_ = *header;
    haveHeader_ = true;
    return start(scratch + take, length - take);
}

bool ServerConnection::start(const unsigned char* rest, std::size_t length) {
    switch (header_.mode) {
    case Mode::Download:
        sending_ = true;
        // Download receives nothing, so receiving counts as done at once and sending begins
        // without waiting.
        receiveDone_ = true;
        break;
    case Mode::Duplex:
        control_.push_back(static_cast<char>(kHello));
        break;
    case Mode::Echo:
    case Mode::Upload:
    case Mode::Stream:
        break;
    }
    return length == 0 || consume(rest, length);
}

bool ServerConnection::consume(const unsigned char* data, std::size_t length) {
    switch (header_.mode) {
    case Mode::Echo:
        // Echoed bytes queue in control_, which onWritable sends before anything else.
        control_.append(reinterpret_cast<const char*>(data), length);
        return true;
    case Mode::Stream:
        sending_ = true;   // the client's first byte starts the stream
        return true;
    case Mode::Download:
        // Any byte after the digest has been queued ends the connection.
        return !finished_;   // the client sends nothing until it closes
    case Mode::Upload:
    case Mode::Duplex:
        break;
    }
    // Example: with 100 announced and 90 received, a read of 20 exceeds the remaining 10 and
    // fails. The subtraction cannot wrap, because received_ never passes bytes.
    if (receiveDone_ || length > header_.bytes - received_) return false;   // more than announced
    if (header_.mode == Mode::Upload) {
        receivedSum_.update(data, length);
    } else {
        if (received_ == 0) sending_ = true;   // the client's first byte starts the download
        // Each byte is compared at its own offset in the upstream stream, so a dropped, repeated
        // or reordered chunk sets corrupt_, which checkDone reports.
        if (!Pattern::instance().matches(Pattern::origin(header_.seed, true), received_, data, length)) corrupt_ = true;
    }
    received_ += length;
    if (received_ == header_.bytes) {
        receiveDone_ = true;
        if (header_.mode == Mode::Upload) {
            control_ += digestBytes(receivedSum_.digest());
            finished_ = true;
        }
        checkDone();
    }
    return true;
}

bool ServerConnection::onWritable() {
    for (std::size_t round = 0; round < kWritesPerEvent; ++round) {
        const unsigned char* data;
        std::size_t length;
        // Pending control bytes always go before pattern bytes, so a hello, echo or digest never
        // waits behind the stream.
        bool pattern = control_.empty();
        if (!pattern) {
            data = reinterpret_cast<const unsigned char*>(control_.data());
            length = control_.size();
        } else if (sending_) {
            // Stream has no end, so left never reaches 0.
            std::uint64_t left = header_.mode == Mode::Stream ? std::numeric_limits<std::uint64_t>::max()
                                                                : header_.bytes - sent_;
            if (left == 0) {
                finishSending();
                // The loop goes on, so a digest or verdict queued by finishSending can go out in
                // the same event.
                continue;
            }
            data = Pattern::instance().at(Pattern::origin(header_.seed, false), sent_);
            // A send never exceeds 1 MiB, the length at() serves contiguously.
            length = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWriteChunk));
        } else {
            return true;
        }
        ssize_t n = ::send(fd_.get(), data, length, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        auto done = static_cast<std::size_t>(n);
        if (!pattern) {
            control_.erase(0, done);
            continue;
        }
        // Stream bytes are not hashed, since that mode reports no digest.
        if (header_.mode != Mode::Stream) sentSum_.update(data, done);
        sent_ += done;
        // A short send means the socket buffer is full; the rest waits for the next writable
        // event.
        if (done < length) return true;   // the socket is full
    }
    return true;
}

void ServerConnection::finishSending() {
    sending_ = false;
    sendDone_ = true;
    if (header_.mode == Mode::Download) {
        control_ += digestBytes(sentSum_.digest());
        finished_ = true;
    }
    checkDone();
}

void ServerConnection::checkDone() {
    // Only Duplex sends a verdict, once, after both directions have finished.
    if (header_.mode != Mode::Duplex || finished_ || !receiveDone_ || !sendDone_) return;
    control_.push_back(static_cast<char>(corrupt_ ? kCorrupt : kVerified));
    finished_ = true;
}

}  // namespace bench

/*
 * Encodes and decodes control frames with every field at a fixed byte offset. Each builder calls
 * startFrame, which zero-fills the frame's length and writes the header, and then writes its
 * integer and text fields. Because the frame is zeroed first, any field left unwritten and every
 * text terminator reads as zero. Each reader wraps the frame in a FieldReader bound to the valid
 * byte count, so a short frame yields zeros, empty strings or fewer list entries instead of reads
 * past its end. The functions keep no state between calls.
 */
#include "control/ControlMessages.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace control {
namespace {

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Starts a frame of `length` bytes: zero-filled, then the header.
void startFrame(std::uint8_t* buf, std::size_t length, MsgType type) {
    // The whole frame is cleared, not just the header. writeText depends on this for its
    // terminator and padding, and fields a builder skips are sent as zero.
    std::memset(buf, 0, length);
    // bodySize is the frame length minus the header. For kReportLength 28 this gives a body of 8
    // bytes.
    frame::writeHeader(buf, static_cast<std::int32_t>(length - frame::kHeaderSize), type);
}

// Writes at most 31 units of s as UTF-16LE; the field is already zero, so the terminator
// and the rest of the field stay zero. A cut never keeps the high half of a surrogate pair
// without its low half. (Counts units in place of text::cutUnits to stay allocation-free.)
void writeText(std::uint8_t* field, std::u16string_view s) {
    // The field has room for 31 units plus a zero unit. With a 40-unit string, n becomes 31. If
    // s[30] is a high surrogate, n drops to 30 so the pair is not split.
    std::size_t n = s.size();
    if (n > kTextUnits - 1) {
        n = kTextUnits - 1;
        if (isHighSurrogate(s[n - 1])) --n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Each unit is written low byte first, the same little-endian order that frame::readI32
        // and FieldReader::text use.
        field[2 * i] = static_cast<std::uint8_t>(s[i]);
        field[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
}

// Reads fields of a received frame without looking past its valid bytes.
class FieldReader {
public:
    FieldReader(const std::uint8_t* frame, std::size_t length) : frame_(frame), length_(length) {}

    // 0 unless the whole integer lies inside the frame.
    std::int32_t i32(std::size_t off) const {
        // In a 24-byte frame, i32(20) reads bytes 20 to 23. i32(24) would need bytes up to 27, so
        // it returns 0.
        return off + 4 <= length_ ? frame::readI32(frame_ + off) : 0;
    }

    // Up to the first zero unit, the 32nd unit or the frame's end, whichever comes first.
    std::u16string text(std::size_t off) const {
        std::u16string s;
        if (off >= length_) return s;
        // Only whole two-byte units are read, so an odd trailing byte is ignored. For example,
        // text(92) on a 100-byte frame reads at most 4 units.
        std::size_t units = std::min(kTextUnits, (length_ - off) / 2);
        for (std::size_t i = 0; i < units; ++i) {
            const std::uint8_t* p = frame_ + off + 2 * i;
            char16_t u = static_cast<char16_t>(p[0] | p[1] << 8);
            if (u == 0) break;
            s += u;
        }
        return s;
    }

    // How many whole items of `size` bytes, starting at `off`, the frame holds.
    std::size_t wholeItems(std::size_t off, std::size_t size) const {
        // For example, wholeItems(24, 128) on a 300-byte frame is 276 / 128 = 2. An offset at or
        // past the end gives 0, which avoids an unsigned wrap.
        return off < length_ ? (length_ - off) / size : 0;
    }

private:
    const std::uint8_t* frame_;
    std::size_t length_;
};

// At most `limit` items, and none for a count of 0 or less.
std::size_t itemsToRead(std::int32_t count, std::size_t limit) {
    // The count comes from the peer. Checking for values of zero or less first stops a negative
    // count from turning into a huge size_t.
    return count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), limit);
}

std::size_t buildReport(std::uint8_t* buf, MsgType type, const ReportMsg& msg) {
    startFrame(buf, kReportLength, type);
    frame::writeI32(buf + 20, msg.sessionID);
    frame::writeI32(buf + 24, msg.result);
    return kReportLength;
}

std::size_t buildEmpty(std::uint8_t* buf, MsgType type) {
    startFrame(buf, kEmptyFrameLength, type);
    return kEmptyFrameLength;
}

}  // namespace

// ---- header -------------------------------------------------------------------------

std::optional<FrameHeader> readHeader(const std::uint8_t* data, std::size_t available) {
    // frameLength adds the sizes as unsigned numbers, so a hostile header can wrap it or make it
    // huge. The caller checks the result with isValidFrameLength before trusting it.
    if (available < static_cast<std::size_t>(frame::kHeaderSize)) return std::nullopt;
    FrameHeader h;
    h.type = frame::messageType(data);
    h.bodySize = frame::readI32(data + frame::kOffBodySize);
    h.length = frame::frameLength(data);
    return h;
}

// ---- builders (agent side) ----------------------------------------------------------

std::size_t buildNodeEntryRequest(std::uint8_t* buf, const NodeEntryRequestMsg& msg) {
    startFrame(buf, kNodeEntryRequestLength, NodeEntryRequest);
    writeText(buf + 20, msg.nodeName);
    // The values at 84 and 114 are fixed. The count follows at 118, then ten 64-byte name slots
    // from 122, ending at 122 + 640 = 762 = kNodeEntryRequestLength.
    frame::writeI32(buf + 84, 1);
    frame::writeI32(buf + 114, 0);
    // Services beyond the tenth are dropped without notice, and the count sent matches the slots
    // actually written.
    std::size_t count = std::min(msg.services.size(), kMaxOfferedServices);
    frame::writeI32(buf + 118, static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) writeText(buf + 122 + kTextBytes * i, msg.services[i]);
    return kNodeEntryRequestLength;
}

std::size_t buildServiceListRequest(std::uint8_t* buf) { return buildEmpty(buf, ServiceListRequest); }

std::size_t buildConnectRequest(std::uint8_t* buf, const ConnectRequestMsg& msg) {
    startFrame(buf, kConnectRequestLength, ConnectRequest);
    writeText(buf + 20, msg.nodeName);
    frame::writeI32(buf + 84, msg.reqID);
    writeText(buf + 88, msg.offerNode);
    writeText(buf + 152, msg.serviceName);
    return kConnectRequestLength;
}

std::size_t buildRelayConnectReport(std::uint8_t* buf, const ReportMsg& msg) {
    return buildReport(buf, RelayConnectReport, msg);
}

std::size_t buildASideConnectReport(std::uint8_t* buf, const ReportMsg& msg) {
    return buildReport(buf, ASideConnectReport, msg);
}

std::size_t buildBSideConnectReport(std::uint8_t* buf, const ReportMsg& msg) {
    return buildReport(buf, BSideConnectReport, msg);
}

// The sequence number and body stay as received. The returned length is the received headerSize +
// bodySize, so the caller must already have checked it against the bytes held.
std::uint32_t turnIntoEchoReply(std::uint8_t* data) {
    frame::writeI32(data + frame::kOffMessageType, EchoReply);
    return frame::frameLength(data);
}

// ---- builders (Center side) ---------------------------------------------------------

std::size_t buildNodeEntryResult(std::uint8_t* buf, const NodeEntryResultMsg& msg) {
    startFrame(buf, kNodeEntryResultLength, NodeEntryResult);
    frame::writeI32(buf + 20, msg.result);
    return kNodeEntryResultLength;
}

std::size_t buildServiceList(std::uint8_t* buf, const ServiceListMsg& msg, std::size_t& entriesWritten) {
    entriesWritten = std::min(msg.entries.size(), kMaxServiceListEntries);
    // With the full 257 entries, the length is 24 + 128 * 257 = 32920. This stays within
    // frame::kMaxFrame of 33024.
    std::size_t length = 24 + kServiceEntryBytes * entriesWritten;
    startFrame(buf, length, ServiceList);
    frame::writeI32(buf + 20, static_cast<std::int32_t>(entriesWritten));
    for (std::size_t i = 0; i < entriesWritten; ++i) {
        std::uint8_t* entry = buf + 24 + kServiceEntryBytes * i;
        writeText(entry, msg.entries[i].nodeName);
        writeText(entry + kTextBytes, msg.entries[i].serviceName);
    }
    return length;
}

std::size_t buildServiceListChanged(std::uint8_t* buf) { return buildEmpty(buf, ServiceListChanged); }

std::size_t buildTransferStart(std::uint8_t* buf, const TransferStartMsg& msg) {
    startFrame(buf, kTransferStartLength, TransferStart);
    // Bytes 20 to 83 and 88 to 91 are left as zero, and readTransferStart skips them too.
    frame::writeI32(buf + 84, msg.reqID);
    writeText(buf + 92, msg.offerNode);
    writeText(buf + 156, msg.serviceName);
    frame::writeI32(buf + 220, msg.result);
    return kTransferStartLength;
}

std::size_t buildSessionAssign(std::uint8_t* buf, const SessionAssignMsg& msg) {
    startFrame(buf, kSessionAssignLength, SessionAssign);
    frame::writeI32(buf + 84, msg.reqID);
    frame::writeI32(buf + 88, msg.sessionID);
    writeText(buf + 92, msg.offerNode);
    writeText(buf + 156, msg.serviceName);
    frame::writeI32(buf + 220, msg.relayPort);
    return kSessionAssignLength;
}

std::size_t buildASideRequest(std::uint8_t* buf, const ASideRequestMsg& msg) {
    startFrame(buf, kASideRequestLength, ASideRequest);
    frame::writeI32(buf + 20, msg.sessionID);
    // Bytes 24 to 87 stay zero. The service name starts at 88, and the relay port at 152 follows
    // its 64-byte field.
    writeText(buf + 88, msg.serviceName);
    frame::writeI32(buf + 152, msg.relayPort);
    writeText(buf + 156, msg.extraText);
    return kASideRequestLength;
}

std::size_t buildBSideRequest(std::uint8_t* buf, const BSideRequestMsg& msg) {
    startFrame(buf, kBSideRequestLength, BSideRequest);
    frame::writeI32(buf + 20, msg.sessionID);
    return kBSideRequestLength;
}

std::size_t buildEchoRequest(std::uint8_t* buf, std::span<const std::uint8_t> body) {
    // The body is cut at 33024 - 20 = 33004 bytes, so the frame always fits the caller's kMaxFrame
    // buffer.
    std::size_t bodySize = std::min(body.size(), frame::kMaxFrame - frame::kHeaderSize);
    std::size_t length = frame::kHeaderSize + bodySize;
    startFrame(buf, length, EchoRequest);
    // The memcpy is skipped for an empty body, whose data pointer may be null.
    if (bodySize > 0) std::memcpy(buf + frame::kHeaderSize, body.data(), bodySize);
    return length;
}

// ---- readers (agent side) -----------------------------------------------------------

NodeEntryResultMsg readNodeEntryResult(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(20)};
}

ServiceListMsg readServiceList(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    // The announced count is capped by the entries present in full. A count of 5 in a 300-byte
    // frame yields only 2 entries.
    std::size_t n = itemsToRead(r.i32(20), r.wholeItems(24, kServiceEntryBytes));
    ServiceListMsg msg;
    msg.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t off = 24 + kServiceEntryBytes * i;
        msg.entries.push_back({r.text(off), r.text(off + kTextBytes)});
    }
    return msg;
}

TransferStartMsg readTransferStart(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(84), r.text(92), r.text(156), r.i32(220)};
}

SessionAssignMsg readSessionAssign(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(84), r.i32(88), r.text(92), r.text(156), r.i32(220)};
}

ASideRequestMsg readASideRequest(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(20), r.text(88), r.i32(152), r.text(156)};
}

BSideRequestMsg readBSideRequest(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(20)};
}

// ---- readers (Center side) ----------------------------------------------------------

NodeEntryRequestMsg readNodeEntryRequest(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    NodeEntryRequestMsg msg;
    msg.nodeName = r.text(20);
    // The count is capped both by the ten slots a builder writes and by the whole 64-byte slots
    // present, so a large count never grows the vector past 10.
    std::size_t n = itemsToRead(r.i32(118), std::min(kMaxOfferedServices, r.wholeItems(122, kTextBytes)));
    msg.services.reserve(n);
    for (std::size_t i = 0; i < n; ++i) msg.services.push_back(r.text(122 + kTextBytes * i));
    return msg;
}

ConnectRequestMsg readConnectRequest(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.text(20), r.i32(84), r.text(88), r.text(152)};
}

ReportMsg readReport(const std::uint8_t* frame, std::size_t frameLength) {
    FieldReader r(frame, frameLength);
    return {r.i32(20), r.i32(24)};
}

std::span<const std::uint8_t> readEchoBody(const std::uint8_t* data, std::size_t frameLength) {
    std::size_t header = frame::kHeaderSize;
    // A frame of 20 bytes or less has no body and gives an empty span. Anything longer yields the
    // bytes after the header, up to frameLength.
    if (frameLength <= header) return {};
    return {data + header, frameLength - header};
}

}  // namespace control

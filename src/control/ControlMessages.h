#pragma once
// The control message codec: one builder for every message the agent or the Center sends
// and one reader for every message either side receives.
//
// Builders write a whole frame into the caller's buffer, which must hold at least
// frame::kMaxFrame bytes: the frame's bytes are zero-filled first, then the header and the
// body fields are written at their fixed offsets. They return the frame length and never
// allocate.
//
// Readers take (frame, frameLength), where frameLength is the number of valid bytes of the
// frame (the smaller of headerSize + bodySize and the bytes actually held). They read only
// within those bytes: an integer field that does not lie wholly inside reads as 0, a text
// field ends at its first zero unit, its 32nd unit or the frame's end, and a list yields
// only the entries the frame holds whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/ControlFrame.h"

namespace control {

enum MsgType : std::int32_t {
    NodeEntryRequest = 1,
    NodeEntryResult = 2,
    ServiceListRequest = 3,
    ServiceList = 4,
    ServiceListChanged = 5,
    ConnectRequest = 11,
    TransferStart = 12,
    SessionAssign = 13,
    RelayConnectReport = 14,
    ASideRequest = 15,
    ASideConnectReport = 16,
    BSideRequest = 17,
    BSideConnectReport = 18,
    EchoRequest = 20,
    EchoReply = 21,
};

constexpr std::size_t kTextUnits = 32;            // a text field: 31 units and a zero unit
constexpr std::size_t kTextBytes = kTextUnits * 2;
constexpr std::size_t kMaxOfferedServices = 10;   // name slots in NodeEntryRequest
constexpr std::size_t kServiceEntryBytes = 128;   // node name and service name
constexpr std::size_t kMaxServiceListEntries =
    (frame::kMaxFrame - 24) / kServiceEntryBytes;  // 257

// Frame lengths of the fixed-size messages as built here.
constexpr std::size_t kNodeEntryRequestLength = 762;
constexpr std::size_t kNodeEntryResultLength = 24;
constexpr std::size_t kEmptyFrameLength = 20;
constexpr std::size_t kConnectRequestLength = 216;
constexpr std::size_t kTransferStartLength = 224;
constexpr std::size_t kSessionAssignLength = 224;
constexpr std::size_t kReportLength = 28;
constexpr std::size_t kASideRequestLength = 220;
constexpr std::size_t kBSideRequestLength = 24;

// ---- header -------------------------------------------------------------------------

struct FrameHeader {
    std::int32_t type = 0;
    std::int32_t bodySize = 0;
    std::uint32_t length = 0;   // headerSize + bodySize, added unsigned
};

// The header of the first `available` bytes, or nothing while fewer than 20 are held.
std::optional<FrameHeader> readHeader(const std::uint8_t* data, std::size_t available);

// A frame length a peer may send: at least a header, at most what a queue slot holds.
constexpr bool isValidFrameLength(std::uint32_t length) {
    return length >= static_cast<std::uint32_t>(frame::kHeaderSize) && length <= frame::kMaxFrame;
}

// ---- message fields -------------------------------------------------------------------

struct NodeEntryRequestMsg {
    std::u16string nodeName;
    std::vector<std::u16string> services;   // the first 10 are sent
};

struct NodeEntryResultMsg {
    std::int32_t result = 0;   // 1: accepted; anything else: name already in use
};

struct ServiceEntry {
    std::u16string nodeName;
    std::u16string serviceName;
    bool operator==(const ServiceEntry&) const = default;
};

struct ServiceListMsg {
    std::vector<ServiceEntry> entries;
};

struct ConnectRequestMsg {
    std::u16string nodeName;   // the requesting agent
    std::int32_t reqID = 0;
    std::u16string offerNode;
    std::u16string serviceName;
};

struct TransferStartMsg {
    std::int32_t reqID = 0;
    std::u16string offerNode;
    std::u16string serviceName;
    std::int32_t result = 0;   // 1: start relaying; anything else: give up
};

struct SessionAssignMsg {
    std::int32_t reqID = 0;
    std::int32_t sessionID = 0;
    std::u16string offerNode;
    std::u16string serviceName;
    std::int32_t relayPort = 0;
};

// RelayConnectReport, ASideConnectReport and BSideConnectReport.
struct ReportMsg {
    std::int32_t sessionID = 0;
    std::int32_t result = 0;   // 1: connected; 0: failed
};

struct ASideRequestMsg {
    std::int32_t sessionID = 0;
    std::u16string serviceName;
    std::int32_t relayPort = 0;
    std::u16string extraText;   // kept with the provider pair, otherwise unused
};

struct BSideRequestMsg {
    std::int32_t sessionID = 0;
};

// ---- builders (agent side) ----------------------------------------------------------

std::size_t buildNodeEntryRequest(std::uint8_t* buf, const NodeEntryRequestMsg& msg);
std::size_t buildServiceListRequest(std::uint8_t* buf);
std::size_t buildConnectRequest(std::uint8_t* buf, const ConnectRequestMsg& msg);
std::size_t buildRelayConnectReport(std::uint8_t* buf, const ReportMsg& msg);
std::size_t buildASideConnectReport(std::uint8_t* buf, const ReportMsg& msg);
std::size_t buildBSideConnectReport(std::uint8_t* buf, const ReportMsg& msg);

// Turns a received EchoRequest frame into its reply in place: only the message type
// changes. Returns the frame length to send.
std::uint32_t turnIntoEchoReply(std::uint8_t* data);

// ---- builders (Center side) ---------------------------------------------------------

std::size_t buildNodeEntryResult(std::uint8_t* buf, const NodeEntryResultMsg& msg);
// Writes at most kMaxServiceListEntries entries; entriesWritten tells how many.
std::size_t buildServiceList(std::uint8_t* buf, const ServiceListMsg& msg, std::size_t& entriesWritten);
std::size_t buildServiceListChanged(std::uint8_t* buf);
std::size_t buildTransferStart(std::uint8_t* buf, const TransferStartMsg& msg);
std::size_t buildSessionAssign(std::uint8_t* buf, const SessionAssignMsg& msg);
std::size_t buildASideRequest(std::uint8_t* buf, const ASideRequestMsg& msg);
std::size_t buildBSideRequest(std::uint8_t* buf, const BSideRequestMsg& msg);
// The body is cut to what fits in one frame.
std::size_t buildEchoRequest(std::uint8_t* buf, std::span<const std::uint8_t> body);

// ---- readers (agent side) -----------------------------------------------------------

NodeEntryResultMsg readNodeEntryResult(const std::uint8_t* frame, std::size_t frameLength);
ServiceListMsg readServiceList(const std::uint8_t* frame, std::size_t frameLength);
TransferStartMsg readTransferStart(const std::uint8_t* frame, std::size_t frameLength);
SessionAssignMsg readSessionAssign(const std::uint8_t* frame, std::size_t frameLength);
ASideRequestMsg readASideRequest(const std::uint8_t* frame, std::size_t frameLength);
BSideRequestMsg readBSideRequest(const std::uint8_t* frame, std::size_t frameLength);

// ---- readers (Center side) ----------------------------------------------------------

NodeEntryRequestMsg readNodeEntryRequest(const std::uint8_t* frame, std::size_t frameLength);
ConnectRequestMsg readConnectRequest(const std::uint8_t* frame, std::size_t frameLength);
// RelayConnectReport, ASideConnectReport and BSideConnectReport.
ReportMsg readReport(const std::uint8_t* frame, std::size_t frameLength);
// The body of an EchoRequest or EchoReply: the bytes after the 20-byte header.
std::span<const std::uint8_t> readEchoBody(const std::uint8_t* data, std::size_t frameLength);

}  // namespace control

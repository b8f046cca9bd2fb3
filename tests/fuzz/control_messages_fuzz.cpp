// Every control message reader on arbitrary frame bytes, from either side.
//
// The input is one received frame (header and body) as a stream would hand it on: its
// valid bytes are the smaller of the header's frame length and the input's size. Each
// reader must stay inside those bytes (ASan watches), texts must end where the field
// does, lists must hold only what the frame holds whole, and what a reader found must
// come back unchanged through the matching builder.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "control/ControlMessages.h"

using namespace control;

namespace {

// A text as a reader returns it: at most 32 units, none of them zero.
bool wellFormed(const std::u16string& s) {
    return s.size() <= kTextUnits && std::find(s.begin(), s.end(), u'\0') == s.end();
}
// A builder writes 31 units at most, so only shorter texts survive the round trip.
bool fits(const std::u16string& s) { return s.size() < kTextUnits; }

// The reader's bytes in a buffer of exactly that size, so ASan sees any read past them.
std::vector<std::uint8_t> exact(const std::uint8_t* data, std::size_t size) { return {data, data + size}; }

std::array<std::uint8_t, frame::kMaxFrame> g_built;

void checkAgentSide(const std::uint8_t* f, std::size_t n) {
    (void)readNodeEntryResult(f, n);
    (void)readBSideRequest(f, n);

    ServiceListMsg list = readServiceList(f, n);
    std::size_t whole = n > 24 ? (n - 24) / kServiceEntryBytes : 0;
    FUZZ_CHECK(list.entries.size() <= whole);
    bool listFits = true;
    for (const ServiceEntry& e : list.entries) {
        FUZZ_CHECK(wellFormed(e.nodeName) && wellFormed(e.serviceName));
        listFits = listFits && fits(e.nodeName) && fits(e.serviceName);
    }
    if (listFits && list.entries.size() <= kMaxServiceListEntries) {
        std::size_t written = 0;
        std::size_t len = buildServiceList(g_built.data(), list, written);
        FUZZ_CHECK(written == list.entries.size());
        FUZZ_CHECK(readServiceList(g_built.data(), len).entries == list.entries);
    }

    TransferStartMsg ts = readTransferStart(f, n);
    FUZZ_CHECK(wellFormed(ts.offerNode) && wellFormed(ts.serviceName));
    if (fits(ts.offerNode) && fits(ts.serviceName)) {
        TransferStartMsg again = readTransferStart(g_built.data(), buildTransferStart(g_built.data(), ts));
        FUZZ_CHECK(again.reqID == ts.reqID && again.offerNode == ts.offerNode &&
                   again.serviceName == ts.serviceName && again.result == ts.result);
    }

    SessionAssignMsg sa = readSessionAssign(f, n);
    FUZZ_CHECK(wellFormed(sa.offerNode) && wellFormed(sa.serviceName));
    if (fits(sa.offerNode) && fits(sa.serviceName)) {
        SessionAssignMsg again = readSessionAssign(g_built.data(), buildSessionAssign(g_built.data(), sa));
        FUZZ_CHECK(again.reqID == sa.reqID && again.sessionID == sa.sessionID && again.offerNode == sa.offerNode &&
                   again.serviceName == sa.serviceName && again.relayPort == sa.relayPort);
    }

    ASideRequestMsg as = readASideRequest(f, n);
    FUZZ_CHECK(wellFormed(as.serviceName) && wellFormed(as.extraText));
    if (fits(as.serviceName) && fits(as.extraText)) {
        ASideRequestMsg again = readASideRequest(g_built.data(), buildASideRequest(g_built.data(), as));
        FUZZ_CHECK(again.sessionID == as.sessionID && again.serviceName == as.serviceName &&
                   again.relayPort == as.relayPort && again.extraText == as.extraText);
    }
}

void checkCenterSide(const std::uint8_t* f, std::size_t n) {
    NodeEntryRequestMsg entry = readNodeEntryRequest(f, n);
    FUZZ_CHECK(wellFormed(entry.nodeName));
    FUZZ_CHECK(entry.services.size() <= kMaxOfferedServices);
    bool entryFits = fits(entry.nodeName);
    for (const std::u16string& s : entry.services) {
        FUZZ_CHECK(wellFormed(s));
        entryFits = entryFits && fits(s);
    }
    if (entryFits) {
        NodeEntryRequestMsg again =
            readNodeEntryRequest(g_built.data(), buildNodeEntryRequest(g_built.data(), entry));
        FUZZ_CHECK(again.nodeName == entry.nodeName && again.services == entry.services);
    }

    ConnectRequestMsg cr = readConnectRequest(f, n);
    FUZZ_CHECK(wellFormed(cr.nodeName) && wellFormed(cr.offerNode) && wellFormed(cr.serviceName));
    if (fits(cr.nodeName) && fits(cr.offerNode) && fits(cr.serviceName)) {
        ConnectRequestMsg again = readConnectRequest(g_built.data(), buildConnectRequest(g_built.data(), cr));
        FUZZ_CHECK(again.nodeName == cr.nodeName && again.reqID == cr.reqID && again.offerNode == cr.offerNode &&
                   again.serviceName == cr.serviceName);
    }

    ReportMsg report = readReport(f, n);
    ReportMsg again = readReport(g_built.data(), buildRelayConnectReport(g_built.data(), report));
    FUZZ_CHECK(again.sessionID == report.sessionID && again.result == report.result);

    std::span<const std::uint8_t> body = readEchoBody(f, n);
    FUZZ_CHECK(body.size() == (n > 20 ? n - 20 : 0));
    if (!body.empty()) FUZZ_CHECK(body.data() == f + 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<FrameHeader> header = readHeader(data, size);
    FUZZ_CHECK(header.has_value() == (size >= 20));
    // The bytes a stream hands on for this frame.
    std::size_t valid = header ? std::min<std::size_t>(header->length, size) : size;
    std::vector<std::uint8_t> frameBytes = exact(data, valid);
    checkAgentSide(frameBytes.data(), frameBytes.size());
    checkCenterSide(frameBytes.data(), frameBytes.size());

    // An echo reply differs from its request only in the type.
    if (header && isValidFrameLength(header->length) && header->length <= size) {
        std::vector<std::uint8_t> reply = exact(data, header->length);
        FUZZ_CHECK(turnIntoEchoReply(reply.data()) == header->length);
        FUZZ_CHECK(frame::messageType(reply.data()) == EchoReply);
        FUZZ_CHECK(std::memcmp(reply.data(), data, 16) == 0 &&
                   std::memcmp(reply.data() + 20, data + 20, header->length - 20) == 0);
    }
    return 0;
}

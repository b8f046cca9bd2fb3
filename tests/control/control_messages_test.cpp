/*
 * Tests the control-message builders and readers against exact byte layouts: every frame starts
 * with a 20-byte header of i32 fields at offsets 0, 4, 8, 12 and 16, followed by a body of i32
 * fields and 64-byte UTF-16LE text fields. Builders write into a Buffer filled with stale bytes,
 * so the tests can tell written zeros from untouched memory and check that nothing past the
 * returned length changes. Reader tests then pass shortened lengths, out-of-range counts or text
 * without a zero unit, and check that only whole fields inside the given length come back. Header
 * tests check that readHeader reports the summed length and leaves the accept or reject decision
 * to isValidFrameLength.
 */
#include "control/ControlMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace control;

namespace {

constexpr std::uint8_t kStale = 0xAA;   // what a reused buffer holds before a build

// A frame buffer as a sender reuses it: full of bytes from an earlier frame.
struct Buffer {
    // Sized to the largest frame so any builder fits; kStale everywhere lets a test see which
    // bytes a builder left untouched.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(frame::kMaxFrame, kStale);
    std::uint8_t* data() { return bytes.data(); }
    // Decodes through frame::readI32, the same reader the library uses, so layout checks use one
    // decoder.
    std::int32_t i32(std::size_t off) const { return frame::readI32(bytes.data() + off); }
    // True when every byte in the half-open range [from, to) is 0; an empty range counts as true.
    bool zeroIn(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i)
            if (bytes[i] != 0) return false;
        return true;
    }
};

// The UTF-16LE bytes of s at off, as an independent writer would lay them out.
void putUnits(std::vector<std::uint8_t>& out, std::size_t off, const std::u16string& s) {
    // Low byte first, then high byte, for each unit; only s.size() units are written, so any zero
    // terminator or padding must already be in out.
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[off + 2 * i] = static_cast<std::uint8_t>(s[i]);
        out[off + 2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
}

// The units of the 32-unit field at off, up to its first zero unit; fails when the field
// has no zero unit.
std::u16string fieldText(const Buffer& b, std::size_t off) {
    std::u16string s;
    // A zero unit ends the text, and because Buffer starts stale, checking that the rest of the
    // field is zero shows the builder padded it.
    for (std::size_t i = 0; i < kTextUnits; ++i) {
        char16_t u = static_cast<char16_t>(b.bytes[off + 2 * i] | b.bytes[off + 2 * i + 1] << 8);
        if (u == 0) {
            EXPECT_TRUE(b.zeroIn(off + 2 * i, off + kTextBytes)) << "field at " << off << " not zero after text";
            return s;
        }
        s += u;
    }
    ADD_FAILURE() << "field at " << off << " has no zero unit";
    return s;
}

std::u16string repeat(char16_t u, std::size_t n) { return std::u16string(n, u); }

const std::u16string kPair = u"\U0001F600";   // one character, two UTF-16 units

}  // namespace

TEST(ControlMessages, NodeEntryRequestByteForByte) {
    Buffer b;
    std::size_t len = buildNodeEntryRequest(b.data(), {u"ノード1", {u"web", u"ssh"}});
    // 762 = 20-byte header + 742-byte body: name at 20..83, i32 fields at 84, 114 and 118, then
    // ten 64-byte service slots from 122 up to 762.
    ASSERT_EQ(len, 762u);

    std::vector<std::uint8_t> expected(762, 0);
    // Expected header: the constant at 0, header size 20, body size 742, sequence 0 (bytes 12..15
    // stay zero), and type 1 at 16.
    frame::writeI32(&expected[0], 0x10000002);
    frame::writeI32(&expected[4], 20);
    frame::writeI32(&expected[8], 742);
    frame::writeI32(&expected[16], 1);
    putUnits(expected, 20, u"ノード1");
    // A single byte 1 at 84 is the little-endian i32 value 1; the same holds for the count 2 at
    // 118.
    expected[84] = 1;
    expected[118] = 2;   // 0 stays at 114 and in the reserved bytes 88..113
    putUnits(expected, 122, u"web");
    putUnits(expected, 186, u"ssh");
    EXPECT_EQ(std::vector<std::uint8_t>(b.bytes.begin(), b.bytes.begin() + 762), expected);
    EXPECT_EQ(b.bytes[762], kStale) << "the builder writes only its own frame";
}

TEST(ControlMessages, NodeEntryRequestWithoutServicesKeepsItsLength) {
    Buffer b;
    // With no services the frame is still 762 bytes: the count is 0, and all ten slots are
    // zero-filled over the stale bytes.
    ASSERT_EQ(buildNodeEntryRequest(b.data(), {u"n", {}}), 762u);
    EXPECT_EQ(b.i32(118), 0);
    EXPECT_TRUE(b.zeroIn(122, 762));
}

TEST(ControlMessages, NodeEntryRequestSendsAtMostTenServices) {
    Buffer b;
    std::vector<std::u16string> services;
    // Twelve services, "sa" through "sl".
    for (int i = 0; i < 12; ++i) services.push_back(u"s" + std::u16string(1, char16_t(u'a' + i)));
    ASSERT_EQ(buildNodeEntryRequest(b.data(), {u"n", services}), 762u);
    // The count is capped at 10, and slot 9 (byte 122 + 64 * 9 = 698) holds the tenth name "sj";
    // "sk" and "sl" are dropped.
    EXPECT_EQ(b.i32(118), 10);
    EXPECT_EQ(fieldText(b, 122 + 64 * 9), u"sj");
}

// Node names are cut to 31 units, never splitting a surrogate pair, in both messages that
// carry the agent's node name.
TEST(ControlMessages, TextFieldsAreCutTo31UnitsAndAZero) {
    struct Case {
        const char* what;
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {"40 characters", repeat(u'n', 40), repeat(u'n', 31)},
        {"exactly 31", repeat(u'x', 31), repeat(u'x', 31)},
        {"pair ends at unit 31", repeat(u'a', 29) + kPair + u"b", repeat(u'a', 29) + kPair},
        {"pair would be split", repeat(u'a', 30) + kPair, repeat(u'a', 30)},
        {"empty", u"", u""},
    };
    // Each input goes through the name field and one service slot of NodeEntryRequest, and through
    // the three ConnectRequest text fields at 20, 88 and 152. Example: 29 units + the 2-unit pair
    // = 31 and is kept whole; 30 + 2 = 32 would exceed 31, so both pair units go.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b1;
        buildNodeEntryRequest(b1.data(), {c.in, {c.in}});
        EXPECT_EQ(fieldText(b1, 20), c.out);
        EXPECT_EQ(fieldText(b1, 122), c.out);
        Buffer b11;
        buildConnectRequest(b11.data(), {c.in, 7, c.in, c.in});
        EXPECT_EQ(fieldText(b11, 20), c.out);
        EXPECT_EQ(fieldText(b11, 88), c.out);
        EXPECT_EQ(fieldText(b11, 152), c.out);
    }
}

TEST(ControlMessages, ConnectRequestLayout) {
    Buffer b;
    // 216 = 20 + 196: name at 20..83, reqID at 84, offer node at 88..151, service at 152..215.
    ASSERT_EQ(buildConnectRequest(b.data(), {u"me", 42, u"provider", u"web"}), 216u);
    EXPECT_EQ(b.i32(8), 196);
    EXPECT_EQ(b.i32(12), 0);
    EXPECT_EQ(b.i32(16), 11);
    EXPECT_EQ(fieldText(b, 20), u"me");
    EXPECT_EQ(b.i32(84), 42);
    EXPECT_EQ(fieldText(b, 88), u"provider");
    EXPECT_EQ(fieldText(b, 152), u"web");
    EXPECT_EQ(b.bytes[216], kStale);
}

TEST(ControlMessages, ReportsAre28Bytes) {
    struct Case {
        MsgType type;
        std::size_t (*build)(std::uint8_t*, const ReportMsg&);
    } cases[] = {
        {RelayConnectReport, buildRelayConnectReport},
        {ASideConnectReport, buildASideConnectReport},
        {BSideConnectReport, buildBSideConnectReport},
    };
    // The three report builders share one 28-byte layout and differ only in the type at 16; {-3,
    // 1} puts sessionID -3 at 20 and result 1 at 24.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Buffer b;
        ASSERT_EQ(c.build(b.data(), {-3, 1}), 28u);
        EXPECT_EQ(b.i32(0), 0x10000002);
        EXPECT_EQ(b.i32(4), 20);
        EXPECT_EQ(b.i32(8), 8);
        EXPECT_EQ(b.i32(12), 0);
        EXPECT_EQ(b.i32(16), c.type);
        EXPECT_EQ(b.i32(20), -3);
        EXPECT_EQ(b.i32(24), 1);
        EXPECT_EQ(readReport(b.data(), 28).sessionID, -3);
    }
}

TEST(ControlMessages, EmptyAndFixedFramesHaveTheirTypesAndLengths) {
    struct Case {
        MsgType type;
        std::size_t length;
        std::size_t built;
    };
    Buffer b[5];
    // Each builder runs while the array is initialised, into its own Buffer, so b[i] belongs to
    // cases[i].
    Case cases[] = {
        {ServiceListRequest, 20, buildServiceListRequest(b[0].data())},
        {ServiceListChanged, 20, buildServiceListChanged(b[1].data())},
        {NodeEntryResult, 24, buildNodeEntryResult(b[2].data(), {1})},
        {BSideRequest, 24, buildBSideRequest(b[3].data(), {9})},
        {ASideRequest, 220, buildASideRequest(b[4].data(), {9, u"s", 1, u""})},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        EXPECT_EQ(cases[i].built, cases[i].length);
        // readHeader gets exactly the built length, and bodySize must be that length minus the
        // 20-byte header.
        auto h = readHeader(b[i].data(), cases[i].built);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->type, cases[i].type);
        EXPECT_EQ(h->length, cases[i].length);
        EXPECT_EQ(std::size_t(h->bodySize), cases[i].length - 20);
    }
}

TEST(ControlMessages, EveryMessageRoundTrips) {
    // One buffer is reused for every message, and each reader gets only the length just built; the
    // services include non-ASCII units and a surrogate pair.
    Buffer b;
    std::size_t n = buildNodeEntryRequest(b.data(), {u"agent", {u"web", u"日本語", kPair}});
    NodeEntryRequestMsg ner = readNodeEntryRequest(b.data(), n);
    EXPECT_EQ(ner.nodeName, u"agent");
    EXPECT_EQ(ner.services, (std::vector<std::u16string>{u"web", u"日本語", kPair}));

    n = buildNodeEntryResult(b.data(), {2});
    EXPECT_EQ(readNodeEntryResult(b.data(), n).result, 2);

    n = buildConnectRequest(b.data(), {u"me", -7, u"prov", u"svc"});
    ConnectRequestMsg cr = readConnectRequest(b.data(), n);
    EXPECT_EQ(cr.nodeName, u"me");
    EXPECT_EQ(cr.reqID, -7);
    EXPECT_EQ(cr.offerNode, u"prov");
    EXPECT_EQ(cr.serviceName, u"svc");

    n = buildTransferStart(b.data(), {5, u"prov", u"svc", 1});
    TransferStartMsg ts = readTransferStart(b.data(), n);
    EXPECT_EQ(ts.reqID, 5);
    EXPECT_EQ(ts.offerNode, u"prov");
    EXPECT_EQ(ts.serviceName, u"svc");
    EXPECT_EQ(ts.result, 1);

    n = buildSessionAssign(b.data(), {5, 77, u"prov", u"svc", 40001});
    SessionAssignMsg sa = readSessionAssign(b.data(), n);
    EXPECT_EQ(sa.reqID, 5);
    EXPECT_EQ(sa.sessionID, 77);
    EXPECT_EQ(sa.offerNode, u"prov");
    EXPECT_EQ(sa.serviceName, u"svc");
    EXPECT_EQ(sa.relayPort, 40001);

    n = buildASideRequest(b.data(), {78, u"svc", 40002, u"consumer"});
    ASideRequestMsg ar = readASideRequest(b.data(), n);
    EXPECT_EQ(ar.sessionID, 78);
    EXPECT_EQ(ar.serviceName, u"svc");
    EXPECT_EQ(ar.relayPort, 40002);
    EXPECT_EQ(ar.extraText, u"consumer");

    n = buildBSideRequest(b.data(), {79});
    EXPECT_EQ(readBSideRequest(b.data(), n).sessionID, 79);

    n = buildASideConnectReport(b.data(), {80, 0});
    ReportMsg rep = readReport(b.data(), n);
    EXPECT_EQ(rep.sessionID, 80);
    EXPECT_EQ(rep.result, 0);
}

TEST(ControlMessages, ServiceListCarriesAtMost257Entries) {
    ServiceListMsg in;
    for (int i = 0; i < 260; ++i)
        in.entries.push_back({u"node" + std::u16string(1, char16_t(u'A' + i % 26)), std::u16string(1, char16_t(0x3042 + i))});
    Buffer b;
    std::size_t written = 0;
    std::size_t n = buildServiceList(b.data(), in, written);
    EXPECT_EQ(written, 257u);
    // 24 + 128 * 257 = 32920; a 258th entry would make 33048, beyond the 33024 bytes the length
    // checks below still accept.
    EXPECT_EQ(n, 24u + 128u * 257u);
    EXPECT_LE(n, frame::kMaxFrame);
    EXPECT_EQ(b.i32(20), 257);
    ServiceListMsg out = readServiceList(b.data(), n);
    // Only the first 257 inputs are expected back, in order.
    in.entries.resize(257);
    EXPECT_EQ(out.entries, in.entries);

    // An empty list still writes the 24-byte start, with count 0.
    n = buildServiceList(b.data(), {}, written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(n, 24u);
    EXPECT_TRUE(readServiceList(b.data(), n).entries.empty());
}

// Fields past the frame's valid bytes read as 0 or empty even where the buffer still holds
// an earlier frame's bytes.
TEST(ControlMessages, TruncatedSessionAssignReadsMissingFieldsAsZero) {
    Buffer b;
    std::memset(b.data(), 0x41, frame::kMaxFrame);   // stale 'A' units everywhere
    // The offer node has 31 units, so its zero unit is the last unit of the field. The cases imply
    // reqID at 84, sessionID at 88, offer node at 92..155, service at 156..219 and relayPort at
    // 220..223.
    buildSessionAssign(b.data(), {5, 77, repeat(u'p', 31), u"svc", 40001});
    struct Case {
        std::size_t length;
        std::int32_t reqID, sessionID;
        std::u16string offerNode, serviceName;
        std::int32_t relayPort;
    } cases[] = {
        {224, 5, 77, repeat(u'p', 31), u"svc", 40001},
        {223, 5, 77, repeat(u'p', 31), u"svc", 0},
        {157, 5, 77, repeat(u'p', 31), u"", 0},   // half a unit is no unit
        {150, 5, 77, repeat(u'p', 29), u"", 0},
        {90, 5, 0, u"", u"", 0},
        {84, 0, 0, u"", u"", 0},
        {0, 0, 0, u"", u"", 0},
    };
    // Example: length 150 leaves (150 - 92) / 2 = 29 offer-node units and no zero unit, so 29
    // 'p's; 90 holds reqID but only half of sessionID, so sessionID reads 0; 223 is one byte short
    // of relayPort.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SessionAssignMsg m = readSessionAssign(b.data(), c.length);
        EXPECT_EQ(m.reqID, c.reqID);
        EXPECT_EQ(m.sessionID, c.sessionID);
        EXPECT_EQ(m.offerNode, c.offerNode);
        EXPECT_EQ(m.serviceName, c.serviceName);
        EXPECT_EQ(m.relayPort, c.relayPort);
    }
}

TEST(ControlMessages, ServiceListYieldsOnlyWholeEntriesUpToTheCount) {
    ServiceListMsg in{{{u"n1", u"s1"}, {u"n2", u"s2"}, {u"n3", u"s3"}}};
    Buffer b;
    std::size_t written = 0;
    // Three 128-byte entries, so full is 24 + 3 * 128 = 408.
    const std::size_t full = buildServiceList(b.data(), in, written);
    struct Case {
        std::int32_t count;
        std::size_t length;
        std::size_t entries;
    } cases[] = {
        {3, full, 3},
        {100, full, 3},
        {100, full - 1, 2},   // the third entry is cut short
        {3, 24 + 128 + 64, 1},
        {3, 23, 0},
        {1, full, 1},
        {0, full, 0},
        {-1, full, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " length " << c.length);
        // Only the count at 20 changes between cases. The result is the smaller of the count and
        // the number of whole entries in length, and a negative count gives none. Example: 24 +
        // 128 + 64 covers entry one and half of entry two, so 1.
        frame::writeI32(b.data() + 20, c.count);
        ServiceListMsg out = readServiceList(b.data(), c.length);
        EXPECT_EQ(out.entries, std::vector<ServiceEntry>(in.entries.begin(), in.entries.begin() + c.entries));
    }
}

TEST(ControlMessages, TextWithoutZeroUnitStopsAt32UnitsOrFrameEnd) {
    Buffer b;
    // The four bytes of this reqID read as the units "CC", so a name reader that ran past its
    // field would pick them up.
    buildConnectRequest(b.data(), {u"", 0x00430043, u"", u""});
    // Node name: 32 'N' units and no zero unit, followed by the reqID bytes "CC" "CC".
    for (std::size_t i = 0; i < 32; ++i) b.bytes[20 + 2 * i] = 'N';
    // Only the low bytes are set; the high bytes stay zero from the empty-string build, so each
    // unit is 'S'.
    for (std::size_t i = 0; i < 32; ++i) b.bytes[152 + 2 * i] = 'S';
    std::memset(b.data() + 216, 'X', 64);   // stale bytes after the frame

    // Neither field has a zero unit: the name stops at 32 units instead of running into reqID, and
    // the service stops at frame end 216 instead of reading the stale 'X' bytes.
    ConnectRequestMsg m = readConnectRequest(b.data(), 216);
    EXPECT_EQ(m.nodeName, repeat(u'N', 32));
    EXPECT_EQ(m.serviceName, repeat(u'S', 32));
    // With length 160, only (160 - 152) / 2 = 4 service units lie inside the frame.
    EXPECT_EQ(readConnectRequest(b.data(), 160).serviceName, repeat(u'S', 4));
}

TEST(ControlMessages, NodeEntryRequestReaderTakesWholeSlotsUpToTenAndTheCount) {
    Buffer b;
    std::vector<std::u16string> services;
    // Services "a" through "j", filling all ten slots.
    for (int i = 0; i < 10; ++i) services.push_back(std::u16string(1, char16_t(u'a' + i)));
    buildNodeEntryRequest(b.data(), {u"n", services});
    struct Case {
        std::int32_t count;
        std::size_t length;
        std::size_t services;
    } cases[] = {
        {10, 762, 10}, {50, 762, 10}, {3, 762, 3}, {-2, 762, 0}, {10, 122 + 64 * 4 + 10, 4}, {10, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " length " << c.length);
        // Count 50 is capped at ten slots, and -2 gives none. Length 122 + 64 * 4 + 10 = 388 holds
        // four whole slots and part of a fifth, so 4. Length 100 ends before the first slot at 122
        // but still covers the name at 20..83.
        frame::writeI32(b.data() + 118, c.count);
        NodeEntryRequestMsg m = readNodeEntryRequest(b.data(), c.length);
        EXPECT_EQ(m.nodeName, u"n");
        EXPECT_EQ(m.services, std::vector<std::u16string>(services.begin(), services.begin() + c.services));
    }
}

TEST(ControlMessages, EchoReplyIsTheRequestWithType21) {
    std::vector<std::uint8_t> body(100);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Buffer b;
    // 120 = 20-byte header + 100-byte body.
    ASSERT_EQ(buildEchoRequest(b.data(), body), 120u);
    frame::writeI32(b.data() + 12, 99);   // the sequence number it arrived with
    std::vector<std::uint8_t> request(b.bytes.begin(), b.bytes.begin() + 120);

    // Converting in place keeps the length, the sequence number at 12 and the body; the copy taken
    // before, with only its type patched, must equal the result byte for byte.
    EXPECT_EQ(turnIntoEchoReply(b.data()), 120u);
    EXPECT_EQ(b.i32(16), EchoReply);
    frame::writeI32(request.data() + 16, EchoReply);
    EXPECT_EQ(std::vector<std::uint8_t>(b.bytes.begin(), b.bytes.begin() + 120), request);
    auto echoed = readEchoBody(b.data(), 120);
    EXPECT_EQ(std::vector<std::uint8_t>(echoed.begin(), echoed.end()), body);
    // A 20-byte frame is all header, so the echoed body is empty.
    EXPECT_TRUE(readEchoBody(b.data(), 20).empty());
}

TEST(ControlMessages, EchoRequestBodyIsCutToOneFrame) {
    std::vector<std::uint8_t> body(frame::kMaxFrame, 1);
    Buffer b;
    // A body of kMaxFrame bytes is cut to kMaxFrame - 20, so header plus body fill exactly one
    // frame.
    EXPECT_EQ(buildEchoRequest(b.data(), body), frame::kMaxFrame);
    EXPECT_EQ(b.i32(8), std::int32_t(frame::kMaxFrame - 20));
}

TEST(ControlMessages, HeaderAndFrameLengthChecks) {
    std::uint8_t h[20] = {};
    // Fewer than 20 bytes cannot hold a header, so readHeader fails.
    EXPECT_FALSE(readHeader(h, 19));

    struct Case {
        std::int32_t headerSize, bodySize;
        std::uint32_t length;
        bool valid;
    } cases[] = {
        {20, 0, 20, true},
        {20, 33004, 33024, true},
        {20, 33005, 33025, false},
        {0, 19, 19, false},
        {20, -1, 19, false},                 // the unsigned sum wraps
        {20, -21, 0xFFFFFFFFu, false},
    };
    // length is headerSize + bodySize in unsigned 32-bit arithmetic, so 20 + (-21) becomes
    // 0xFFFFFFFF. readHeader succeeds in every case, and isValidFrameLength accepts 20 and 33024
    // but refuses 33025, 19 and 0xFFFFFFFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.headerSize << "+" << c.bodySize);
        frame::writeI32(h + 4, c.headerSize);
        frame::writeI32(h + 8, c.bodySize);
        frame::writeI32(h + 16, EchoRequest);
        auto got = readHeader(h, sizeof h);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, EchoRequest);
        EXPECT_EQ(got->bodySize, c.bodySize);
        EXPECT_EQ(got->length, c.length);
        EXPECT_EQ(isValidFrameLength(got->length), c.valid);
    }
}

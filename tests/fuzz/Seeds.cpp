/*
 * Seed inputs per fuzz target, built with the control message builders into byte vectors, then
 * combined with join, repeat, a bare header, and planned/oneChunk, which prefix splitInput's two
 * plan bytes. The agent's frames become seeds for the Center's stream and the Center's frames for
 * the agent's stream, since each side cuts the other's bytes. Deliberately broken frames are built
 * by editing these: short headers, truncated lists, lengths that overflow or wrap. seedsFor maps a
 * target name from targets() to its list.
 */
#include "Seeds.h"

#include <array>
#include <functional>

#include "FuzzSupport.h"
#include "control/ControlMessages.h"

namespace fuzz {
namespace {

using namespace control;
using Bytes = std::vector<std::uint8_t>;

Bytes built(const std::function<std::size_t(std::uint8_t*)>& build) {
    // The builder writes into a zeroed buffer of the largest frame size and returns how many bytes
    // it used; only that prefix is copied out, so a builder must not write more than kMaxFrame.
    std::array<std::uint8_t, frame::kMaxFrame> buf{};
    std::size_t n = build(buf.data());
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes& part, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A header alone, announcing `length` bytes of frame.
Bytes header(std::uint32_t length, std::int32_t type) {
    Bytes h(20);
    // The body size is length - 20, so a length under 20 gives a negative body size: header(19, 3)
    // writes -1 and header(12, 99) writes -8, which the too-short and short-header seeds rely on.
    frame::writeHeader(h.data(), static_cast<std::int32_t>(length - 20), type);
    return h;
}

// Two plan bytes (see splitInput) before a stream.
Bytes planned(std::uint8_t plan0, std::uint8_t plan1, const Bytes& stream) {
    // Built by appending: GCC 12 falsely flags an insert after a two-byte initializer list.
    Bytes out;
    out.reserve(stream.size() + 2);
    out.push_back(plan0);
    out.push_back(plan1);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}
Bytes oneChunk(const Bytes& stream) { return planned(kOneChunk[0], kOneChunk[1], stream); }

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- frames as the programs build them ------------------------------------------------

const std::u16string kLongName = u"a-node-name-of-exactly-31-units";   // 31 units
// Both characters outside the basic plane take a surrogate pair, so the string has more UTF-16
// units than code points.
const std::u16string kSurrogates = u"\U0001F600 node \U0001F680";

Bytes nodeEntry(const std::u16string& name, std::vector<std::u16string> services) {
    return built([&](std::uint8_t* b) { return buildNodeEntryRequest(b, {name, std::move(services)}); });
}
Bytes serviceListRequest() { return built(buildServiceListRequest); }
Bytes connectRequest(const std::u16string& from, std::int32_t reqID, const std::u16string& node,
                     const std::u16string& service) {
    return built([&](std::uint8_t* b) { return buildConnectRequest(b, {from, reqID, node, service}); });
}
Bytes report(std::size_t (*build)(std::uint8_t*, const ReportMsg&), std::int32_t session, std::int32_t result) {
    return built([&](std::uint8_t* b) { return build(b, {session, result}); });
}
Bytes echoRequest(std::size_t bodySize) {
    Bytes body(bodySize);
    // Byte i holds i * 7 truncated to eight bits (i = 40 gives 280, stored as 24), so the body is
    // not all zeros.
    for (std::size_t i = 0; i < bodySize; ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    return built([&](std::uint8_t* b) { return buildEchoRequest(b, body); });
}
Bytes echoReply(std::size_t bodySize) {
    Bytes f = echoRequest(bodySize);
    turnIntoEchoReply(f.data());
    return f;
}
Bytes serviceList(std::size_t entries) {
    ServiceListMsg msg;
    for (std::size_t i = 0; i < entries; ++i)
        msg.entries.push_back({i % 2 ? kLongName : u"node" + std::u16string(1, char16_t(u'a' + i % 26)),
                               i % 3 ? u"service" : kSurrogates});
    return built([&](std::uint8_t* b) {
        // The count of entries written is returned through this out-parameter and ignored here.
        std::size_t written = 0;
        return buildServiceList(b, msg, written);
    });
}

// Frames an agent sends, used as message seeds and as the Center's stream.
std::vector<Bytes> agentFrames() {
    return {nodeEntry(u"fuzz", {u"svc", u"web"}),
            nodeEntry(kLongName, {kSurrogates, u"", u"x", u"y", u"z", u"1", u"2", u"3", u"4", u"5"}),
            serviceListRequest(),
            connectRequest(u"fuzz", 1, u"provider", u"echo"),
            report(buildRelayConnectReport, 1, 1),
            report(buildASideConnectReport, 1, 1),
            report(buildBSideConnectReport, 1, 0),
            echoReply(8)};
}

// Frames the Center sends, used as message seeds and as the agent's stream.
std::vector<Bytes> centerFrames() {
    return {built([](std::uint8_t* b) { return buildNodeEntryResult(b, {1}); }),
            serviceList(0),
            serviceList(3),
            built(buildServiceListChanged),
            built([](std::uint8_t* b) { return buildTransferStart(b, {7, u"provider", u"echo", 1}); }),
            built([](std::uint8_t* b) { return buildSessionAssign(b, {7, 3, u"provider", u"echo", 40000}); }),
            built([](std::uint8_t* b) { return buildASideRequest(b, {3, u"echo", 40001, kLongName}); }),
            built([](std::uint8_t* b) { return buildBSideRequest(b, {3}); }),
            echoRequest(8)};
}

std::vector<Seed> messageSeeds() {
    std::vector<Seed> seeds;
    int i = 0;
    // Names are numbered from 0 within each list, so the two lists' seeds never share a name.
    for (const Bytes& f : agentFrames()) seeds.push_back({"agent-frame-" + std::to_string(i++), f});
    i = 0;
    for (const Bytes& f : centerFrames()) seeds.push_back({"center-frame-" + std::to_string(i++), f});
    seeds.push_back({"service-list-257", serviceList(257)});
    Bytes shortList = serviceList(5);
    shortList.resize(24 + 2 * kServiceEntryBytes + 30);   // the count promises more than the frame holds
    seeds.push_back({"service-list-short", shortList});
    seeds.push_back({"echo-100", echoRequest(100)});
    return seeds;
}

std::vector<Seed> agentStreamSeeds() {
    Bytes all;
    for (const Bytes& f : centerFrames()) all.insert(all.end(), f.begin(), f.end());
    Bytes result = centerFrames()[0];
    // A header announcing 76 bytes more than the largest frame, padded with zeros to that full
    // length, so the frame after it is complete in the stream.
    Bytes oversized = header(frame::kMaxFrame + 76, EchoRequest);
    oversized.resize(frame::kMaxFrame + 76);
    // With 250 copies of one result, the queue-full seed goes past the 200 frames the agent's
    // queue holds. planned(16, 1) sends one byte per chunk until the 64th chunk takes the rest.
    return {{"all-at-once", oneChunk(all)},
            {"all-in-small-chunks", planned(4, 7, all)},
            {"all-in-bytes", planned(16, 1, all)},
            {"queue-full", oneChunk(repeat(result, 250))},
            {"oversized-then-frame", oneChunk(join({oversized, result}))},
            {"short-header", oneChunk(join({result, header(12, 99), result}))},
            {"list-257-in-chunks", planned(11, 3, serviceList(257))},
            {"incomplete", oneChunk(join({result, header(500, ServiceList)}))}};
}

std::vector<Seed> centerStreamSeeds() {
    Bytes all;
    for (const Bytes& f : agentFrames()) all.insert(all.end(), f.begin(), f.end());
    // A frame of exactly kMaxFrame bytes, the largest accepted, followed by a normal frame to show
    // cutting continues past it.
    Bytes largest = header(frame::kMaxFrame, EchoReply);
    largest.resize(frame::kMaxFrame);
    return {{"all-at-once", oneChunk(all)},
            {"all-in-small-chunks", planned(5, 9, all)},
            {"largest-frame", planned(14, 2, join({largest, serviceListRequest()}))},
            {"too-long", oneChunk(join({serviceListRequest(), header(frame::kMaxFrame + 1, EchoReply)}))},
            {"too-short", oneChunk(join({serviceListRequest(), header(19, 3)}))},
            {"length-wraps", oneChunk(join({serviceListRequest(), [] {
                                               Bytes h = header(20, 3);
                                               // The two fields at offsets 4 and 8 become -20 and
                                               // 40. Added as unsigned 32-bit values, 4294967276 +
                                               // 40 wraps to 20, which looks like a valid length.
                                               frame::writeI32(h.data() + 4, -20);
                                               frame::writeI32(h.data() + 8, 40);
                                               return h;
                                           }()}))}};
}

std::vector<Seed> connectionSeeds() {
    Bytes entry = nodeEntry(u"fuzz", {u"svc"});
    // A session as the agent reports it: the connect request, then the relay, A-side and B-side
    // reports, all for session 1.
    Bytes session = join({connectRequest(u"fuzz", 1, u"provider", u"echo"), report(buildRelayConnectReport, 1, 1),
                          report(buildASideConnectReport, 1, 1), report(buildBSideConnectReport, 1, 1)});
    // A header of unknown type 99 with no body, sent last so that everything before it has been
    // handled first.
    Bytes junk = header(20, 99);
    return {{"register-and-talk", oneChunk(join({entry, serviceListRequest(), session, echoReply(8), junk}))},
            {"register-in-chunks", planned(6, 4, join({entry, serviceListRequest(), session}))},
            {"name-in-use", oneChunk(join({nodeEntry(u"provider", {u"x"}), serviceListRequest()}))},
            {"empty-name", oneChunk(nodeEntry(u"", {}))},
            {"not-a-node-entry", oneChunk(serviceListRequest())},
            {"many-requests", oneChunk(join({entry, repeat(connectRequest(u"fuzz", 2, u"provider", u"web"), 40)}))},
            {"own-service", oneChunk(join({entry, connectRequest(u"fuzz", 3, u"fuzz", u"svc"),
                                           report(buildASideConnectReport, 1, 0)}))},
            {"unknown-service", oneChunk(join({entry, connectRequest(u"fuzz", 4, u"nobody", u"none")}))},
            {"list-flood", oneChunk(join({entry, repeat(serviceListRequest(), 64)}))},
            {"bad-length-after-entry", oneChunk(join({entry, header(frame::kMaxFrame + 1, 3)}))}};
}

std::vector<Seed> profileSeeds() {
    const std::string publicServices =
        "[SYSTEM]\nCOUNT=2\n[ITEM0]\nSERVICENAME=web\nSERVICEPORT=8080\n[ITEM1]\nSERVICENAME=ssh\nSERVICEPORT=22\n";
    const std::string settings =
        "\xEF\xBB\xBF; settings\r\n[Tarnwick]\r\nHOST=center.example\r\nPORT=55000\r\nNODENAME=\"  spaced  \"\r\n"
        "ONLINE=1\r\n\r\n[tarnwick]\r\nHOST=ignored\r\n";
    const std::string quoted = "[a]\nk1=\"line\\nbreak\"\nk2=\"back\\\\slash\"\nk3=plain \"inner\" quotes\n[b\nk4=x";
    // Appends each operation after a NUL byte, so the file text and the operations that follow it
    // come in one input.
    auto withOps = [](const std::string& file, std::initializer_list<std::string_view> ops) {
        std::string s = file;
        for (std::string_view op : ops) {
            s += '\0';
            s += op;
        }
        return text(s);
    };
    return {{"public-services", withOps(publicServices, {"ITEM1", "SERVICENAME", " spaced ", "SYSTEM", "COUNT", "3"})},
            {"settings-crlf-bom", withOps(settings, {"TARNWICK", "port", "70000", "new", "KEY", "line\nbreak"})},
            {"quoted", withOps(quoted, {"A", "K1", "\"", "b", "k4", "\\n"})},
            {"empty-file", withOps("", {"SYSTEM", "COUNT", "-12abc"})},
            {"no-final-newline", withOps("[s]\nk=v", {"s", "k2", "v2", "s", "k", "\r"})},
            {"invalid-names", withOps("[s]\nk=v\n", {"bad]", " k", "v", "s", "=k", "v"})}};
}

}  // namespace

// The order and spelling must match the target file names; seedsFor answers each of these names.
const std::vector<std::string>& targets() {
    static const std::vector<std::string> names = {"control_messages", "agent_frames", "center_frames",
                                                    "center_connection", "profile"};
    return names;
}

std::vector<Seed> seedsFor(std::string_view target) {
    if (target == "control_messages") return messageSeeds();
    if (target == "agent_frames") return agentStreamSeeds();
    if (target == "center_frames") return centerStreamSeeds();
    if (target == "center_connection") return connectionSeeds();
    if (target == "profile") return profileSeeds();
    // An unknown target name gets no seeds rather than an error.
    return {};
}

}  // namespace fuzz

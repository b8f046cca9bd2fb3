// The connect service registry: record states and controllers through Center lists,
// disconnects and port assignments; "ConnectService.ini" load and save; listening.
#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "platform/Text.h"
#include "support/DiagCapture.h"

namespace servicetest {
namespace {

using Info = CConnectServiceInfo;
using Manager = CConnectServiceManager;

// item(0, "A", "x", "0") gives "[ITEM0]\nNODENAME=A\nSERVICENAME=x\nLOCALPORT=0\n". The port is
// text, so tests can also store ports that are out of range or malformed.
std::string item(int i, const std::string& node, const std::string& service, const std::string& port) {
    return "[ITEM" + std::to_string(i) + "]\nNODENAME=" + node + "\nSERVICENAME=" + service + "\nLOCALPORT=" + port + "\n";
}

// Only these four fields are set; every other field keeps its default. The result is the edited
// row passed to applyPortAssignment.
Info record(const std::u16string& node, const std::u16string& service, int port, int state) {
    Info info;
    info.nodeName = node;
    info.serviceName = service;
    info.localPort = port;
    info.state = state;
    return info;
}

// Maps the three states to the words used in the expected summaries. Any other state appears as
// its number, so an unexpected state is visible in a failure message.
std::string stateName(std::int32_t state) {
    switch (state) {
        case Info::SVC_NOT_CONNECTED: return "unlisted";
        case Info::SVC_PORT_UNSET: return "unset";
        case Info::SVC_CONNECTABLE: return "open";
        default: return std::to_string(state);
    }
}

class RegistryTest : public AgentTest {
protected:
    // Records as "node/service=state:port" (state unlisted, unset or open for
    // SVC_NOT_CONNECTED, SVC_PORT_UNSET and SVC_CONNECTABLE), then the controllers as
    // "[node/service@port]" with "!" when not listening.
    std::string summary() const {
        // Records are each followed by a space, and controllers are appended with no separator.
        // For example, one open record with a controller reads "A/x=open:0 [A/x@0]".
        std::string s;
        for (const Info& info : registry->services())
            s += text::toUtf8(info.nodeName) + "/" + text::toUtf8(info.serviceName) + "=" + stateName(info.state) +
                 ":" + std::to_string(info.localPort) + " ";
        for (std::size_t i = 0; i < registry->controllerCount(); ++i) {
            const CConnectServiceController& c = registry->controller(i);
            s += "[" + text::toUtf8(c.nodeName()) + "/" + text::toUtf8(c.serviceName()) + "@" +
                 std::to_string(c.localPort()) + (c.listening() ? "" : "!") + "]";
        }
        return s;
    }
};

TEST_F(RegistryTest, StateTransitions) {
    const int p = freePort();
    const std::string P = std::to_string(p);
    using Step = std::function<void(CConnectServiceManager&)>;
    // Each step is applied to the registry in order. merge copies the list into its closure, so
    // the list outlives the call that built the step.
    auto merge = [](std::vector<ServiceListEntry> list) -> Step {
        return [list](CConnectServiceManager& r) { r.mergeServiceList(list); };
    };
    Step disconnect = [](CConnectServiceManager& r) { r.onCenterDisconnect(); };
    auto assign = [](int index, Info edited, int action) -> Step {
        return [=](CConnectServiceManager& r) { r.applyPortAssignment(index, edited, action); };
    };
    // For example, merging {ax, cz, cz} opens only the first stored A/x and gives it a controller.
    // The second A/x and B/y stay unlisted, and the listed C/z appears twice, as two records with
    // an unset port. Index 3 in the assignment cases is therefore the first appended C/z, and
    // index 7 matches no row, so it causes no notification.
    const ServiceListEntry ax{u"A", u"x"}, by{u"B", u"y"}, cz{u"C", u"z"};

    // Stored: A/x and B/y with LOCALPORT 0, A/x once more.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string expected;
        int serviceListChanges;   // every step that reaches a record tells the service list once
    } cases[] = {
        {"a list connects stored services, keeps the rest, appends new ones",
         {merge({ax, cz, cz})},
         "A/x=open:0 B/y=unlisted:0 A/x=unlisted:0 C/z=unset:0 C/z=unset:0 [A/x@0]", 1},
        {"an empty list drops what only the Center knew",
         {merge({ax, cz}), merge({})},
         "A/x=unlisted:0 B/y=unlisted:0 A/x=unlisted:0 ", 2},
        {"a disconnect does the same",
         {merge({ax, cz}), disconnect},
         "A/x=unlisted:0 B/y=unlisted:0 A/x=unlisted:0 ", 2},
        {"listed again after a disconnect",
         {merge({ax}), disconnect, merge({by, ax})},
         "A/x=open:0 B/y=open:0 A/x=unlisted:0 [B/y@0][A/x@0]", 3},
        {"action 1 starts a controller on the new port",
         {merge({cz}), assign(3, record(u"C", u"z", p, Info::SVC_CONNECTABLE), Manager::ActionStart)},
         "A/x=unlisted:0 B/y=unlisted:0 A/x=unlisted:0 C/z=open:" + P + " [C/z@" + P + "]", 2},
        {"action 2 stops it",
         {merge({ax}), assign(0, record(u"A", u"x", 0, Info::SVC_PORT_UNSET), Manager::ActionStop)},
         "A/x=unset:0 B/y=unlisted:0 A/x=unlisted:0 ", 2},
        {"action 3 moves it to another port",
         {merge({ax}), assign(0, record(u"A", u"x", p, Info::SVC_CONNECTABLE), Manager::ActionRestart)},
         "A/x=open:" + P + " B/y=unlisted:0 A/x=unlisted:0 [A/x@" + P + "]", 2},
        {"action 0 stores the edited port without a controller",
         {assign(1, record(u"B", u"y", p, Info::SVC_NOT_CONNECTED), Manager::ActionNone)},
         "A/x=unlisted:0 B/y=unlisted:" + P + " A/x=unlisted:0 ", 1},
        {"action 0 switched off: the record leaves with the next list",
         {assign(1, record(u"B", u"y", 0, Info::SVC_PORT_UNSET), Manager::ActionNone), merge({ax})},
         "A/x=open:0 A/x=unlisted:0 [A/x@0]", 2},
        {"an assignment for a row that no longer exists changes nothing",
         {assign(7, record(u"C", u"z", p, Info::SVC_CONNECTABLE), Manager::ActionStart)},
         "A/x=unlisted:0 B/y=unlisted:0 A/x=unlisted:0 ", 0},
    };
    // The file is rewritten before every case because stopAgent saves the previous case's records.
    // Without the rewrite, each case would start from the last one's result.
    for (const Case& c : cases) {
        writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=3\n" + item(0, "A", "x", "0") + item(1, "B", "y", "0") +
                                            item(2, "A", "x", "0"));
        // Each case starts a fresh agent, so the indexes in its steps refer to the three stored
        // records plus whatever its own merges append.
        startAgent();
        ListRecorder lists;
        // The recorder is attached after loading, so serviceChanges counts only the notifications
        // caused by the steps.
        registry->addUIListener(&lists);
        for (const Step& step : c.steps) step(*registry);
        EXPECT_EQ(summary(), c.expected) << c.name;
        EXPECT_EQ(lists.serviceChanges, c.serviceListChanges) << c.name;
        // The recorder is detached while the registry still exists, because lists is destroyed at
        // the end of each iteration.
        registry->removeUIListener(&lists);
        stopAgent();
    }
}

TEST_F(RegistryTest, ControllersAnnounceEverySessionChange) {
    writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=1\n" + item(0, "A", "x", "0"));
    startAgent();
    ListRecorder lists;
    registry->addUIListener(&lists);
    // Listing the stored A/x creates its controller, which is the first session-list change.
    registry->mergeServiceList({{u"A", u"x"}});
    EXPECT_EQ(lists.sessionChanges, 1);   // the controller was created
    LoopbackPeer program;
    // LOCALPORT 0 lets the system choose the port, so the program connects to the port the
    // controller's listening socket actually has.
    program.connectTo("127.0.0.1", static_cast<unsigned>(boundPort(*registry->findController(u"A", u"x")->listenStream())));
    EXPECT_TRUE(waitFor([&] { return lists.sessionChanges == 2; }));   // a session was requested
    // An empty list removes the controller together with its requested session, in a single
    // notification.
    registry->mergeServiceList({});
    EXPECT_EQ(lists.sessionChanges, 3);   // the controller went, and its session with it
    registry->removeUIListener(&lists);
}

TEST_F(RegistryTest, FileRoundTripKeepsNamesAndLeavesStaleItems) {
    // Names with non-ASCII text, surrounding spaces, quotes and an equals sign test how values
    // survive loading and saving.
    const std::string japanese = "ノード名", spaced = "  spaced \"quoted\" = ", emoji = "😀 service";
    // COUNT=3 reads ITEM0 to ITEM2. ITEM1 is absent and loads as an empty record with port 0.
    // ITEM2's quoted node name loses its quotes but keeps its spaces, and its port 70000 is kept
    // as written. ITEM5 lies beyond COUNT and is not loaded.
    writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=3\n" + item(0, japanese, emoji, "8080") +
                                        "[ITEM2]\nNODENAME=" + std::string("\"") + spaced + "\"\nSERVICENAME=s\nLOCALPORT=70000\n" +
                                        item(5, "stale", "stale", "1"));
    startAgent();
    ASSERT_EQ(registry->serviceCount(), 3u);
    EXPECT_EQ(summary(), "ノード名/😀 service=unlisted:8080 /=unlisted:0 " + spaced + "/s=unlisted:70000 ");
    // A service the Center lists without a port lives only while it is listed.
    registry->mergeServiceList({{u"new", u"svc"}});
    // This snapshot is taken before stopAgent saves the file, so the reload below can be compared
    // with it.
    std::vector<Info> before = registry->services();
    stopAgent();

    std::string saved = readFile("ConnectService.ini");
    // The save keeps COUNT=3 and leaves the stale ITEM5 section untouched. It does not write the
    // appended new/svc record, which had no port.
    EXPECT_NE(saved.find("COUNT=3"), std::string::npos);
    EXPECT_NE(saved.find("[ITEM5]\nNODENAME=stale"), std::string::npos);
    EXPECT_EQ(saved.find("new"), std::string::npos);

    startAgent();
    ASSERT_EQ(registry->serviceCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(registry->service(i).nodeName, before[i].nodeName) << i;
        EXPECT_EQ(registry->service(i).serviceName, before[i].serviceName) << i;
        EXPECT_EQ(registry->service(i).localPort, before[i].localPort) << i;
        // After a restart, every record is unlisted until the Center sends a list again.
        EXPECT_EQ(registry->service(i).state, Info::SVC_NOT_CONNECTED) << i;
    }
}

TEST_F(RegistryTest, SetUpsPerPortComesFromTheFileWithinItsRangeAndIsKept) {
    struct Case {
        const char* line;
        int bound;
        bool named;   // a diagnostic line names the value
    } cases[] = {{"", 8, false}, {"SETUPSPERPORT=3\n", 3, false}, {"SETUPSPERPORT=32\n", 32, false},
                 {"SETUPSPERPORT=0\n", 8, true}, {"SETUPSPERPORT=33\n", 8, true}, {"SETUPSPERPORT=4x\n", 8, true}};
    // A missing line gives 8, and 3 and 32 are used as given. The values 0, 33 and 4x fall back to
    // 8, and a diagnostic line names the rejected value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile("ConnectService.ini", std::string("[SYSTEM]\nCOUNT=1\n") + c.line + item(0, "A", "x", "0"));
        DiagCapture diag;
        startAgent();
        // A controller exists only once the service is listed, so the merge is needed before
        // setupsPerPort can be read.
        registry->mergeServiceList({{u"A", u"x"}});
        ASSERT_EQ(registry->controllerCount(), 1u);
        EXPECT_EQ(registry->controller(0).setupsPerPort(), c.bound);
        EXPECT_EQ(diag.containsPrefix("CConnectServiceManager: SETUPSPERPORT="), c.named);
        stopAgent();
        // The SETUPSPERPORT line is saved exactly as it was read, even when its value was
        // rejected. For the case with no line, find("") matches at position 0.
        EXPECT_NE(readFile("ConnectService.ini").find(c.line), std::string::npos) << "kept on save";
    }
}

TEST_F(RegistryTest, ItemCountIsBoundedAndAHugeCountLoadsAndSaves) {
    struct Case {
        const char* count;
        std::size_t records;
        bool tooLarge;
    } cases[] = {{"-5", 0, false}, {"2", 2, false}, {"2147483647", 65536, true}};
    // A COUNT of -5 loads no records, and 2 loads ITEM0 plus an empty record for the absent ITEM1.
    // A COUNT of 2147483647 is capped at 65536 records with a diagnostic.
    for (const Case& c : cases) {
        writeFile("ConnectService.ini", std::string("[SYSTEM]\nCOUNT=") + c.count + "\n" + item(0, "A", "x", "1"));
        DiagCapture diag;
        startAgent();
        EXPECT_EQ(registry->serviceCount(), c.records) << c.count;
        EXPECT_EQ(diag.containsPrefix(std::string("CConnectServiceManager::loadServices() COUNT=") + c.count +
                                      " too large, reading 65536 items"),
                  c.tooLarge)
            << c.count;
        stopAgent();
        // Restarting after the save must give the same count, so the saved COUNT must produce the
        // same number of records when read back.
        startAgent();
        EXPECT_EQ(registry->serviceCount(), c.records) << c.count << " after saving";
        if (c.records > 0) {
            // The first 15 characters are exactly "A/x=unlisted:1 ", which shows that ITEM0's port
            // survives the save.
            EXPECT_EQ(summary().substr(0, 15), "A/x=unlisted:1 ") << c.count;
        }
        stopAgent();
    }
}

TEST_F(RegistryTest, LocalPortThatCannotBeListenedOnIsShownAndStillStored) {
    // This socket keeps its port occupied for the whole test, so the in-use case cannot bind to
    // it.
    RelayPort taken;   // listening already
    const int inUse = static_cast<int>(taken.port());
    struct Case {
        std::string port;
        const char* diagLine;   // start of the diagnostic line
        bool listens;
    } cases[] = {
        {"0", "CTcpRepeater::start()-Listen() OK! Port=0", true},
        {std::to_string(inUse), "Error:CConnectServiceController::startListen()-Create() err=10048", false},
        {"70000", "Error:CConnectServiceController::startListen() LOCALPORT=70000 outside 1..65535", false},
        {"-1", "Error:CConnectServiceController::startListen() LOCALPORT=-1 outside 1..65535", false},
    };
    // Port 0 listens on a system-chosen port without a status message. A port in use, 70000 and -1
    // do not listen, and each produces one status message containing the port text.
    for (const Case& c : cases) {
        writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=1\n" + item(0, "A", "x", c.port));
        DiagCapture diag;
        startAgent();
        registry->mergeServiceList({{u"A", u"x"}});
        ASSERT_EQ(registry->controllerCount(), 1u) << c.port;
        const CConnectServiceController& controller = registry->controller(0);
        EXPECT_EQ(controller.listening(), c.listens ? 1 : 0) << c.port;
        EXPECT_TRUE(diag.containsPrefix(c.diagLine)) << c.port;
        // The record is connectable whether or not its controller managed to listen.
        EXPECT_EQ(registry->service(0).state, Info::SVC_CONNECTABLE) << c.port;
        if (c.listens) {
            EXPECT_TRUE(status.messages.empty()) << c.port;
            EXPECT_NE(boundPort(*controller.listenStream()), 0);
        } else {
            EXPECT_EQ(status.messages, std::vector<std::u16string>{u"ローカルポート" + text::fromUtf8(c.port) + u"で待ち受けできません"})
                << c.port;
        }
        stopAgent();
        // The stored LOCALPORT is saved exactly as written, including the values that could not be
        // listened on.
        EXPECT_NE(readFile("ConnectService.ini").find("LOCALPORT=" + c.port + "\n"), std::string::npos) << c.port;
        // The recorder is a fixture member shared by every case, so its messages are cleared
        // before the next case checks them.
        status.messages.clear();
    }
}

}  // namespace
}  // namespace servicetest

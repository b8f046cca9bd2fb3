/*
 * Runs AgentLifetime end to end with a scripted operator and Center, and checks the order in which
 * the four manager singletons are created and destroyed, the control state at each of those steps,
 * and which settings files end up written. LifetimeLines watches the diagnostic lines and records,
 * for each watched line, which instances exist and the control state at that moment, while
 * ScriptedOperator logs its run, requestEnd and finish calls. The script runs inside the
 * operator's run: it connects to the Center, gets a stored service listed with a local program
 * waiting on its port, renames the node, and posts an exit request to the loop the way a signal
 * would.
 */
#include "shell/AgentLifetime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "platform/Diag.h"
#include "platform/Settings.h"
#include "platform/Window.h"
#include "services/ConnectServiceManager.h"
#include "services/PublicServiceManager.h"
#include "support/FileText.h"
#include "support/ScriptedCenter.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Which instances live now: H(ub) C(ontrol) P(ublic) R(egistry), "-" for a missing one.
std::string alive() {
    // The letters always come in the order H, C, P, R, and each one appears only while
    // instanceIfAlive returns non-null, so "----" means none exist.
    std::string s;
    s += CMsgLogManager::instanceIfAlive() ? 'H' : '-';
    s += CControlConManager::instanceIfAlive() ? 'C' : '-';
    s += CPublicServiceManager::instanceIfAlive() ? 'P' : '-';
    s += CConnectServiceManager::instanceIfAlive() ? 'R' : '-';
    return s;
}

// Returns 0 when stat fails; comparing inodes shows whether the file was replaced with a new one
// rather than left alone.
ino_t inode(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Notes the creation and destruction lines of the instances with what lived then.
class LifetimeLines {
public:
    // A line counts only if it matches exactly, trailing newline included; the newline is removed
    // before the snapshot is added, and the state is -1 when no control manager exists.
    LifetimeLines() {
        diag::setSink([this](const std::string& line) {
            for (const char* watched : {"START CONNECTSERVICEMANAGER\n", "END CONNECTSERVICEMANAGER\n",
                                        "START PUBLICSERVICEMANAGER\n", "END PUBLICSERVICEMANAGER\n", "socket release\n"}) {
                if (line != watched) continue;
                CControlConManager* control = CControlConManager::instanceIfAlive();
                events.push_back(line.substr(0, line.size() - 1) + " " + alive() + " state " +
                                 std::to_string(control ? static_cast<int>(control->getState()) : -1));
            }
        });
    }
    // The sink is reset so that later lines are not written into this object after it is
    // destroyed.
    ~LifetimeLines() { diag::setSink({}); }
    std::vector<std::string> events;
};

// An operator that runs a script (which drives the loop itself), then runs the loop
// until it is asked to end.
class ScriptedOperator : public AgentOperator {
public:
    // log_ is a reference, so the vector must outlive the operator.
    ScriptedOperator(std::vector<std::string>& log, std::function<void()> script) : log_(log), script_(std::move(script)) {}
    void run(EventLoop& loop) override {
        log_.push_back("run " + alive());
        script_();
        // endRequested_ is set only by requestEnd; after 30 s the loop gives up without it.
        loop.runUntil([&] { return endRequested_; }, 30s);
    }
    void requestEnd() override {
        log_.push_back("requestEnd");
        endRequested_ = true;
    }
    void finish() override { log_.push_back("finish " + alive()); }

private:
    std::vector<std::string>& log_;
    std::function<void()> script_;
    bool endRequested_ = false;
};

TEST(AgentLifetimeTest, CreatesRunsAndTearsDownInOrderWritingEverySettingsFile) {
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    TempDir dir;
    settings::setProgramDirectory(dir.path());
    ScriptedCenter center;
    const std::string publicIni = "[SYSTEM]\nCOUNT=1\n[ITEM0]\nSERVICENAME=web\nSERVICEPORT=8080\n";
    writeFile(dir.file("PublicService.ini"), publicIni);
    ino_t publicInode = inode(dir.file("PublicService.ini"));
    writeFile(dir.file("ConnectService.ini"), "[SYSTEM]\nCOUNT=1\n[ITEM0]\nNODENAME=far\nSERVICENAME=db\nLOCALPORT=0\n");
    writeFile(dir.file("DuzizizEzezad.ore"),
              "[SYSTEM]\nNODENAME=near\nHOSTNAME=127.0.0.1\nPORT=" + std::to_string(center.port()) + "\n");

    std::vector<std::string> log;
    LifetimeLines lines;
    // Only kArrivalMessage is forwarded, and only while a control manager exists, to hand received
    // frames to its dispatch.
    Window arrival([](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg != CTcpControlStream::kArrivalMessage) return;
        if (CControlConManager* m = CControlConManager::instanceIfAlive()) m->dispatchReceived();
    });
    // The local program's socket is kept outside the script so its connection stays open after the
    // script returns.
    std::unique_ptr<CAsyncSocket> program;
    // The posted task uses this pointer only when it runs inside the loop, after the pointer has
    // been set.
    AgentLifetime* lifetimePtr = nullptr;

    // Inside the run: connect, get the stored service listed, have a local program wait
    // on its port, change the node name, then end as a signal would (from the loop).
    auto script = [&] {
        CControlConManager* control = CControlConManager::instanceIfAlive();
        control->setArrivalWindow(arrival.handle());
        control->connectPeer();
        FramePeer* link = center.waitForAgent();
        ASSERT_TRUE(link && link->waitForFrame(control::NodeEntryRequest));
        control::NodeEntryRequestMsg entry = control::readNodeEntryRequest(
            link->find(control::NodeEntryRequest)->data(), link->find(control::NodeEntryRequest)->length);
        EXPECT_EQ(entry.services, std::vector<std::u16string>{u"web"});   // the public service manager is wired
        link->sendNodeEntryResult(1);
        link->sendServiceList({{u"far", u"db"}});
        CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive();
        ASSERT_TRUE(loop->runUntil([&] { return registry->controllerCount() == 1; }, 10s));
        std::string address;
        unsigned port = 0;
        // LOCALPORT=0 lets the listener take any port, so the port is read back from the bound
        // socket.
        registry->controller(0).listenStream()->GetSockName(address, port);
        program = std::make_unique<CAsyncSocket>();
        ASSERT_TRUE(program->Create());
        program->Connect("127.0.0.1", static_cast<int>(port));
        ASSERT_TRUE(link->waitForFrame(control::ConnectRequest));
        control->setNodeName(u"renamed");
        // The exit request is posted rather than called, so it runs from the loop after the script
        // returns.
        loop->post([&] { lifetimePtr->requestExit(); });
    };

    AgentLifetime lifetime([&](const StartOptions&, EventLoop&) { return std::make_unique<ScriptedOperator>(log, script); });
    lifetimePtr = &lifetime;
    // The log expects only one requestEnd, so this call before the run reaches no operator.
    lifetime.requestExit();   // before the run: nothing to end
    StartOptions options;
    options.programDirectory = dir.path();
    EXPECT_EQ(lifetime.run(options, *loop), 0);

    // All four instances exist both when the operator runs and when it finishes.
    EXPECT_EQ(log, (std::vector<std::string>{"run HCPR", "requestEnd", "finish HCPR"}));
    // Created hub, control, public, registry; destroyed registry, public, control, hub.
    // The registry stopped its listeners while the control connection was still up.
    EXPECT_EQ(lines.events, (std::vector<std::string>{
                                "START PUBLICSERVICEMANAGER HC-- state 0",
                                "START CONNECTSERVICEMANAGER HCP- state 0",
                                "END CONNECTSERVICEMANAGER HCP- state 2",
                                "END PUBLICSERVICEMANAGER HC-- state 2",
                                "socket release H--- state -1",
                            }));
    // Nothing was created again during or after the teardown.
    EXPECT_EQ(alive(), "----");

    FramePeer* link = center.agent();
    ASSERT_TRUE(link);
    // The Center sees the control connection closed after the teardown.
    EXPECT_TRUE(link->waitPeerClosed());
    // setNodeName was made during the run, and the new name reaches the file that holds NODENAME,
    // HOSTNAME and PORT.
    EXPECT_NE(readFile(dir.file("DuzizizEzezad.ore")).find("NODENAME=renamed\n"), std::string::npos);
    EXPECT_NE(readFile(dir.file("ConnectService.ini")).find("COUNT=1\n"), std::string::npos);
    EXPECT_NE(readFile(dir.file("ConnectService.ini")).find("SERVICENAME=db\n"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("PublicService.ini")), publicIni);
    // PublicService.ini has the same contents and the same inode, so it was neither rewritten nor
    // replaced.
    EXPECT_EQ(inode(dir.file("PublicService.ini")), publicInode);
}

}  // namespace

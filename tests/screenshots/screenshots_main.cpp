// Renders the operator window and its dialogs to PNG files for the documentation:
//   tarnwick-screenshots OUTPUT_DIR
// The agent runs against a scripted Center on loopback with a few remote services and
// sessions (filled through the registry's and the Center's ordinary operations), on the
// offscreen platform unless another is chosen.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "platform/Profile.h"
#include "platform/Settings.h"
#include "services/ConnectServiceManager.h"
#include "support/ScriptedCenter.h"
#include "support/TempDir.h"
#include "ui/CAboutDlg.h"
#include "ui/CConnectServiceDlg.h"
#include "ui/CConnectSessionListDlg.h"
#include "ui/CControlDlg.h"
#include "ui/CPortAsignDlg.h"
#include "ui/CPropatyDlg.h"
#include "ui/CTarnwickDlg.h"
#include "ui/QtLoopBridge.h"
#include "ui/ReportList.h"

namespace {

// The preferred local port when it is free (the screenshots show it), else one the
// system picks.
int pickPort(int preferred) {
    // Two tries: the preferred port, then port 0, where bind lets the system pick a free loopback
    // port and getsockname reads back which one it gave. The socket is closed at once, so the port
    // is only known to be free at the moment of the check.
    for (int port : {preferred, 0}) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The int is narrowed to 16 bits here; both values tried are within range.
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t len = sizeof addr;
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        ::close(fd);
        // sin_port is in network byte order. For example, if 47080 is free the first pass returns
        // 47080; if it is taken, the second pass returns whatever port the system assigned.
        if (ok) return ntohs(addr.sin_port);
    }
    // Reached only when both binds failed; build later catches the port being unusable through
    // listening().
    return preferred;
}

// Local ports of the services that have one.
const int kWebPort = pickPort(47080);
const int kDbPort = pickPort(47432);
const int kFilesPort = 47445;   // never listened on: the Center does not list it

// Polls cond, letting Qt run its events for up to 20 ms per pass so sockets and the offscreen
// window keep working while waiting; gives up with false once ms have passed.
bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// grab() renders the widget into a pixmap and save() picks the image format from the file name's
// extension; the result goes to stdout or stderr, and the bool lets main combine all outcomes.
bool save(QWidget& widget, const QString& dir, const char* name) {
    QString path = QDir(dir).filePath(name);
    bool ok = widget.grab().save(path);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", path.toUtf8().constData());
    return ok;
}

// main calls this after setProgramDirectory, so both ini files land in the temporary directory. It
// points the agent at the scripted Center on loopback and writes one ITEMn section per service,
// with COUNT matching the three items.
void writeSettings(unsigned centerPort) {
    std::string ini = settings::pathOf(CControlConManager::kIniFileName);
    profile::writeString(ini, "SYSTEM", "NODENAME", "tokyo-desk");
    profile::writeString(ini, "SYSTEM", "HOSTNAME", "127.0.0.1");
    profile::writeString(ini, "SYSTEM", "PORT", std::to_string(centerPort));
    profile::writeString(ini, "SYSTEM", "ONLINE", "1");
    struct Item {
        const char *node, *service;
        int port;
    } items[] = {{"osaka-srv", "WebAdmin", kWebPort}, {"osaka-srv", "Database", kDbPort},
                 {"sapporo-pc", "Files", kFilesPort}};
    std::string services = settings::pathOf("ConnectService.ini");
    profile::writeString(services, "SYSTEM", "COUNT", "3");
    for (int i = 0; i < 3; ++i) {
        std::string section = "ITEM" + std::to_string(i);
        profile::writeString(services, section, "NODENAME", items[i].node);
        profile::writeString(services, section, "SERVICENAME", items[i].service);
        profile::writeString(services, section, "LOCALPORT", std::to_string(items[i].port));
    }
}

// Plays the Center's side of the protocol through ScriptedCenter to bring the window into a state
// with listed services and sessions; build must run after the window is shown and the agent is
// connecting.
class Scene {
public:
    explicit Scene(ScriptedCenter& center) : center_(center) {}

    // Connects, lists the services and opens three sessions in different states.
    bool build(CTarnwickDlg& window) {
        // The service list is sent only after the agent's node entry request has arrived.
        FramePeer* link = center_.waitForAgent();
        if (!link || !link->waitForFrame(control::NodeEntryRequest)) return fail("no connection to the Center");
        link->sendServiceList({{u"osaka-srv", u"WebAdmin"},
                               {u"osaka-srv", u"Database"},
                               {u"nagoya-lab", u"Build"},
                               {u"nagoya-lab", u"Metrics"}});
        CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive();
        // Of the four listed services, only the two osaka-srv ones also have settings entries, and
        // the wait expects exactly those two controllers.
        if (!waitFor([&] { return registry->controllerCount() == 2; })) return fail("no service list");
        for (std::size_t i = 0; i < registry->controllerCount(); ++i)
            if (!registry->controller(i).listening()) return fail("a local port is in use");

        ReportList& sessions = *window.controlFrame()->sessionPanel()->list();
        // WebAdmin: one session relaying, one just requested.
        if (!session(*link, kWebPort, 701, true) || !waitFor([&] { return sessions.topLevelItemCount() == 1; }))
            return fail("no relayed session");
        // This client gets no session assignment: its request is only awaited (frame index 1, the
        // second ConnectRequest), so its row stays in the just-requested state.
        connectClient(kWebPort);
        if (!link->waitForFrame(control::ConnectRequest, testsupport::kDefaultWait, 1) ||
            !waitFor([&] { return sessions.topLevelItemCount() == 2; }))
            return fail("no second session");
        // Database: relay connected, waiting for the start.
        if (!session(*link, kDbPort, 702, false) || !waitFor([&] { return sessions.topLevelItemCount() == 3; }))
            return fail("no waiting session");
        // The result is ignored, so a slow row update still leaves the screenshots to be taken.
        waitFor([&] { return sessions.rowTexts(2).value(4) == "Start待ち"; });
        return true;
    }

private:
    bool fail(const char* what) {
        std::fprintf(stderr, "tarnwick-screenshots: %s\n", what);
        return false;
    }

    void connectClient(int port) {
        clients_.push_back(std::make_unique<LoopbackPeer>());
        clients_.back()->connectTo("127.0.0.1", static_cast<unsigned>(port));
    }

    // Counting the ConnectRequest frames before the client connects gives the index of this
    // client's request, so waitForFrame cannot match an earlier request. The assign carries the
    // request's own reqID and node back, together with relay_'s port.
    bool session(FramePeer& link, int port, std::int32_t sessionID, bool start) {
        std::size_t nth = link.count(control::ConnectRequest);
        connectClient(port);
        const ReceivedFrame* frame = link.waitForFrame(control::ConnectRequest, testsupport::kDefaultWait, nth);
        if (!frame) return false;
        control::ConnectRequestMsg request = control::readConnectRequest(frame->data(), frame->length);
        link.send(control::buildSessionAssign,
                  control::SessionAssignMsg{request.reqID, sessionID, request.offerNode, request.serviceName,
                                            static_cast<std::int32_t>(relay_.port())});
        // Same pattern: waits for the report that follows, not one already received.
        std::size_t reports = link.count(control::RelayConnectReport);
        if (!link.waitForFrame(control::RelayConnectReport, testsupport::kDefaultWait, reports)) return false;
        // Only with start does a TransferStart with result 1 follow; without it the session stays
        // waiting for the start.
        if (start)
            link.send(control::buildTransferStart,
                      control::TransferStartMsg{request.reqID, request.offerNode, request.serviceName, 1});
        return true;
    }

    ScriptedCenter& center_;
    // The loopback endpoint that assigned sessions connect to as their relay.
    RelayPort relay_;
    std::vector<std::unique_ptr<LoopbackPeer>> clients_;
};

}  // namespace

// Exit status: 2 for wrong usage, 1 if the scene fails or any image cannot be written, 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-screenshots OUTPUT_DIR\n");
        return 2;
    }
    // The last argument 0 keeps a platform already chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Otherwise closing a dialog could end the application before the remaining screenshots are
    // taken.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // The settings directory must be set before writeSettings so nothing outside the temporary
    // directory is touched.
    TempDir dir;
    settings::setProgramDirectory(dir.path());
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    QtLoopBridge bridge(*loop);
    ScriptedCenter center;
    writeSettings(center.port());

    CMsgLogManager::getInstance();
    // The registry is linked into the control manager before the window exists; the same link is
    // cleared again before the instances are destroyed.
    CControlConManager::getInstance()->setEntryPoints(CConnectServiceManager::getInstance(), nullptr);
    int status = 1;
    {
        CTarnwickDlg::Options options;
        options.trayAvailable = [] { return true; };
        // A short first reconnect delay keeps the wait for the agent's connection brief.
        options.panel.firstReconnectMs = 20;
        CTarnwickDlg window(options);
        window.show();
        Scene scene(center);
        if (scene.build(window)) {
            // A selected service, and a status message as the operator would see it.
            ReportList& services = *window.controlFrame()->servicePanel()->list();
            services.setFocus();
            services.setCurrentItem(services.topLevelItem(0));
            CMsgLogManager::getInstance()->postMessage(u"Centerに接続しました");
            // Each later save comes before "&& ok", so every dialog is still written even when an
            // earlier save failed.
            bool ok = save(window, out, "main-window.png");

            CPropatyDlg settingsDialog("127.0.0.1", "tokyo-desk", 55000, &window);
            settingsDialog.show();
            ok = save(settingsDialog, out, "settings-dialog.png") && ok;
            CPortAsignDlg portDialog("osaka-srv", "WebAdmin", kWebPort, true, &window);
            portDialog.show();
            ok = save(portDialog, out, "port-assignment-dialog.png") && ok;
            CAboutDlg about(&window);
            about.show();
            ok = save(about, out, "about-box.png") && ok;
            status = ok ? 0 : 1;
        }
        // The window is finished inside its scope so it is gone before the managers it uses are
        // torn down below.
        window.finish();
    }
    // The entry points are cleared first, then the singletons are destroyed in reverse order of
    // their creation.
    CControlConManager::getInstance()->setEntryPoints(nullptr, nullptr);
    CConnectServiceManager::destroyInstance();
    CControlConManager::destroyInstance();
    CMsgLogManager::destroy();
    return status;
}

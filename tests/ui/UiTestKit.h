#pragma once
// Helpers for the operator window's tests:
//  - AgentInstances: a settings directory with the agent's single instances (status hub,
//    control connection manager, connect service registry) on a fresh event loop
//    embedded in Qt, destroyed in the lifetime sequence's order.
//  - waitFor: runs Qt (and with it the event loop) until a condition holds, with a deadline.
//  - MessageBoxes: records the message boxes instead of showing them.
//  - whenModal<D>: acts on the next modal dialog of type D once its modal run has started.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Settings.h"
#include "services/ConnectServiceManager.h"
#include "support/TempDir.h"
#include "ui/MessageBox.h"
#include "ui/QtLoopBridge.h"

namespace uitest {

inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return QTest::qWaitFor(cond, static_cast<int>(deadline.count()));
}

// A free local port the system picked (closed again, so a listener may take it).
unsigned freePort();

// Takes the URLs that QDesktopServices would open (setUrlHandler(scheme, &recorder, "open")).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class MessageBoxes {
public:
    MessageBoxes() {
        ui::setMessageHook([this](QWidget*, const QString& text) { texts.push_back(text); });
    }
    ~MessageBoxes() { ui::setMessageHook({}); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    std::vector<QString> texts;
};

struct AgentInstances {
    struct Item {
        std::string node, service;
        int localPort;
    };

    TempDir dir;
    std::unique_ptr<EventLoop> loop;
    std::unique_ptr<QtLoopBridge> bridge;
    // The registry's options, used by start().
    ConnectServiceOptions connectServiceOptions;

    // The settings directory and the loop (loopback peers may be made from here on).
    AgentInstances();
    ~AgentInstances();
    // Writes "DuzizizEzezad.ore" (node "Operator", Center at 127.0.0.1:centerPort,
    // "ONLINE" as given) and the items of "ConnectService.ini" as (node, service, local
    // port), then creates the instances in the lifetime sequence's order.
    void start(unsigned centerPort = 1, int online = 0, const std::vector<Item>& items = {});
    // Writes the files only (for a test that runs the lifetime sequence itself).
    void writeSettings(unsigned centerPort, int online, const std::vector<Item>& items = {});

    std::string ini() const { return settings::pathOf(CControlConManager::kIniFileName); }
    std::string storedOnline() const { return profile::getString(ini(), "SYSTEM", "ONLINE", "missing"); }
    CControlConManager* control() const { return CControlConManager::instanceIfAlive(); }
    CConnectServiceManager* registry() const { return CConnectServiceManager::instanceIfAlive(); }
};

// Acts on the next modal dialog of type D as soon as its modal run shows it (the test's
// click that opened it is still inside that run). A dialog that never comes is given up
// after a deadline; a different modal dialog in its place is rejected.
template <class D>
void whenModal(std::function<void(D&)> act, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto* timer = new QTimer(qApp);
    auto started = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, started, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        if (D* dialog = qobject_cast<D*>(modal)) {
            timer->deleteLater();
            timer->stop();
            act(*dialog);
        } else if (std::chrono::steady_clock::now() - started > deadline) {
            timer->stop();
            timer->deleteLater();
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        }
    });
    timer->start(5);
}

}  // namespace uitest

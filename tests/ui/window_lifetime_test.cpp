/*
 * Drives a full agent lifetime whose factory builds the operator window, opens the settings dialog
 * by a queued click, and ends the agent from inside that modal dialog. The handler records the
 * status text, types a node name, deletes both settings files and posts an exit request; the
 * checks then expect the files rewritten with the earlier values and the window hidden.
 */
#include "ui/WindowOperator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QLineEdit>
#include <QPushButton>

#include "UiTestKit.h"
#include "shell/AgentLifetime.h"
#include "ui/CControlDlg.h"
#include "ui/CPropatyDlg.h"
#include "ui/StatusField.h"

using namespace uitest;

namespace {

// A signal ends the agent while the settings dialog is open: the dialog closes as
// Cancel, the window leaves the status hub, and every settings file is written.
TEST(WindowLifetimeTest, EndingWhileADialogIsOpenWritesEverySettingsFile) {
    AgentInstances agent;
    agent.writeSettings(1, 1, {{"NodeP", "Web", 4321}});
    const std::string services = settings::pathOf("ConnectService.ini");
    WindowOperator* window = nullptr;
    // The returned unique_ptr leaves the factory, so window is only a non-owning pointer, still
    // read after run returns.
    AgentLifetime lifetime([&](const StartOptions& start, EventLoop&) {
        CTarnwickDlg::Options options;
        options.panel.firstReconnectMs = 60000;
        auto made = std::make_unique<WindowOperator>(start, options);
        window = made.get();
        return made;
    });

    QString statusAtStart;
    whenModal<CPropatyDlg>([&](CPropatyDlg& dialog) {
        statusAtStart = window->window().statusField()->text();
        dialog.nodeNameEdit()->setText("Typed");
        // Written again at the end, not before.
        std::filesystem::remove(agent.ini());
        std::filesystem::remove(services);
        // Posted to the agent's loop, so the exit request arrives while the dialog is still modal,
        // as a signal would.
        agent.loop->post([&] { lifetime.requestExit(); });   // as a signal arrives
    });
    // A zero-delay timer fires only once run has started the event loop, so the dialog opens
    // inside it.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(window->window().controlFrame()->conPanel()->settingsButton(), Qt::LeftButton);
    });
    StartOptions start;
    start.programDirectory = agent.dir.path();
    start.settingsWritable = false;
    lifetime.run(start, *agent.loop);

    EXPECT_EQ(statusAtStart, QString::fromStdU16String(WindowOperator::kSettingsNotWritable));
    // The typed "Typed" must not be stored, because the dialog closed as Cancel.
    EXPECT_EQ(profile::getString(agent.ini(), "SYSTEM", "NODENAME", ""), "Operator");   // cancelled
    EXPECT_EQ(profile::getString(agent.ini(), "SYSTEM", "HOSTNAME", ""), "127.0.0.1");
    EXPECT_EQ(profile::getString(agent.ini(), "SYSTEM", "PORT", ""), "1");
    EXPECT_EQ(agent.storedOnline(), "1");
    EXPECT_EQ(profile::getString(services, "SYSTEM", "COUNT", ""), "1");
    EXPECT_EQ(profile::getString(services, "ITEM0", "NODENAME", ""), "NodeP");
    EXPECT_EQ(profile::getString(services, "ITEM0", "LOCALPORT", ""), "4321");
    EXPECT_FALSE(CMsgLogManager::exists());
    EXPECT_FALSE(window->window().isVisible());
}

}  // namespace

/*
 * Exercises the main window and the pieces around it: the status field's tick-driven timeout and
 * hiding to a notification-area icon or minimising when there is none. It also covers the icon's
 * menu, ending while a modal dialog is open, the home-page links and the about box's version line.
 * Options supply the tray check, status tick period and tray poll period, so tests can make a
 * notification area come and go and shorten timers. Tests needing a running loop schedule their
 * steps with a zero-delay single shot and then enter runModal, which returns once an ending path
 * has run. finish is always called last.
 */
#include "ui/CTarnwickDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "UiTestKit.h"
#include "ui/AppIdentity.h"
#include "ui/CAboutDlg.h"
#include "ui/CConnectServiceDlg.h"
#include "ui/CConnectSessionListDlg.h"
#include "ui/CControlDlg.h"
#include "ui/ProductVersion.h"
#include "ui/ReportList.h"
#include "ui/StatusField.h"
#include "ui/TrayIcon.h"

using namespace uitest;

namespace {

// A message lasts kTicks ticks counted from its own arrival. Ten ticks into "first", "second"
// replaces it, survives kTicks − 1 further ticks and clears on the next one. Ticking an empty
// field keeps the countdown at 0.
TEST(StatusFieldTest, AMessageStaysThirtyTicksAndANewerOneRestartsTheCount) {
    StatusField field;
    field.showMessage("first");
    for (int i = 0; i < 10; ++i) field.tick();
    EXPECT_EQ(field.text(), "first");
    field.showMessage("second");   // replaces at once, counts 30 from its own arrival
    for (int i = 0; i < StatusField::kTicks - 1; ++i) field.tick();
    EXPECT_EQ(field.text(), "second");
    field.tick();
    EXPECT_EQ(field.text(), "");
    field.tick();   // nothing pending: stays empty
    EXPECT_EQ(field.countdown(), 0);
    EXPECT_EQ(field.palette().color(QPalette::Window), QColor(230, 230, 230));
}

class MainWindowTest : public ::testing::Test {
protected:
    AgentInstances agent;

    // Every window test needs the agent instances started before the window is built.
    MainWindowTest() { agent.start(); }

    // trayAvailable is a callable so the window can ask again on each check; a smaller
    // statusTickMs shortens the message timeout.
    std::unique_ptr<CTarnwickDlg> makeWindow(bool tray, int statusTickMs = CTarnwickDlg::kStatusTickMs) {
        CTarnwickDlg::Options options;
        options.trayAvailable = [tray] { return tray; };
        options.statusTickMs = statusTickMs;
        return std::make_unique<CTarnwickDlg>(options);
    }
};

// What a command does to the window: hide it to the icon, or minimise it without one.
void expectHiddenOrMinimised(const CTarnwickDlg& window, bool tray) {
    // With an icon the window hides; without one it minimises but stays visible. Either way the
    // command does not start ending the agent.
    if (tray) {
        EXPECT_FALSE(window.isVisible());
    } else {
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.isMinimized());
    }
    EXPECT_FALSE(window.ending());
}

// The window listens to the message log manager until finish. A posted message shows at once, even
// while the window is hidden, and clears after the 5 ms ticks run out. After finish the manager
// has no listener and posts no longer reach the field.
TEST_F(MainWindowTest, StatusMessagesReachTheFieldUntilTheRunHasEnded) {
    auto window = makeWindow(true, 5);
    // Runs inside runModal, because the status ticks need the window's event loop running.
    QTimer::singleShot(0, [&] {
        CMsgLogManager::getInstance()->postMessage(u"Centerに接続しました");
        EXPECT_EQ(window->statusField()->text(), "Centerに接続しました");
        EXPECT_TRUE(waitFor([&] { return window->statusField()->text().isEmpty(); }));
        // A message while the window is hidden is shown all the same.
        window->hide();
        CMsgLogManager::getInstance()->postMessage(u"Centerと切断しました");
        EXPECT_EQ(window->statusField()->text(), "Centerと切断しました");
        // Makes runModal return so the test can finish the window.
        window->endAgent();
    });
    window->runModal();
    window->finish();
    EXPECT_EQ(CMsgLogManager::getInstance()->listener(), nullptr);
    CMsgLogManager::getInstance()->postMessage(u"接続できません接続先を確認してください");
    EXPECT_NE(window->statusField()->text(), "接続できません接続先を確認してください");
}

// Every dismissing command hides or minimises the window, leaves the toggle unchecked and the
// control Idle. These are Return or keypad Enter on the window, the toggle or either list, Escape,
// and the close box. showMainWindow then restores the window. The exit button is visible only when
// there is no tray.
TEST_F(MainWindowTest, OkCancelAndCloseHideToTheIconOrMinimiseWithoutOne) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a notification area" : "without one");
        auto window = makeWindow(tray);
        EXPECT_EQ(window->exitButton()->isVisibleTo(window.get()), !tray);
        EXPECT_EQ(window->tray()->icon()->isVisible(), tray);
        CControlDlg& frame = *window->controlFrame();
        QPushButton* toggle = frame.conPanel()->toggleButton();
        // Enter acts as OK wherever the focus is: on the window, on the 「接続」 toggle
        // (which it never flips) or on either list.
        std::vector<std::pair<const char*, QWidget*>> enterTargets = {
            {"window", window.get()},
            {"toggle", toggle},
            {"service list", frame.servicePanel()->list()},
            {"session list", frame.sessionPanel()->list()},
        };
        std::vector<std::pair<std::string, std::function<void()>>> commands;
        for (auto [name, target] : enterTargets) {
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                commands.emplace_back(std::string("Enter on the ") + name, [target, key] {
                    target->setFocus();
                    // Keypad Enter is sent with KeypadModifier so it arrives as it would from the
                    // numeric keypad.
                    QTest::keyClick(target, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                });
            }
        }
        commands.emplace_back("Escape", [&] { QTest::keyClick(window.get(), Qt::Key_Escape); });
        commands.emplace_back("close box", [&] { window->close(); });
        for (auto& [name, command] : commands) {
            SCOPED_TRACE(name);
            // Restored before each command so every check starts from a normal, visible window.
            window->showNormal();
            ASSERT_TRUE(waitFor([&] { return window->isVisible() && !window->isMinimized(); }));
            command();
            expectHiddenOrMinimised(*window, tray);
            EXPECT_FALSE(toggle->isChecked());
            EXPECT_EQ(agent.control()->getState(), ControlState::Idle);
            // "MAINPANEL" (or a double click) brings it back.
            window->showMainWindow();
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->isMinimized());
        }
        window->finish();
    }
}

// The notification area is looked for every tick: when one appears the icon is added,
// "終了" leaves the window and the commands hide it; when it goes they minimise again,
// and a window hidden to the lost icon comes back minimised. The size never changes.
TEST_F(MainWindowTest, TheIconFollowsTheNotificationAreaAsItComesAndGoes) {
    // The size of a window built with an icon is the reference; switching modes must keep it.
    QSize size;
    {
        auto withIcon = makeWindow(true);
        size = withIcon->size();
        withIcon->finish();
    }
    bool area = false;
    CTarnwickDlg::Options options;
    options.trayAvailable = [&area] { return area; };
    // A 10 ms poll lets the window notice the area appearing or vanishing quickly.
    options.trayCheckMs = 10;
    CTarnwickDlg window(options);
    EXPECT_EQ(window.size(), size);
    auto modeIs = [&](bool tray) {
        return window.trayAvailable() == tray && window.tray()->icon()->isVisible() == tray &&
               window.exitButton()->isVisibleTo(&window) == !tray;
    };
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(modeIs(false));
        QTest::keyClick(&window, Qt::Key_Escape);
        expectHiddenOrMinimised(window, false);

        window.showMainWindow();
        area = true;
        // The icon appears on a later check; Return then hides the window to it.
        EXPECT_TRUE(waitFor([&] { return modeIs(true); }));
        EXPECT_EQ(window.size(), size);
        QTest::keyClick(&window, Qt::Key_Return);
        expectHiddenOrMinimised(window, true);

        area = false;   // the icon the window was hidden to is gone
        EXPECT_TRUE(waitFor([&] { return modeIs(false); }));
        // Losing the icon brings the hidden window back minimised, so it stays reachable from the
        // taskbar.
        EXPECT_TRUE(waitFor([&] { return window.isVisible() && window.isMinimized(); }));
        EXPECT_EQ(window.size(), size);
        window.showMainWindow();
        window.close();
        expectHiddenOrMinimised(window, false);
        window.endAgent();
    });
    window.runModal();
    window.finish();
}

// The icon menu holds show, exit and about, separated. A single click is ignored; a double click
// or the show action brings the window back. The exit action ends the run.
TEST_F(MainWindowTest, TheIconMenuShowsTheWindowAndEndsTheAgent) {
    auto window = makeWindow(true);
    TrayIcon* tray = window->tray();
    QStringList texts;
    for (QAction* a : tray->menu()->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"MAINPANEL", "-", "終了", "-", CAboutDlg::kCommandText}));
    EXPECT_EQ(tray->icon()->contextMenu(), tray->menu());
    EXPECT_EQ(tray->icon()->toolTip(), "Calbrix Tarnwick");

    QTimer::singleShot(0, [&] {
        window->hide();
        emit tray->icon()->activated(QSystemTrayIcon::Trigger);   // a single click does nothing
        EXPECT_FALSE(window->isVisible());
        emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(window->isVisible());
        window->hide();
        tray->showAction()->trigger();
        EXPECT_TRUE(window->isVisible());
        // Ending from here makes runModal return with ending() set.
        tray->exitAction()->trigger();
    });
    window->runModal();
    EXPECT_TRUE(window->ending());
    window->finish();
    EXPECT_FALSE(window->isVisible());
}

// Every ending path must close an open about dialog as cancelled, so openAbout returns before
// runModal does. The paths are the exit command, the exit button without a tray, application quit,
// and a post onto the agent loop.
TEST_F(MainWindowTest, EndingClosesOpenDialogsAsCancel) {
    struct Case {
        const char* how;
        std::function<void(CTarnwickDlg&)> end;
    } cases[] = {
        {"exit command", [](CTarnwickDlg& w) { w.endAgent(); }},
        {"exit button without a notification area", [](CTarnwickDlg& w) { w.exitButton()->click(); }},
        {"end of the desktop session", [](CTarnwickDlg&) { QCoreApplication::quit(); }},
        // A signal reaches the window from inside an event-loop round.
        {"signal", [this](CTarnwickDlg& w) { agent.loop->post([&w] { w.endAgent(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto window = makeWindow(false);
        bool aboutReturned = false;
        // The ending is triggered from inside the about dialog's modal loop.
        whenModal<CAboutDlg>([&](CAboutDlg&) { c.end(*window); });
        QTimer::singleShot(0, [&] {
            window->openAbout();   // modal: returns once ending closed it
            aboutReturned = true;
        });
        window->runModal();
        EXPECT_TRUE(aboutReturned);
        EXPECT_TRUE(window->ending());
        window->finish();
    }
}

// Both the window's link and the about box's link open ui::kHomePage; the recorder takes the https
// handler so the URLs are collected.
TEST_F(MainWindowTest, TheLinksOpenTheHomePage) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    auto window = makeWindow(true);
    EXPECT_EQ(window->link()->text().contains(">Powerd By Kestrune</a>"), true);
    emit window->link()->linkActivated(window->link()->text());
    CAboutDlg about(window.get());
    emit about.link()->linkActivated(about.link()->text());
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(recorder.urls, (QList<QUrl>{QUrl(ui::kHomePage), QUrl(ui::kHomePage)}));
    window->finish();
}

// aboutVersionLine turns commas into hyphens and semicolons into dots. It prefixes the application
// name and a space and appends a space. Empty text gives the name followed by two spaces.
TEST(AboutTest, VersionLine) {
    CAboutDlg about;
    EXPECT_EQ(about.versionLabel()->text(), "Calbrix Tarnwick Ver.:1.1.3.121 ");
    EXPECT_EQ(about.windowTitle(), "Calbrix Tarnwick");
    struct Case {
        QString text, line;
    } cases[] = {
        {"Ver.:1,1,3,121", "Calbrix Tarnwick Ver.:1-1-3-121 "},
        {"Ver.:1;2,3", "Calbrix Tarnwick Ver.:1.2-3 "},
        {"", "Calbrix Tarnwick  "},
    };
    for (const Case& c : cases) EXPECT_EQ(aboutVersionLine(c.text), c.line) << c.text.toStdString();
}

}  // namespace

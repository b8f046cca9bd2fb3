/*
 * Drives the Center connection panel and its settings dialog through real widget events against a
 * scripted Center. It checks the status field's text and colour, the agent's control state and the
 * stored settings. Each fixture test starts the agent instances with the scripted Center's port
 * and a stored on/off flag, then builds a shown panel. It clicks the toggle or settings button and
 * polls until the control state settles. The dialog tests build the settings dialog directly and
 * check which node names and port texts OK accepts.
 */
#include "ui/CConDlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "UiTestKit.h"
#include "support/ScriptedCenter.h"
#include "ui/CPropatyDlg.h"
#include "ui/FieldLabel.h"
#include "ui/PortField.h"

using namespace uitest;

namespace {

// Expected status backgrounds: green while the state is Connected, white when offline or before
// the first state change.
const QColor kGreen(0, 255, 0);
const QColor kWhite(255, 255, 255);

class CenterPanelTest : public ::testing::Test {
protected:
    // Agent-side instances; every test starts them before makePanel so the panel reads their
    // settings and control state.
    AgentInstances agent;
    // Fake Center on a local port; waitForAgent(1) returns the second connection it accepted, the
    // argumentless call the first.
    ScriptedCenter center;
    // Records the texts of message boxes raised by the code under test; tests compare its texts
    // vector.
    MessageBoxes boxes;

    std::unique_ptr<CConDlg> makePanel() {
        CConDlg::Options options;
        // A 20 ms first attempt lets a panel that starts switched on connect soon after it is
        // shown.
        options.firstReconnectMs = 20;
        options.reconnectMs = 60000;   // later attempts only by hand
        auto panel = std::make_unique<CConDlg>(options);
        // Shown before returning so visibility checks and mouse clicks on its children behave as
        // for a user.
        panel->show();
        return panel;
    }
    // Polled through waitFor, because connecting and disconnecting complete after the click
    // returns.
    bool connected() { return agent.control()->getState() == ControlState::Connected; }
    bool idle() { return agent.control()->getState() == ControlState::Idle; }
    // Text and background are checked together; each state fixes the pair: ONLINE with green,
    // OFFLINE with white.
    static void expectStatus(CConDlg& panel, const QString& text, const QColor& colour) {
        EXPECT_EQ(panel.statusField()->text(), text);
        EXPECT_EQ(panel.statusField()->background(), colour);
    }
};

// Stored flag 1 starts the toggle checked. The panel reaches ONLINE, and releasing it gives
// OFFLINE and closes the Center's peer. A second press connects again, and a node entry result of
// 0 returns the control to Idle.
TEST_F(CenterPanelTest, StatusColoursFollowConnectDisconnectAndRefusal) {
    agent.start(center.port(), 1);
    auto panel = makePanel();
    EXPECT_TRUE(panel->toggleButton()->isChecked());
    expectStatus(*panel, "", kWhite);   // switched on: empty until the first state change
    EXPECT_EQ(panel->nodeNameField()->text(), "Operator");
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(200, 200, 200));

    ASSERT_TRUE(waitFor([&] { return connected(); }));
    expectStatus(*panel, "ONLINE", kGreen);
    // The first connection accepted by the Center; its closing is checked after the toggle is
    // released.
    FramePeer* first = center.waitForAgent();
    ASSERT_NE(first, nullptr);

    // Released while connected: the connection ends and the field turns white.
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->toggleButton()->isChecked());
    expectStatus(*panel, "OFFLINE", kWhite);
    EXPECT_TRUE(waitFor([&] { return first->peerClosed(); }));

    // Pressed again: a new attempt, which the Center refuses (node name in use).
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    FramePeer* second = center.waitForAgent(1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->waitForFrame(control::NodeEntryRequest), nullptr);
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    expectStatus(*panel, "ONLINE", kGreen);
    // Result 0 is the refusal: the control drops back to Idle and the status returns to
    // OFFLINE/white.
    second->sendNodeEntryResult(0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    expectStatus(*panel, "OFFLINE", kWhite);

    // After finish the control no longer points to the panel as its UI listener.
    panel->finish();
    EXPECT_EQ(agent.storedOnline(), "1");
    EXPECT_EQ(agent.control()->uiListener(), nullptr);
}

// Starting with flag 0 leaves the toggle off. The settings dialog's values reach both the control
// and the panel's hidden fields, and the dialog refuses to open while connected.
TEST_F(CenterPanelTest, SettingsDialogChangesTheSettingsOnlyWhileNotConnected) {
    agent.start(center.port(), 0);
    auto panel = makePanel();
    EXPECT_FALSE(panel->toggleButton()->isChecked());
    expectStatus(*panel, "OFFLINE", kWhite);
    const QString port = QString::number(center.port());
    EXPECT_EQ(panel->portField()->text(), port);
    EXPECT_FALSE(panel->portField()->isVisible());
    EXPECT_FALSE(panel->hostField()->isVisible());

    bool shown = false;
    // whenModal runs the handler once the dialog goes modal, so the blocking open inside the
    // settings click returns after OK.
    whenModal<CPropatyDlg>([&](CPropatyDlg& dialog) {
        shown = true;
        EXPECT_EQ(dialog.nodeNameEdit()->text(), "Operator");
        EXPECT_EQ(dialog.hostEdit()->text(), "127.0.0.1");
        EXPECT_EQ(dialog.portField()->edit()->text(), port);
        dialog.nodeNameEdit()->setText("Renamed");
        dialog.hostEdit()->setText("localhost");
        // 70000 is above 65535, so the control keeps center.port() while the dialog still accepts.
        dialog.portField()->edit()->setText("70000");   // keeps the previous port
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(agent.control()->getNodeName(), u"Renamed");
    EXPECT_EQ(agent.control()->getHostName(), "localhost");
    EXPECT_EQ(agent.control()->getPort(), static_cast<int>(center.port()));
    // The hidden fields follow all the same.
    EXPECT_EQ(panel->nodeNameField()->text(), "Renamed");
    EXPECT_EQ(panel->hostField()->text(), "localhost");
    EXPECT_EQ(panel->portField()->text(), port);

    // Cancel changes nothing.
    whenModal<CPropatyDlg>([&](CPropatyDlg& dialog) {
        dialog.nodeNameEdit()->setText("Ignored");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Escape rejects the dialog, so the typed name is dropped.
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(agent.control()->getNodeName(), u"Renamed");

    // While connected the dialog does not open.
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    // While connected the click raises the message box instead, and no modal widget is left open
    // afterwards.
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector<QString>{"接続中は設定変更はできません."});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    panel->finish();
    // The flag began at 0; after the toggle was pressed on, the stored value reads 1.
    EXPECT_EQ(agent.storedOnline(), "1");
}

// Length is counted in UTF-16 units, not characters. 15 two-unit emoji plus "x" is 31 units and
// passes; 16 emoji is 32 and is refused. A refused name raises the message, keeps the dialog open
// and leaves nodeName at "Before". An empty name is accepted.
TEST(SettingsDialogTest, NodeNameOfAtMost31Units) {
    MessageBoxes boxes;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");   // two UTF-16 units
    struct Case {
        QString name;
        bool accepted;
    } cases[] = {
        {QString(31, 'n'), true},
        {QString(32, 'n'), false},
        {emoji.repeated(15) + "x", true},   // 31 units
        {emoji.repeated(16), false},        // 16 characters, 32 units
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        boxes.texts.clear();
        // A fresh dialog per case, so a refused case cannot leave state for the next one.
        CPropatyDlg dialog("center.example", "Before", 55000);
        dialog.show();
        dialog.nodeNameEdit()->setText(c.name);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        if (c.accepted) {
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.nodeName(), c.name);
        } else {
            EXPECT_EQ(boxes.texts, std::vector<QString>{"ノード名称は３１文字以内で設定してください."});
            EXPECT_TRUE(dialog.isVisible());   // stays open
            EXPECT_EQ(dialog.nodeName(), "Before");
        }
    }
}

// OK always accepts, but keeps the constructor's port unless the text reads as 1..65535.
// Surrounding spaces are tolerated; trailing letters, 0, negatives, empty text and 70000 fall back
// to 55000.
TEST(SettingsDialogTest, InvalidPortTextKeepsThePreviousPort) {
    struct Case {
        QString typed;
        int port;
    } cases[] = {
        {"70000", 55000}, {"abc", 55000}, {"", 55000}, {"0", 55000}, {"-5", 55000},
        {"12ab", 55000},  {"65535", 65535}, {"1", 1},   {" 8080 ", 8080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        CPropatyDlg dialog("center.example", "Node", 55000);
        dialog.show();
        dialog.portField()->edit()->setText(c.typed);
        // Space activates the button like a click; invalid port text never blocks OK.
        QTest::keyClick(dialog.okButton(), Qt::Key_Space);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.port(), c.port);
    }

    // The arrows step from the position (re-reading the edit) within 1 to 65535.
    CPropatyDlg dialog("center.example", "Node", 65535);
    dialog.show();
    PortField* field = dialog.portField();
    // Up at 65535 stays at the upper bound.
    QTest::mouseClick(field->upButton(), Qt::LeftButton);
    EXPECT_EQ(field->edit()->text(), "65535");
    field->edit()->setText("100");
    // The Up key in the edit steps like the up arrow: 100 becomes 101.
    QTest::keyClick(field->edit(), Qt::Key_Up);
    EXPECT_EQ(field->edit()->text(), "101");
    field->edit()->setText("junk");
    // "junk" is unreadable, so stepping starts from the last valid position 101 and gives 100.
    QTest::mouseClick(field->downButton(), Qt::LeftButton);
    EXPECT_EQ(field->edit()->text(), "100");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // port() still returns the constructor value 65535, since the stepping was only in the edit
    // and the dialog was rejected.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.port(), 65535);
}

}  // namespace

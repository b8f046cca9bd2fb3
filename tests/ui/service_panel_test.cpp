/*
 * Tests the service list panel and its port-assignment path. It covers the decision function that
 * maps the dialog's on/off choice, the record's state and a port change to a new state and a
 * controller action. It also checks the rows shown for registry records, selection restore after a
 * merge, and the assignment dialog's name fields. The fixture starts the agent, then builds the
 * panel, and feeds Center lists through the registry's mergeServiceList. Rows are clicked at their
 * visual rectangle.
 */
#include "ui/CConnectServiceDlg.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "UiTestKit.h"
#include "ui/CPortAsignDlg.h"
#include "ui/FieldLabel.h"
#include "ui/PortAssignmentRule.h"
#include "ui/PortField.h"
#include "ui/ReportList.h"

using namespace uitest;

namespace {

// Listening on: initial or unlisted becomes unlisted, unset opens with Start, open restarts only
// on a new port. Listening off: initial stays, unlisted and unset become unset, open becomes unset
// with Stop. Values outside the four states come back unchanged with no action.
TEST(PortAssignmentRuleTest, EveryStateAndChoice) {
    using Info = CConnectServiceInfo;
    using Manager = CConnectServiceManager;
    constexpr int Initial = Info::SVC_INITIAL, Unlisted = Info::SVC_NOT_CONNECTED, Unset = Info::SVC_PORT_UNSET,
                  Open = Info::SVC_CONNECTABLE;
    constexpr int None = Manager::ActionNone, Start = Manager::ActionStart, Stop = Manager::ActionStop,
                  Restart = Manager::ActionRestart;
    struct Case {
        bool listen;
        int state;   // 7, -1 and 9: values outside the states, kept as they are
        bool portChanged;
        PortAssignmentDecision decision;
    } cases[] = {
        {true, Initial, false, {Unlisted, None}},  {true, Unlisted, false, {Unlisted, None}},
        {true, Unlisted, true, {Unlisted, None}},  {true, Unset, false, {Open, Start}},
        {true, Unset, true, {Open, Start}},        {true, Open, false, {Open, None}},
        {true, Open, true, {Open, Restart}},       {true, 7, true, {7, None}},
        {true, -1, false, {-1, None}},             {false, Initial, false, {Initial, None}},
        {false, Unlisted, true, {Unset, None}},    {false, Unset, true, {Unset, None}},
        {false, Open, false, {Unset, Stop}},       {false, Open, true, {Unset, Stop}},
        {false, 9, false, {9, None}},
    };
    for (const Case& c : cases) {
        PortAssignmentDecision d = decidePortAssignment(c.listen, c.state, c.portChanged);
        // The message spells out the inputs and result so a failing row can be identified.
        EXPECT_EQ(d, c.decision) << (c.listen ? "有効" : "無効") << " state " << c.state
                                 << (c.portChanged ? " new port" : "") << " -> " << d.newState << "/" << d.actionCode;
    }
}

class ServicePanelTest : public ::testing::Test {
protected:
    AgentInstances agent;
    MessageBoxes boxes;
    std::unique_ptr<CConnectServiceDlg> panel;

    void open() {
        panel = std::make_unique<CConnectServiceDlg>();
        panel->show();
    }
    ReportList& list() { return *panel->list(); }
    // Cell texts of every row, top to bottom.
    std::vector<QStringList> rows() {
        std::vector<QStringList> r;
        for (int i = 0; i < list().topLevelItemCount(); ++i) r.push_back(list().rowTexts(i));
        return r;
    }
    // Clicks the row's centre in viewport coordinates, the way a user selects it.
    void clickRow(int row) {
        QRect r = list().visualItemRect(list().topLevelItem(row));
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, r.center());
    }
    // Stands in for a service list arriving from the Center.
    void merge(const std::vector<ServiceListEntry>& entries) { agent.registry()->mergeServiceList(entries); }
    void TearDown() override {
        if (panel) panel->finish();
    }
};

// Columns are node, service, port, state text and an empty fifth cell. A merge that lists
// NodeA/Web moves it to the connectable text on port 0. NodeB/Ssh, not listed, keeps its text and
// port. New NodeC/Db is appended as port unset.
TEST_F(ServicePanelTest, RowsShowEveryRecordWithItsStateText) {
    agent.start(1, 0, {{"NodeA", "Web", 0}, {"NodeB", "Ssh", 8022}});
    open();
    EXPECT_EQ(rows(), (std::vector<QStringList>{{"NodeA", "Web", "0", "Service未接続", ""},
                                                {"NodeB", "Ssh", "8022", "Service未接続", ""}}));
    // The Center lists NodeA/Web (which starts listening, on a port the system chooses)
    // and a new service; NodeB/Ssh keeps its port.
    merge({{u"NodeA", u"Web"}, {u"NodeC", u"Db"}});
    EXPECT_EQ(rows(), (std::vector<QStringList>{{"NodeA", "Web", "0", "local接続可能", ""},
                                                {"NodeB", "Ssh", "8022", "Service未接続", ""},
                                                {"NodeC", "Db", "0", "ポート未設定", ""}}));
    // States no operation of the Center enters still get a text.
    for (auto [state, text] : {std::pair<std::int32_t, const char*>{CConnectServiceInfo::SVC_INITIAL, "初期状態"},
                               std::pair<std::int32_t, const char*>{7, "未定義"}}) {
        CConnectServiceInfo record = agent.registry()->service(2);
        record.state = state;
        // ActionNone only stores the record, so the row can be shown with the initial state and
        // the outside value 7.
        agent.registry()->applyPortAssignment(2, record, CConnectServiceManager::ActionNone);
        EXPECT_EQ(list().rowTexts(2).at(3), QString::fromUtf8(text));
    }
}

// Selection is remembered by row number, not by item. After "a" leaves, row 1 holds "c" and stays
// selected. A one-row list has no row 1, so the mark becomes -1 and nothing is selected.
TEST_F(ServicePanelTest, TheSelectionIsRestoredByRowNumber) {
    agent.start();
    open();
    merge({{u"N", u"a"}, {u"N", u"b"}, {u"N", u"c"}});
    clickRow(1);
    EXPECT_EQ(list().selectionMark(), 1);
    merge({{u"N", u"b"}, {u"N", u"c"}});   // "a" leaves: row 1 is now "c"
    EXPECT_EQ(list().selectionMark(), 1);
    EXPECT_EQ(list().selectedItems().size(), 1);
    EXPECT_EQ(list().selectedItems().at(0)->text(1), "c");
    merge({{u"N", u"c"}});   // shorter than the remembered row: nothing selected
    EXPECT_EQ(list().selectionMark(), -1);
    EXPECT_TRUE(list().selectedItems().isEmpty());
}

// Assign without a selection raises kSelectService. Choosing on with a free port then starts one
// listening controller and shows that port. Reopening shows on and the port, and choosing off
// removes the controller and marks the row unset. No further message box is raised.
TEST_F(ServicePanelTest, AssignmentStartsAndStopsTheLocalListener) {
    agent.start();
    open();
    QTest::mouseClick(panel->assignButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector<QString>{CConnectServiceDlg::kSelectService});

    merge({{u"NodeA", u"Web"}});
    // A port found free, so the listener can bind it.
    const int port = static_cast<int>(freePort());
    clickRow(0);
    whenModal<CPortAsignDlg>([&](CPortAsignDlg& dialog) {
        EXPECT_EQ(dialog.nodeName(), "NodeA");
        EXPECT_EQ(dialog.serviceName(), "Web");
        EXPECT_TRUE(dialog.offButton()->isChecked());   // state 2 opens with "無効"
        dialog.portField()->edit()->setText(QString::number(port));
        QTest::mouseClick(dialog.onButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(panel->assignButton(), Qt::LeftButton);
    EXPECT_EQ(list().rowTexts(0), (QStringList{"NodeA", "Web", QString::number(port), "local接続可能", ""}));
    ASSERT_EQ(agent.registry()->controllerCount(), 1u);
    EXPECT_EQ(agent.registry()->controller(0).listening(), 1);

    whenModal<CPortAsignDlg>([&](CPortAsignDlg& dialog) {
        EXPECT_TRUE(dialog.onButton()->isChecked());   // state 3 opens with "有効" and its port
        EXPECT_EQ(dialog.portField()->edit()->text(), QString::number(port));
        QTest::mouseClick(dialog.offButton(), Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QTest::mouseClick(panel->assignButton(), Qt::LeftButton);
    EXPECT_EQ(list().rowTexts(0), (QStringList{"NodeA", "Web", QString::number(port), "ポート未設定", ""}));
    EXPECT_EQ(agent.registry()->controllerCount(), 0u);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// If a merge during the dialog leaves the picked row with another service, or removes it, OK
// raises kListChanged. No controller starts and every record stays unset.
TEST_F(ServicePanelTest, AListThatChangedWhileTheDialogWasOpenIsLeftAlone) {
    struct Case {
        const char* what;
        std::vector<ServiceListEntry> meanwhile;
    } cases[] = {
        // The operator picked row 1, NodeA/Web; meanwhile the row above leaves.
        {"another service at the row", {{u"NodeA", u"Web"}, {u"NodeA", u"New"}}},
        {"fewer records", {{u"NodeA", u"Web"}}},
    };
    agent.start();
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.texts.clear();
        // Emptying first gives every case the same two-row start.
        merge({});
        merge({{u"NodeA", u"Gone"}, {u"NodeA", u"Web"}});
        clickRow(1);
        whenModal<CPortAsignDlg>([&](CPortAsignDlg& dialog) {
            merge(c.meanwhile);
            QTest::mouseClick(dialog.onButton(), Qt::LeftButton);
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        });
        QTest::mouseClick(panel->assignButton(), Qt::LeftButton);
        EXPECT_EQ(boxes.texts, std::vector<QString>{CConnectServiceDlg::kListChanged});
        EXPECT_EQ(agent.registry()->controllerCount(), 0u);
        for (const CConnectServiceInfo& record : agent.registry()->services())
            EXPECT_EQ(record.state, CConnectServiceInfo::SVC_PORT_UNSET);
    }
}

// A name wider than its field ends in "…" and has the whole name as tool tip; it is
// never cut at both ends. A name that fits is shown whole, without a tool tip.
TEST(PortAssignDialogTest, LongNamesEndInAnEllipsisWithTheWholeNameAsToolTip) {
    // The long name goes to the node field in one pass and to the service field in the other, so
    // each field is checked both elided and whole.
    const QString longName = QStringLiteral("Monitoring-Dashboard-Prod-01234");
    const QString shortName = QStringLiteral("Web");
    for (bool longNode : {true, false}) {
        CPortAsignDlg dialog(longNode ? longName : shortName, longNode ? shortName : longName, 8080, true);
        dialog.show();
        struct Case {
            FieldLabel* field;
            bool elided;
        } cases[] = {{dialog.nodeField(), longNode}, {dialog.serviceField(), !longNode}};
        for (const Case& c : cases) {
            const QString name = c.elided ? longName : shortName;
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(c.field->text(), name);
            QString shown = c.field->shownText();
            // The shown text must fit the contents rectangle in the field's font.
            EXPECT_LE(c.field->fontMetrics().horizontalAdvance(shown), c.field->contentsRect().width());
            if (c.elided) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                // Elision is at the end only: the shown text without its ellipsis is a prefix of
                // the name.
                EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
            } else {
                EXPECT_EQ(shown, name);
            }
            QPoint at = c.field->rect().center();
            // A tool-tip event at the centre lets the field decide its tool tip: the whole name
            // when elided, empty otherwise.
            QHelpEvent help(QEvent::ToolTip, at, c.field->mapToGlobal(at));
            QApplication::sendEvent(c.field, &help);
            EXPECT_EQ(c.field->toolTip(), c.elided ? name : QString());
        }
    }
}

}  // namespace

/*
 * Lists the connect-service registry's entries and lets the operator change the local port of the
 * selected one. The widget registers as a UI listener at construction and unregisters in finish(),
 * which the destructor also calls. Each list-change notification rebuilds every row from the
 * registry. A port change is applied only after the row is checked again, since the registry can
 * change while the port dialog is open.
 */
#include "ui/CConnectServiceDlg.h"

#include <QLabel>
#include <QPushButton>

#include "services/ConnectServiceManager.h"
#include "ui/CPortAsignDlg.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBox.h"
#include "ui/PortAssignmentRule.h"
#include "ui/ReportList.h"

namespace {
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
}  // namespace

CConnectServiceDlg::CConnectServiceDlg(QWidget* parent) : QWidget(parent) {
    setFont(templateFont(TemplateFont::ShellDlg8));
    DialogUnits du(font());
    setFixedSize(du.size(292, 89));
    setAutoFillBackground(true);

    list_ = new ReportList({{QStringLiteral("Node Name"), 100},
                            {QStringLiteral("Service Name"), 100},
                            {QStringLiteral("Local Port"), 80},
                            {QStringLiteral("status"), 100},
                            {QString(), 10}},
                           this);
    list_->setGeometry(du.rect(6, 15, 282, 69));
    auto* caption = new QLabel(QStringLiteral("接続可能なサービス"), this);
    caption->setGeometry(du.rect(12, 2, 64, 8));
    widenToText(caption);
    assign_ = new QPushButton(QStringLiteral("ローカルポート割付"), this);
    assign_->setGeometry(du.rect(185, 0, 102, 14));
    connect(assign_, &QPushButton::clicked, this, &CConnectServiceDlg::assignPort);

    // When no manager is returned, registered_ stays false and finish() has nothing to undo.
    if (CConnectServiceManager* registry = CConnectServiceManager::getInstance()) {
        registry->addUIListener(this);
        registered_ = true;
    }
    refresh();
}

// The destructor calls finish, so a panel destroyed without an explicit finish still unregisters.
CConnectServiceDlg::~CConnectServiceDlg() { finish(); }

void CConnectServiceDlg::finish() {
    // registered_ makes a second finish a no-op; it is cleared even when the manager is already
    // gone.
    if (!registered_) return;
    registered_ = false;
    if (CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive()) registry->removeUIListener(this);
}

void CConnectServiceDlg::notifyOnServiceListChange() { refresh(); }

// Without a live registry the rows stay empty and the list is cleared; the fifth column is always
// blank.
void CConnectServiceDlg::refresh() {
    std::vector<QStringList> rows;
    if (CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive()) {
        for (const CConnectServiceInfo& record : registry->services())
            rows.push_back({qs(record.nodeName), qs(record.serviceName), QString::number(record.localPort),
                            QString::fromUtf16(serviceStateText(record.state)), QString()});
    }
    list_->rebuild(rows);
}

void CConnectServiceDlg::assignPort() {
    int index = list_->selectionMark();
    // A negative mark means no row is selected.
    if (index < 0) {
        ui::showExclamation(window(), kSelectService);
        return;
    }
    CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive();
    // A row beyond the registry's current count is dropped without a message.
    if (!registry || static_cast<std::size_t>(index) >= registry->serviceCount()) return;
    // A copy, so the identity and port seen when the dialog opened survive any change to the
    // registry meanwhile.
    const CConnectServiceInfo opened = registry->service(static_cast<std::size_t>(index));
    // Only these two states count as listening; the result is the dialog's starting choice.
    bool listening = opened.state == CConnectServiceInfo::SVC_NOT_CONNECTED ||
                     opened.state == CConnectServiceInfo::SVC_CONNECTABLE;
    CPortAsignDlg dialog(qs(opened.nodeName), qs(opened.serviceName), opened.localPort, listening, window());
    if (dialog.exec() != QDialog::Accepted) return;

    // The registry may have changed while the dialog was open (the Center's messages
    // keep arriving): the row must still hold the service the operator saw.
    registry = CConnectServiceManager::instanceIfAlive();
    if (!registry || static_cast<std::size_t>(index) >= registry->serviceCount()) {
        ui::showExclamation(window(), kListChanged);
        return;
    }
    CConnectServiceInfo edited = registry->service(static_cast<std::size_t>(index));
    // The same row index may now hold another service; it is accepted only if node and service
    // name still match.
    if (!edited.hasIdentity(opened.nodeName, opened.serviceName)) {
        ui::showExclamation(window(), kListChanged);
        return;
    }
    edited.localPort = dialog.localPort();
    // The new state and action code depend on the listen choice, the current state, and whether
    // the port differs: an unchanged port, say 8080 kept as 8080, passes false.
    PortAssignmentDecision decision =
        decidePortAssignment(dialog.listen(), edited.state, dialog.localPort() != opened.localPort);
    edited.state = decision.newState;
    // The registry gets the index, the edited copy and the action code together.
    registry->applyPortAssignment(index, edited, decision.actionCode);
}

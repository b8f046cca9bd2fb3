/*
 * Builds the read-only session list panel: a six-column report list filled from the connect
 * service registry. The constructor registers the panel as a UI listener, and each session change
 * calls refresh(). refresh() walks every controller and each of its forward pairs, then hands the
 * whole row set to the list at once. finish() and the destructor share the registered_ flag, so
 * the listener is removed at most once, and only while the registry is still alive.
 */
#include "ui/CConnectSessionListDlg.h"

#include <QLabel>

#include "services/ConnectServiceManager.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"

CConnectSessionListDlg::CConnectSessionListDlg(QWidget* parent) : QWidget(parent) {
    setFont(templateFont(TemplateFont::ShellDlg8));
    DialogUnits du(font());
    setFixedSize(du.size(292, 89));
    setAutoFillBackground(true);

    auto* caption = new QLabel(QStringLiteral("ConnectSession"), this);
    caption->setGeometry(du.rect(6, 0, 52, 8));
    widenToText(caption);
    // Each row that refresh() pushes carries six strings to match these columns; the last,
    // untitled column always gets an empty string.
    list_ = new ReportList({{QStringLiteral("Node Name"), 100},
                            {QStringLiteral("Service Name"), 100},
                            {QStringLiteral("reqID"), 60},
                            {QStringLiteral("sessionID"), 60},
                            {QStringLiteral("status"), 80},
                            {QString(), 10}},
                           this);
    list_->setGeometry(du.rect(6, 10, 282, 74));

    // The rows come with the first session change, not before.
    if (CConnectServiceManager* registry = CConnectServiceManager::getInstance()) {
        // Without a registry instance the panel stays unregistered, and finish() then does
        // nothing.
        registry->addUIListener(this);
        registered_ = true;
    }
}

CConnectSessionListDlg::~CConnectSessionListDlg() { finish(); }

void CConnectSessionListDlg::finish() {
    // The flag is cleared before removal, so a finish() call followed by the destructor leaves the
    // listeners only once.
    if (!registered_) return;
    registered_ = false;
    if (CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive()) registry->removeUIListener(this);
}

void CConnectSessionListDlg::notifyOnSessionListChange() { refresh(); }

void CConnectSessionListDlg::refresh() {
    std::vector<QStringList> rows;
    // A registry that is already gone yields no rows, and rebuild() then empties the list.
    if (CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive()) {
        for (std::size_t c = 0; c < registry->controllerCount(); ++c) {
            const CConnectServiceController& controller = registry->controller(c);
            QString node = QString::fromStdU16String(controller.nodeName());
            QString service = QString::fromStdU16String(controller.serviceName());
            // A controller without pairs adds no row, so it does not appear in the list at all.
            for (std::size_t i = 0; i < controller.pairCount(); ++i) {
                const CForwardPair& pair = controller.pairAt(i);
                // Numbers as signed 32-bit values: request numbers from 2^31 on show negative.
                rows.push_back({node, service, QString::number(static_cast<std::int32_t>(pair.reqID())),
                                QString::number(static_cast<std::int32_t>(pair.sessionID())),
                                QString::fromUtf16(forwardPairStateText(pair.pairState())), QString()});
            }
        }
    }
    // The full set replaces the old rows in one call. For example, two controllers with 3 and 1
    // pairs give four rows in that order.
    list_->rebuild(rows);
}

#pragma once
// CConnectSessionListDlg: the session list panel, read-only. One row per forward pair
// of every controller of the connect service registry, in the registry's order and
// each controller's order. Empty until the first session change; rebuilt on each, with
// the selection restored by row number.
#include <QWidget>

#include "services/ConnectServiceInfo.h"

class ReportList;

class CConnectSessionListDlg : public QWidget, public CConnectServiceUIListener {
    Q_OBJECT
public:
    explicit CConnectSessionListDlg(QWidget* parent = nullptr);
    // Leaves the registry if finish() has not (a panel that never ran).
    ~CConnectSessionListDlg() override;

    // The end of the main window's run: leaves the registry's listeners.
    void finish();

    ReportList* list() const { return list_; }

    // ---- CConnectServiceUIListener ----
    void notifyOnSessionListChange() override;

private:
    void refresh();

    ReportList* list_;
    bool registered_ = false;
};

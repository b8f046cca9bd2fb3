#pragma once
// CConnectServiceDlg: the service list panel. One row per record of the connect
// service registry, rebuilt on every change with the selection restored by row number;
// its button runs the port assignment for the selected record and hands the result to
// the registry (after checking that the list did not change meanwhile).
#include <QWidget>

#include "services/ConnectServiceInfo.h"

class QPushButton;
class ReportList;

class CConnectServiceDlg : public QWidget, public CConnectServiceUIListener {
    Q_OBJECT
public:
    static inline const QString kSelectService =
        QStringLiteral("ローカルポートの割付を行うサービスをリストで選択してください.");
    static inline const QString kListChanged = QStringLiteral("リスト状態が変化しています.操作をやり直してください.");

    explicit CConnectServiceDlg(QWidget* parent = nullptr);
    // Leaves the registry if finish() has not (a panel that never ran).
    ~CConnectServiceDlg() override;

    // The end of the main window's run: leaves the registry's listeners.
    void finish();

    ReportList* list() const { return list_; }
    QPushButton* assignButton() const { return assign_; }

    // ---- CConnectServiceUIListener ----
    void notifyOnServiceListChange() override;

private:
    void refresh();
    void assignPort();

    ReportList* list_;
    QPushButton* assign_;
    bool registered_ = false;
};

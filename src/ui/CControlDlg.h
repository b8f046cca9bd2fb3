#pragma once
// CControlDlg: the control panel frame inside the main window. It hosts the Center
// connection panel, the service list panel and the session list panel on a dark grey
// RGB(100,100,100) background, laid out in its own font's dialog units.
#include <QFrame>

#include "ui/CConDlg.h"

class CConnectServiceDlg;
class CConnectSessionListDlg;

class CControlDlg : public QFrame {
    Q_OBJECT
public:
    static inline const QColor kBackground{100, 100, 100};

    explicit CControlDlg(const CConDlg::Options& options, QWidget* parent = nullptr);

    // The panels' clean-up, in the order the frame destroys them: session list,
    // service list, Center connection panel.
    void finish();

    CConDlg* conPanel() const { return con_; }
    CConnectServiceDlg* servicePanel() const { return services_; }
    CConnectSessionListDlg* sessionPanel() const { return sessions_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CConDlg* con_;
    CConnectServiceDlg* services_;
    CConnectSessionListDlg* sessions_;
};

/*
 * Lays out the three panels as children at fixed dialog-unit positions inside a sunken frame 308
 * by 253 units.
 */
#include "ui/CControlDlg.h"

#include <QPainter>

#include "ui/CConnectServiceDlg.h"
#include "ui/CConnectSessionListDlg.h"
#include "ui/DialogUnits.h"

CControlDlg::CControlDlg(const CConDlg::Options& options, QWidget* parent) : QFrame(parent) {
    setFont(templateFont(TemplateFont::ShellDlg8));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    DialogUnits du(font());
    setFixedSize(du.size(308, 253));

    con_ = new CConDlg(options, this);
    // The panels stack at x 5, at y 5, 60 and 155. Only each rectangle's top-left corner is used,
    // because every panel fixes its own size.
    con_->move(du.rect(5, 5, 292, 46).topLeft());
    services_ = new CConnectServiceDlg(this);
    services_->move(du.rect(5, 60, 292, 89).topLeft());
    sessions_ = new CConnectSessionListDlg(this);
    sessions_->move(du.rect(5, 155, 292, 89).topLeft());
}

void CControlDlg::finish() {
    // This is the reverse of the creation order.
    sessions_->finish();
    services_->finish();
    con_->finish();
}

void CControlDlg::paintEvent(QPaintEvent* event) {
    // Painted rather than set in the palette, which the panels would inherit.
    QPainter(this).fillRect(rect(), kBackground);
    QFrame::paintEvent(event);
}

/*
 * Builds the Center connection settings dialog with a node name edit, a host edit and a port
 * up-down field, each filled from the constructor's values. accept() checks only the node name's
 * length. On success it stores all three values and closes; otherwise it shows a message and
 * leaves the dialog open with the edits as typed.
 */
#include "ui/CPropatyDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/MessageBox.h"
#include "ui/PortField.h"

// The constructor takes the host before the node name, while the members and getters put the node
// name first.
CPropatyDlg::CPropatyDlg(const QString& host, const QString& nodeName, int port, QWidget* parent)
    : QDialog(parent), nodeName_(nodeName), host_(host), port_(port) {
    setWindowTitle(kTitle);
    setFont(templateFont(TemplateFont::ShellDlg8));
    DialogUnits du(font());
    setFixedSize(du.size(184, 159));

    auto* nodeGroup = new QGroupBox(QStringLiteral("自ノード名称"), this);
    nodeGroup->setGeometry(du.rect(12, 6, 162, 36));
    nodeEdit_ = new QLineEdit(nodeName_, this);
    nodeEdit_->setGeometry(du.rect(28, 18, 128, 14));

    auto* peerGroup = new QGroupBox(QStringLiteral("接続先設定"), this);
    peerGroup->setGeometry(du.rect(12, 48, 162, 78));
    auto* hostLabel = new QLabel(QStringLiteral("HostName/IpAddress"), this);
    hostLabel->setGeometry(du.rect(24, 60, 69, 8));
    widenToText(hostLabel);
    hostEdit_ = new QLineEdit(host_, this);
    hostEdit_->setGeometry(du.rect(30, 72, 126, 14));
    auto* portLabel = new QLabel(QStringLiteral("Port"), this);
    portLabel->setGeometry(du.rect(24, 102, 14, 8));
    widenToText(portLabel);
    // The up-down control (11 units wide) takes the right edge of its edit's rectangle.
    portField_ = new PortField(this);
    portField_->setGeometry(du.rect(46, 99, 84, 14));
    portField_->setArrowWidth(du.x(11));
    portField_->setRange(1, 65535);
    portField_->setPosition(port_);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(du.rect(12, 136, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_->setGeometry(du.rect(120, 136, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &CPropatyDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CPropatyDlg::reject);

    // Focus starts in the node name edit.
    nodeEdit_->setFocus();
}

void CPropatyDlg::accept() {
    QString node = nodeEdit_->text();
    // The host is taken as typed, with no check, even when empty.
    QString host = hostEdit_->text();
    // A name of 31 units passes and one of 32 is refused; a character outside the Basic
    // Multilingual Plane counts as two units.
    if (node.size() > kMaxNodeNameUnits) {   // QString counts UTF-16 units
        ui::showExclamation(this, kNodeNameTooLong);
        // Returning before the assignments leaves all three stored values unchanged.
        return;
    }
    nodeName_ = node;
    host_ = host;
    port_ = portField_->position();
    QDialog::accept();
}

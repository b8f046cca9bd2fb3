/*
 * Builds the modal port assignment dialog from fixed dialog-unit rectangles and keeps the node,
 * service, port and listening choice as members. The constructor fills the widgets from those
 * members. accept() copies the port field and the radio choice back before closing, so the getters
 * change only on OK; Cancel keeps the opening values.
 */
#include "ui/CPortAsignDlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "ui/DialogUnits.h"
#include "ui/FieldLabel.h"
#include "ui/PortField.h"

CPortAsignDlg::CPortAsignDlg(const QString& nodeName, const QString& serviceName, int localPort, bool listen,
                             QWidget* parent)
    : QDialog(parent), nodeName_(nodeName), serviceName_(serviceName), localPort_(localPort), listen_(listen) {
    setWindowTitle(kTitle);
    setFont(templateFont(TemplateFont::ShellDlg8));
    DialogUnits du(font());
    setFixedSize(du.size(208, 135));

    // Each static text is placed in its template rectangle and only ever widened, never moved,
    // when the font needs more room.
    auto label = [&](const QString& text, QRect r) {
        auto* l = new QLabel(text, this);
        l->setGeometry(r);
        widenToText(l);
    };
    label(QStringLiteral("サービス提供ノード名称"), du.rect(7, 10, 76, 8));
    node_ = new FieldLabel(nodeName_, this);
    node_->setGeometry(du.rect(90, 6, 102, 14));
    label(QStringLiteral("サービス名称"), du.rect(41, 26, 42, 8));
    service_ = new FieldLabel(serviceName_, this);
    service_->setGeometry(du.rect(90, 24, 102, 14));
    // Long names end in "..." with the whole name as tool tip, never cut at both ends.
    for (FieldLabel* f : {node_, service_}) {
        f->setAutoFillBackground(false);
        f->setEliding(true);
    }
    label(QStringLiteral("ローカルポート番号"), du.rect(24, 44, 61, 8));
    // The edit (90, 42, 90, 14) with its up-down control at the right edge.
    portField_ = new PortField(this);
    portField_->setGeometry(du.rect(90, 42, 90, 14));
    portField_->setArrowWidth(du.x(11));
    // The range is set before the opening port is given to the field.
    portField_->setRange(1, 65535);
    portField_->setPosition(localPort_);

    auto* group = new QGroupBox(QStringLiteral("動作選択"), this);
    group->setGeometry(du.rect(12, 66, 180, 40));
    off_ = new QRadioButton(QStringLiteral("無効"), this);
    off_->setGeometry(du.rect(22, 79, 32, 10));
    on_ = new QRadioButton(QStringLiteral("有効"), this);
    on_->setGeometry(du.rect(108, 78, 32, 10));
    // The group makes the two radio buttons exclusive, with id 0 for off and 1 for on. The group
    // box is only a frame around them; both buttons are children of the dialog.
    auto* choice = new QButtonGroup(this);
    choice->addButton(off_, 0);
    choice->addButton(on_, 1);
    (listen_ ? on_ : off_)->setChecked(true);
    // With click focus only, the radio buttons stay out of the Tab order.
    for (QRadioButton* r : {off_, on_}) r->setFocusPolicy(Qt::ClickFocus);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(du.rect(24, 114, 50, 14));
    // As the default button, OK is triggered by Enter in the dialog.
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_->setGeometry(du.rect(132, 114, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &CPortAsignDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CPortAsignDlg::reject);
    portField_->setFocus();
}

void CPortAsignDlg::accept() {
    // The field's position is taken rather than its raw text. listen_ follows the on button alone,
    // so any other state means false.
    localPort_ = portField_->position();
    listen_ = on_->isChecked();
    QDialog::accept();
}
